// What tests and benchmarks use to look into the real backend.
#include <future>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_application.hpp"

namespace quor::platform::gtk {

namespace {

GtkApp* backend(App& app) { return dynamic_cast<GtkApp*>(&app); }

}  // namespace

Result<Json> run_page_function(App& app, std::string_view window_label, std::string body) {
  GtkApp* gtk_app = backend(app);
  if (!gtk_app) return std::unexpected("not the desktop backend");
  if (on_main_thread()) return std::unexpected("run_page_function waits for the main thread");
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  const std::string label(window_label);
  const bool posted = gtk_app->on_main(
      [&]() {
        MainWindow* window = gtk_app->find_window(label);
        if (!window) return false;
        window->run_function(body, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
        return true;
      },
      false);
  if (!posted) return std::unexpected(window_not_found);
  return future.get();
}

Result<> send_close_request(App& app, std::string_view window_label) {
  GtkApp* gtk_app = backend(app);
  if (!gtk_app) return std::unexpected("not the desktop backend");
  const std::string label(window_label);
  return gtk_app->on_main(
      [&]() -> Result<> {
        MainWindow* window = gtk_app->find_window(label);
        if (!window) return std::unexpected(window_not_found);
        window->request_close();
        return {};
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<bool> window_is_mapped(App& app, std::string_view window_label) {
  GtkApp* gtk_app = backend(app);
  if (!gtk_app) return std::unexpected("not the desktop backend");
  const std::string label(window_label);
  return gtk_app->on_main(
      [&]() -> Result<bool> {
        MainWindow* window = gtk_app->find_window(label);
        if (!window) return std::unexpected(window_not_found);
        return window->mapped();
      },
      Result<bool>(std::unexpected(loop_not_running)));
}

}  // namespace quor::platform::gtk
