// The process entry: the desktop backend, then app_main.
#include "main/app_main.hpp"
#include "platform/gtk/gtk_app.hpp"

int main(int argc, char** argv) {
  auto app = quor::platform::gtk::create_app(argc, argv);
  return quor::app_main(*app);
}
