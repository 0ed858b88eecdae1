// The process entry: the install step when pkexec runs us for an update, else the desktop
// backend, then app_main.
#include <string>
#include <string_view>
#include <vector>

#include "embedded/app_context.hpp"
#include "main/app_main.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "update/admin_install.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == quor::update::install_step_argument) {
    const auto context = quor::embedded::build_app_context(quor::embedded::embedded_asset_set());
    return quor::update::run_install_step(std::vector<std::string>(argv + 2, argv + argc),
                                          context.plugins.value("updater", nlohmann::json::object()), context.version);
  }
  auto app = quor::platform::gtk::create_app(argc, argv);
  const int code = quor::app_main(*app);
  // The loop is over and the windows are gone. Work still in flight (an exchange waiting on a
  // silent daemon, a child being waited for) must not keep the process alive, so it ends here
  // instead of joining the pools.
  app->exit_now(code);
}
