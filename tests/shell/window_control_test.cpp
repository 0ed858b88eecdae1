#include "shell/window_control.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "shell_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/stderr_capture.hpp"

namespace quor::shell::testing {
namespace {

using platform::memory::ProcessReplaced;
using platform::memory::WindowState;
using platform::ShortcutState;

const platform::Shortcut any_shortcut{platform::mod_control | platform::mod_shift, "N", 1};

void press(MemoryApp& app, ShortcutState state = ShortcutState::pressed) {
  on_tray_shortcut(app, any_shortcut, platform::ShortcutEvent{1, state});
}

using WindowControlTest = ShellTest;

TEST_F(WindowControlTest, ShowFocusesAndAnnouncesWithOptionalPanel) {
  show_main_window(app, "friends");
  EXPECT_EQ(app.window_state("main")->visible, true);
  EXPECT_EQ(app.window_state("main")->focused, true);
  EXPECT_EQ(app.events(), (std::vector<RecordedEvent>{{"quor:shown", "null"}, {"quor:panel", "\"friends\""}}));
}

TEST_F(WindowControlTest, FailedRequestsAndMissingWindowStillEmit) {
  app.fail(Op::show, "no display");
  app.fail(Op::set_focus, "no display");
  show_main_window(app);
  app.remove_window("main");
  show_main_window(app, "today");
  hide_main_window(app);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"quor:shown", "quor:shown", "quor:panel", "quor:hidden"}));
}

TEST_F(WindowControlTest, CloseRequestHidesInsteadOfClosing) {
  app.add_window_event_handler(on_main_window_event);
  show_main_window(app);
  app.clear_events();
  EXPECT_TRUE(app.request_close("main"));
  ASSERT_TRUE(app.window_state("main").has_value());
  EXPECT_FALSE(app.window_state("main")->visible);
  EXPECT_EQ(event_names(), std::vector<std::string>{"quor:hidden"});
}

TEST_F(WindowControlTest, HidingAHiddenWindowAnnouncesAgain) {
  hide_main_window(app);
  hide_main_window(app);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"quor:hidden", "quor:hidden"}));
}

TEST_F(WindowControlTest, ShortcutToggles) {
  struct Case {
    const char* name;
    WindowState before;
    std::optional<Op> failing_query;
    bool expect_visible;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"visible and focused hides", {true, true}, std::nullopt, false, {"quor:hidden"}},
      {"visible behind others shows", {true, false}, std::nullopt, true, {"quor:shown"}},
      {"hidden shows", {false, false}, std::nullopt, true, {"quor:shown"}},
      {"failed visibility query shows", {true, true}, Op::is_visible, true, {"quor:shown"}},
      {"failed focus query shows", {true, true}, Op::is_focused, true, {"quor:shown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.set_window_state("main", c.before);
    app.heal(Op::is_visible);
    app.heal(Op::is_focused);
    if (c.failing_query) app.fail(*c.failing_query, "query failed");
    app.clear_events();
    press(app);
    EXPECT_EQ(app.window_state("main")->visible, c.expect_visible);
    EXPECT_EQ(event_names(), c.events);
  }
}

TEST_F(WindowControlTest, ShortcutReleaseAndMissingWindowDoNothing) {
  app.set_window_state("main", {true, true});
  press(app, ShortcutState::released);
  EXPECT_TRUE(app.window_state("main")->visible);
  app.remove_window("main");
  press(app);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(WindowControlTest, SecondLaunchOnlyShows) {
  on_second_instance(app, {"quor", "quor://join/abc"}, "/tmp");
  EXPECT_TRUE(app.window_state("main")->visible);
  EXPECT_EQ(event_names(), std::vector<std::string>{"quor:shown"});
  EXPECT_FALSE(pending->take().has_value());
}

TEST_F(WindowControlTest, HideWithAnInstalledUpdateRestartsHidden) {
  quor::testing::ScopedEnv hidden("QUOR_TRAY_HIDDEN", std::nullopt);
  quor::testing::StderrCapture err;
  update->mark_installed();
  EXPECT_THROW(hide_main_window(app), ProcessReplaced);
  EXPECT_EQ(err.take(), "quor updater: window hidden \u2014 restarting into the downloaded update\n");
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_STREQ(std::getenv("QUOR_TRAY_HIDDEN"), "1");
  EXPECT_EQ(event_names(), std::vector<std::string>{"quor:hidden"});
  // The flag was taken: the next hide does not restart again.
  hide_main_window(app);
  EXPECT_EQ(app.restarts(), 1);
}

// The update task stores the flag while hides run on other threads: however they
// interleave, one installed update gives exactly one restart.
TEST_F(WindowControlTest, HideRacingTheUpdateStoreRestartsExactlyOnce) {
  quor::testing::StderrCapture err;
  quor::testing::ScopedEnv hidden("QUOR_TRAY_HIDDEN", std::nullopt);
  constexpr int rounds = 200;
  constexpr int hiders = 4;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> restarts{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < hiders; ++i) {
      threads.emplace_back([&] {
        while (!go.load(std::memory_order_acquire)) {}
        for (int n = 0; n < 3; ++n) {
          try {
            hide_main_window(app);
          } catch (const ProcessReplaced&) {
            restarts.fetch_add(1);
          }
        }
      });
    }
    go.store(true, std::memory_order_release);
    update->mark_installed();
    for (auto& t : threads) t.join();
    // What no hide took is still set; the update task's own exchange would take it then.
    const int by_update_task = update->take() ? 1 : 0;
    ASSERT_EQ(restarts.load() + by_update_task, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace quor::shell::testing
