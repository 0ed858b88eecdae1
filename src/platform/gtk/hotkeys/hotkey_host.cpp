// Which host a session gets.
#include "platform/gtk/hotkeys/hotkey_host.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/gtk/hotkeys/portal_hotkey_host.hpp"
#include "platform/gtk/hotkeys/x11_hotkey_host.hpp"

namespace quor::platform::gtk {

bool is_wayland_session() {
  // GTK may still draw on XWayland (GDK_BACKEND=x11); the key grabs of that display see the
  // keyboard only while one of its windows has the focus, so the session decides.
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::string_view(type) == "wayland") return true;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

std::string describe_shortcut(const Shortcut& s) {
  std::string out;
  if (s.modifiers & mod_control) out += "Ctrl+";
  if (s.modifiers & mod_alt) out += "Alt+";
  if (s.modifiers & mod_shift) out += "Shift+";
  if (s.modifiers & mod_super) out += "Super+";
  return out + s.key;
}

Result<std::unique_ptr<HotkeyHost>> HotkeyHost::create(Delivery deliver, Hooks hooks) {
  if (is_wayland_session()) return create_portal_hotkey_host(std::move(deliver), std::move(hooks));
  return create_x11_hotkey_host(std::move(deliver));
}

}  // namespace quor::platform::gtk
