#include "shell/update_task.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "shell/events.hpp"
#include "shell/managed_state.hpp"
#include "shell/window_control.hpp"
#include "text/one_line.hpp"

namespace quor::shell {
namespace {

// Error texts and versions come from outside (the manifest, the server): one line each, whatever they hold.
void updater_line(const std::string& line) {
  const std::string text = "quor updater: " + text::one_line(line) + "\n";
  std::fputs(text.c_str(), stderr);
}

// A missing window and a failed query both count as hidden: the restart then happens at once.
bool main_window_visible(platform::App& app) {
  const auto window = app.get_window(main_window_label);
  if (!window) return false;
  const auto visible = app.window_is_visible(*window);
  return visible && *visible;
}

// Step 5 of an installed update: either this task restarts, or the next hide does.
void settle_installed_update(platform::App& app, const std::string& version) {
  const auto ready = app.lookup_state<UpdateReady>();
  if (ready) {
    // Stored before the window is looked at, so every hide from here on finds it.
    ready->mark_installed();
    if (!main_window_visible(app) && ready->take()) restart_into_update(app);
  }
  (void)app.emit_event_text(event_update_ready, version);
}

// One attempt; gives true when an update was installed. The updater lives only this long.
platform::Task<bool> attempt_update(platform::App& app) {
  auto built = app.build_updater();
  if (!built) {
    updater_line(fmt::format("configuration failed: {}", built.error()));
    co_return false;
  }
  // Held in this frame, which outlives both blocking calls, and gone before the sleep.
  const std::unique_ptr<platform::Updater> updater = std::move(*built);

  // The check and the download wait on the network, so they run on the blocking pool.
  auto checked = co_await app.spawn_blocking([&updater] { return updater->check_update(); });
  platform::Result<std::optional<platform::UpdateOffer>> check =
      checked ? std::move(*checked) : std::unexpected(checked.error());
  if (!check) {
    updater_line(fmt::format("check failed: {}", check.error()));
    co_return false;
  }
  if (!*check) co_return false;
  const platform::UpdateOffer offer = std::move(**check);
  if (offer.installed) {
    // Another install is ahead of this process: run it, with nothing to download.
    settle_installed_update(app, offer.version);
    co_return true;
  }

  updater_line(fmt::format("installing {}", offer.version));
  auto ran = co_await app.spawn_blocking([&updater, &offer] { return updater->download_and_install_update(offer); });
  platform::Result<> installed = ran ? std::move(*ran) : std::unexpected(ran.error());
  if (!installed) {
    updater_line(fmt::format("install failed: {}", installed.error()));
    co_return false;
  }
  settle_installed_update(app, offer.version);
  co_return true;
}

}  // namespace

platform::Task<void> update_loop(platform::App& app) {
  // Written out rather than as a loop condition: g++ 12 mislays the frame's parameters
  // when a co_await sits in a while condition.
  for (;;) {
    const bool installed = co_await attempt_update(app);
    if (installed) co_return;
    co_await app.pools().sleep_for(std::chrono::seconds(update_period_seconds));
  }
}

}  // namespace quor::shell
