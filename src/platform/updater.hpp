// What the update task asks of one attempt's updater. A backend builds a fresh one for every
// attempt from the configuration it was given, and the task drops it before it sleeps.
#pragma once

#include <optional>

#include "platform/types.hpp"

namespace quor::platform {

class Updater {
 public:
  virtual ~Updater() = default;

  // None when the server offers nothing newer than this program and anything installed before;
  // an installed offer when the install already holds a newer version than this program.
  virtual Result<std::optional<UpdateOffer>> check_update() = 0;
  // Download, signature check and install, in that order; nothing is installed after a failure.
  virtual Result<> download_and_install_update(const UpdateOffer& offer) = 0;
};

}  // namespace quor::platform
