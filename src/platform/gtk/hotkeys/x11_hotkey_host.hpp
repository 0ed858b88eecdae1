// Passive key grabs on the X11 root window: global on an X11 session, and under Wayland only
// while an X11 (XWayland) window has the focus.
#pragma once

#include "platform/gtk/hotkeys/hotkey_host.hpp"

namespace quor::platform::gtk {

Result<std::unique_ptr<HotkeyHost>> create_x11_hotkey_host(HotkeyHost::Delivery deliver);

}  // namespace quor::platform::gtk
