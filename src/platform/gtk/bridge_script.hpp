// The bridge script (bridge.js), compiled in by the build.
#pragma once

#include <string_view>

namespace quor::platform::gtk {

std::string_view bridge_script();

}  // namespace quor::platform::gtk
