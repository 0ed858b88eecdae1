// The desktop backend: GTK 3 windows with WebKitGTK web views, the status-bar icon, the
// global shortcut and the single-instance socket. Nothing here names a GTK type, so the
// program's entry and the tests include it freely.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace quor::platform::gtk {

// Takes the process's arguments as main received them; the program's path is resolved
// against the current directory and the search path now, for a later restart.
std::unique_ptr<App> create_app(int argc, char** argv);

// ---- for tests and benchmarks that drive the real backend from a thread of their own ----

// Runs the body as an async function in the window's page and gives its value as JSON.
Result<Json> run_page_function(App& app, std::string_view window_label, std::string body);
// Sends the window a close request as a window manager would.
Result<> send_close_request(App& app, std::string_view window_label);
// Whether the window is mapped on the screen.
Result<bool> window_is_mapped(App& app, std::string_view window_label);

}  // namespace quor::platform::gtk
