#include "shell/window_control.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/events.hpp"
#include "shell/managed_state.hpp"

namespace quor::shell {

using platform::WindowRequest;

void show_main_window(platform::App& app, std::optional<std::string> panel) {
  if (auto window = app.get_window(main_window_label)) {
    // Focus is asked for even when showing failed; the window system may still comply.
    (void)app.send_window_message(*window, WindowRequest::show);
    (void)app.send_window_message(*window, WindowRequest::set_focus);
  }
  (void)app.emit_event(event_shown);
  if (panel) (void)app.emit_event_text(event_panel, *panel);
}

void hide_main_window(platform::App& app) {
  if (auto window = app.get_window(main_window_label))
    (void)app.send_window_message(*window, WindowRequest::hide);
  (void)app.emit_event(event_hidden);
  if (auto ready = app.lookup_state<UpdateReady>(); ready && ready->take()) {
    std::fputs("quor updater: window hidden \u2014 restarting into the downloaded update\n", stderr);
    restart_into_update(app);
  }
}

void restart_into_update(platform::App& app) {
  mark_restart_hidden();
  app.restart_app();
}

void mark_restart_hidden() {
  // setenv takes the C library's environment lock.
  if (::setenv("QUOR_TRAY_HIDDEN", "1", 1) != 0) std::abort();
}

void on_main_window_event(platform::App& app, const platform::Window&, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::close_requested) return;
  app.prevent_close(event);
  hide_main_window(app);
}

void on_second_instance(platform::App& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

void on_tray_shortcut(platform::App& app, const platform::Shortcut&, const platform::ShortcutEvent& event) {
  if (event.state != platform::ShortcutState::pressed) return;
  auto window = app.get_window(main_window_label);
  if (!window) return;
  const auto visible = app.window_is_visible(*window);
  if (visible && *visible) {
    const auto focused = app.window_is_focused(*window);
    if (focused && *focused) {
      hide_main_window(app);
      return;
    }
  }
  show_main_window(app);
}

}  // namespace quor::shell
