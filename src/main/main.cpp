// The process entry: the desktop backend, then app_main.
#include "main/app_main.hpp"
#include "platform/gtk/gtk_app.hpp"

int main(int argc, char** argv) {
  auto app = quor::platform::gtk::create_app(argc, argv);
  const int code = quor::app_main(*app);
  // The loop is over and the windows are gone. Work still in flight (an exchange waiting on a
  // silent daemon, a child being waited for) must not keep the process alive, so it ends here
  // instead of joining the pools.
  app->exit_now(code);
}
