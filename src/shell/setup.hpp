// The setup hook: turns the process into a menu-bar application once the loop runs.
#pragma once

#include "platform/app.hpp"

namespace quor::shell {

platform::Result<> setup_app(platform::App& app);

// "--hidden" among the arguments, or QUOR_TRAY_HIDDEN set to valid UTF-8.
bool starts_hidden(const std::vector<std::string>& args);

}  // namespace quor::shell
