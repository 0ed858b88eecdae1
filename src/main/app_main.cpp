#include "main/app_main.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "commands/dispatch_command.hpp"
#include "embedded/app_context.hpp"
#include "shell/managed_state.hpp"
#include "shell/setup.hpp"
#include "shell/window_control.hpp"

namespace quor {
namespace {

constexpr std::size_t startup_stack_bytes = 8 * 1024 * 1024;

struct StartupJob {
  embedded::AssetSet assets;
  std::optional<embedded::AppContext> context;
  std::string failure;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    job->context = embedded::build_app_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// Builds the configuration on its own thread with an 8 MiB stack and waits for it.
embedded::AppContext build_context_on_startup_thread(embedded::AssetSet assets) {
  StartupJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, startup_stack_bytes);
  pthread_t thread;
  if (const int err = pthread_create(&thread, &attr, build_context_thread, &job); err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::_Exit(101);
  }
  pthread_attr_destroy(&attr);
  if (const int err = pthread_join(thread, nullptr); err != 0) {
    std::fprintf(stderr, "failed to join the start-up thread: %s\n", std::strerror(err));
    std::_Exit(101);
  }
  if (!job.context) {
    std::fprintf(stderr, "quor tray: building the configuration failed: %s\n", job.failure.c_str());
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int app_main(platform::App& app) {
  app.add_plugin(platform::SingleInstancePlugin{shell::on_second_instance});
  app.add_plugin(platform::DeepLinkPlugin{});
  app.add_plugin(platform::UpdaterPlugin{});
  app.manage_state(std::make_shared<shell::PendingJoin>());
  app.manage_state(std::make_shared<shell::UpdateReady>());
  app.set_invoke_handler(commands::dispatch_command);
  // The page's boot reads the token before anything else; it need not wait for the script to load.
  app.add_page_start_call("read_daemon_token");
  app.set_setup_hook(shell::setup_app);
  app.add_window_event_handler(shell::on_main_window_event);

  auto context = build_context_on_startup_thread(embedded::embedded_asset_set());

  auto ran = app.run_app_loop(std::move(context));
  if (!ran) {
    std::fprintf(stderr, "error while running quor tray: %s\n", ran.error().c_str());
    return 101;
  }
  return *ran;
}

}  // namespace quor
