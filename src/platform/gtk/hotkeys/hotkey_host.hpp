// System-wide shortcuts of the desktop backend. Created and used on the GTK main thread;
// presses and releases are delivered there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/types.hpp"

namespace quor::platform::gtk {

class HotkeyHost {
 public:
  using Delivery = std::function<void(const Shortcut&, ShortcutState)>;

  struct Hooks {
    // The text the shortcut was configured as, for the lines a host writes once registering
    // has gone on past the call (the desktop portal answers later).
    std::function<std::string(const Shortcut&)> configured_text;
    // Called right before a press that the desktop sent with an activation token, so that the
    // window shown for it may come to the front.
    std::function<void(const std::string& token)> activation_token;
  };

  // On a Wayland session the desktop portal's global shortcuts, falling back to X11 key grabs
  // when the session has no such portal; X11 key grabs everywhere else. Fails with a text when
  // the session has no X11 display to grab keys on.
  static Result<std::unique_ptr<HotkeyHost>> create(Delivery deliver, Hooks hooks = {});
  virtual ~HotkeyHost() = default;

  // Fails with a text when another program holds the combination.
  virtual Result<> register_shortcut(const Shortcut& shortcut) = 0;
};

// Whether the session's display server is Wayland, whatever display GTK itself uses.
bool is_wayland_session();

// "Ctrl+Shift+N": the shortcut as the host's own texts name it.
std::string describe_shortcut(const Shortcut& shortcut);

}  // namespace quor::platform::gtk
