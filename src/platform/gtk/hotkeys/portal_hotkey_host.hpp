// The global shortcut on Wayland: bound through the desktop portal's GlobalShortcuts interface
// on the session bus. The desktop answers later (it may ask the user first), so registering
// only starts the binding; what goes wrong after the call is said on standard error in the
// lines of a shortcut that cannot be registered, and the application runs on.
#pragma once

#include <chrono>

#include "platform/gtk/hotkeys/hotkey_host.hpp"

namespace quor::platform::gtk {

inline constexpr const char* portal_bus_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_object_path = "/org/freedesktop/portal/desktop";
// Matches the installed desktop entry, quor-tray.desktop.
inline constexpr const char* portal_app_id = "quor-tray";
inline constexpr const char* portal_shortcut_id = "toggle-dashboard";
inline constexpr const char* portal_shortcut_description = "Show or hide the quorvalemint dashboard";

struct PortalTimings {
  // For every answer that needs no one at the screen: method replies, the new session.
  std::chrono::milliseconds answer{std::chrono::seconds(15)};
  // For the binding, during which the desktop may show its dialog.
  std::chrono::milliseconds dialog{std::chrono::minutes(3)};
};

// Without a portal that offers GlobalShortcuts it grabs the keys on the X11 display instead and
// says that they work only while an X11 window has the focus.
Result<std::unique_ptr<HotkeyHost>> create_portal_hotkey_host(HotkeyHost::Delivery deliver, HotkeyHost::Hooks hooks,
                                                              PortalTimings timings = {});

}  // namespace quor::platform::gtk
