// Accelerator texts such as "CmdOrCtrl+Shift+N", read the same way by every backend.
#pragma once

#include <string_view>

#include "platform/types.hpp"

namespace quor::platform {

// CmdOrCtrl and CommandOrControl mean Control on this platform. The error texts say which
// part of the text is wrong.
Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace quor::platform
