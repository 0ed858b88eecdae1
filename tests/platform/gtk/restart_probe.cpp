// A program on the desktop backend that restarts itself: first from a task thread, then
// from the main thread, then ends. Each start appends a line to $QUOR_PROBE_LOG. Before its
// first restart it replaces its own file with a script, as an update replaces the program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gtk/gtk_app.hpp"

int main(int argc, char** argv) {
  const char* log_path = std::getenv("QUOR_PROBE_LOG");
  const char* gen_text = std::getenv("QUOR_PROBE_GEN");
  const int gen = gen_text ? std::atoi(gen_text) : 0;
  {
    std::ofstream log(log_path, std::ios::app);
    log << "gen " << gen;
    for (int i = 1; i < argc; ++i) log << " [" << argv[i] << "]";
    log << "\n";
  }
  setenv("QUOR_PROBE_GEN", std::to_string(gen + 1).c_str(), 1);

  auto app = quor::platform::gtk::create_app(argc, argv);
  app->set_setup_hook([gen](quor::platform::App& a) -> quor::platform::Result<> {
    if (gen == 0) {
      // The update: the program's path now names a script that runs the original.
      const std::filesystem::path self = std::getenv("QUOR_PROBE_SELF");
      std::filesystem::rename(self, self.string() + ".orig");
      std::ofstream script(self);
      script << "#!/bin/sh\necho replaced >> \"$QUOR_PROBE_LOG\"\nexec \"$0.orig\" \"$@\"\n";
      script.close();
      std::filesystem::permissions(self, std::filesystem::perms::owner_all);
      std::thread([&a] { a.restart_app(); }).detach();
    } else if (gen == 1) {
      a.restart_app();
    } else {
      (void)a.request_exit(7);
    }
    return {};
  });
  quor::embedded::AppContext context;
  auto ended = app->run_app_loop(std::move(context));
  return ended ? *ended : 101;
}
