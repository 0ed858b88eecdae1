// Stands in until the X11 key grabs land.
#include "platform/gtk/hotkeys/hotkey_host.hpp"

namespace quor::platform::gtk {

Result<std::unique_ptr<HotkeyHost>> HotkeyHost::create(Delivery) {
  return std::unexpected("global shortcuts are not available in this build");
}

}  // namespace quor::platform::gtk
