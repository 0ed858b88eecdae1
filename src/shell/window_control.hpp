// Every show and hide of the dashboard window, and the handlers that do nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace quor::shell {

void show_main_window(platform::App& app, std::optional<std::string> panel = std::nullopt);
// Does not return when an installed update is waiting: the process is replaced.
void hide_main_window(platform::App& app);
[[noreturn]] void restart_into_update(platform::App& app);
void mark_restart_hidden();

void on_main_window_event(platform::App& app, const platform::Window& window, platform::WindowEvent& event);
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_tray_shortcut(platform::App& app, const platform::Shortcut& shortcut, const platform::ShortcutEvent& event);

}  // namespace quor::shell
