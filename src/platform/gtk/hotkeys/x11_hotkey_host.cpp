// HotkeyHost with passive key grabs on the root window of a display connection of its own,
// read on the GLib main loop.
#include <cstdlib>
#include <memory>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

#include "platform/gtk/hotkeys/x11_hotkey_host.hpp"
#include "platform/gtk/hotkeys/glib_source.hpp"
#include "platform/gtk/hotkeys/key_symbols.hpp"
#include "platform/gtk/hotkeys/x11_error_trap.hpp"

namespace quor::platform::gtk {
namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

class X11HotkeyHost final : public HotkeyHost {
 public:
  X11HotkeyHost(DisplayPtr display, Delivery deliver) : display_(std::move(display)), deliver_(std::move(deliver)) {
    root_ = DefaultRootWindow(display_.get());
    // With detectable auto-repeat a held key sends presses only, so a repeat is a press of a
    // key that is down already.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
    detectable_repeat_ = supported == True;
    watch_.reset(g_unix_fd_add(ConnectionNumber(display_.get()),
                               static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               &X11HotkeyHost::on_readable, this));
  }

  ~X11HotkeyHost() override {
    watch_.reset();
    drain_.reset();
    if (!connection_lost_) {
      for (const auto& g : grabs_) ungrab(g.keycode, g.mask);
      XSync(display_.get(), False);
    }
  }

  Result<> register_shortcut(const Shortcut& shortcut) override {
    const auto keysym = keysym_of(shortcut.key);
    if (!keysym) return std::unexpected(fmt::format("the key \"{}\" has no X11 key symbol", shortcut.key));
    const KeyCode keycode = XKeysymToKeycode(display_.get(), *keysym);
    if (keycode == 0) return std::unexpected(fmt::format("the key \"{}\" is not on this keyboard", shortcut.key));
    const unsigned int mask = x11_modifier_mask(shortcut.modifiers);
    for (const auto& g : grabs_)
      if (g.keycode == keycode && g.mask == mask)
        return std::unexpected(fmt::format("{} is registered already", describe_shortcut(shortcut)));

    int error = 0;
    {
      X11ErrorTrap trap(display_.get());
      for (unsigned int locks : lock_variants)
        XGrabKey(display_.get(), keycode, mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
      error = trap.sync();
      // Whatever part was granted goes back, so that a refusal leaves nothing behind.
      if (error != 0) {
        ungrab(keycode, mask);
        trap.sync();
      }
    }
    if (error == BadAccess) return std::unexpected(fmt::format("another program holds {}", describe_shortcut(shortcut)));
    if (error != 0) return std::unexpected(fmt::format("cannot grab {}: X error {}", describe_shortcut(shortcut), error));
    grabs_.push_back({keycode, mask, shortcut, false});
    // The round trip may have read events into Xlib's queue, where the fd watch cannot see them.
    if (XPending(display_.get()) > 0 && !drain_)
      drain_.reset(g_idle_add(&X11HotkeyHost::on_drain, this));
    return {};
  }

 private:
  struct Grab {
    KeyCode keycode;
    unsigned int mask;
    Shortcut shortcut;
    bool down;
  };

  void ungrab(KeyCode keycode, unsigned int mask) {
    for (unsigned int locks : lock_variants) XUngrabKey(display_.get(), keycode, mask | locks, root_);
  }

  static gboolean on_readable(gint, GIOCondition condition, gpointer self) {
    auto* me = static_cast<X11HotkeyHost*>(self);
    if (condition & (G_IO_HUP | G_IO_ERR)) {
      me->connection_lost_ = true;
      me->watch_.release();
      return G_SOURCE_REMOVE;
    }
    me->read_events();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_drain(gpointer self) {
    auto* me = static_cast<X11HotkeyHost*>(self);
    me->drain_.release();
    me->read_events();
    return G_SOURCE_REMOVE;
  }

  void read_events() {
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == KeyPress) on_press(event.xkey);
      else if (event.type == KeyRelease) on_release(event.xkey);
    }
  }

  void on_press(const XKeyEvent& key) {
    for (auto& g : grabs_) {
      if (g.keycode != key.keycode || g.mask != (key.state & significant_modifiers)) continue;
      if (g.down) return;  // auto-repeat
      g.down = true;
      deliver(g.shortcut, ShortcutState::pressed);
      return;
    }
  }

  void on_release(const XKeyEvent& key) {
    // Matched by key alone: the modifiers may have been let go first.
    for (auto& g : grabs_) {
      if (g.keycode != key.keycode || !g.down) continue;
      if (!detectable_repeat_ && is_repeat(key)) return;
      g.down = false;
      deliver(g.shortcut, ShortcutState::released);
      return;
    }
  }

  // Without detectable auto-repeat the server sends a release and a press with the same time
  // for every repeat; the press is taken off the queue here.
  bool is_repeat(const XKeyEvent& release) {
    if (XEventsQueued(display_.get(), QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_.get(), &next);
    if (next.type != KeyPress || next.xkey.keycode != release.keycode || next.xkey.time != release.time) return false;
    XNextEvent(display_.get(), &next);
    return true;
  }

  void deliver(const Shortcut& shortcut, ShortcutState state) {
    // A copy: the handler may register further shortcuts and move the grabs.
    const Shortcut copy = shortcut;
    if (deliver_) deliver_(copy, state);
  }

  DisplayPtr display_;
  Delivery deliver_;
  ::Window root_ = 0;
  bool detectable_repeat_ = false;
  bool connection_lost_ = false;
  std::vector<Grab> grabs_;
  SourceId watch_;
  SourceId drain_;
};

}  // namespace

Result<std::unique_ptr<HotkeyHost>> create_x11_hotkey_host(HotkeyHost::Delivery deliver) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::unexpected("no X11 display to grab keys on (DISPLAY is not set)");
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected(fmt::format("cannot open the X11 display \"{}\"", name));
  return std::make_unique<X11HotkeyHost>(std::move(display), std::move(deliver));
}

}  // namespace quor::platform::gtk
