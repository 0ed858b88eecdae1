// System-wide shortcuts of the desktop backend. Created and used on the GTK main thread;
// presses and releases are delivered there.
#pragma once

#include <functional>
#include <memory>

#include "platform/types.hpp"

namespace quor::platform::gtk {

class HotkeyHost {
 public:
  using Delivery = std::function<void(const Shortcut&, ShortcutState)>;

  // Fails with a text when the session has no X11 display to grab keys on.
  static Result<std::unique_ptr<HotkeyHost>> create(Delivery deliver);
  virtual ~HotkeyHost() = default;

  // Fails with a text when another program holds the combination.
  virtual Result<> register_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace quor::platform::gtk
