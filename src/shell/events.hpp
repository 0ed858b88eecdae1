// Names the shell speaks to the page and the ids it looks things up by.
#pragma once

namespace quor::shell {

inline constexpr const char* main_window_label = "main";
inline constexpr const char* tray_id = "quor-tray";

inline constexpr const char* event_shown = "quor:shown";
inline constexpr const char* event_hidden = "quor:hidden";
inline constexpr const char* event_panel = "quor:panel";
inline constexpr const char* event_join = "quor:join";
inline constexpr const char* event_send_now = "quor:send-now";
inline constexpr const char* event_update_ready = "quor:update-ready";

}  // namespace quor::shell
