#include "shell/update_task.hpp"

#include <asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "shell/window_control.hpp"
#include "shell_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/stderr_capture.hpp"

namespace quor::shell::testing {
namespace {

using namespace std::chrono_literals;
using platform::ManualClock;
using platform::UpdateOffer;
using platform::memory::ProcessReplaced;
using platform::memory::UpdateScript;
using platform::memory::WindowState;

const UpdateOffer offer_030{"0.3.0-rc.1+build.7", "https://downloads.example/quor-tray-0.3.0.tar.gz", "sig"};
const UpdateOffer installed_030{"0.3.0-rc.1+build.7", "", "", true};
const UpdateOffer forged_version{"9.9.9\nquor updater: installing 9.9.9", "https://downloads.example/x.tar.gz", "sig"};
constexpr auto period = std::chrono::seconds(update_period_seconds);

// A short busy wait that the compiler keeps, to shift one thread against another.
void spin(unsigned rounds) {
  std::atomic<unsigned> n{0};
  while (n.fetch_add(1, std::memory_order_relaxed) < rounds) {
  }
}

// The loop on the task pool of the in-memory app, its sleeps on a clock the test moves.
class UpdateLoopTest : public ShellTest {
 public:
  enum class Outcome { running, ended, restarted };

 protected:

  void start() {
    asio::co_spawn(app.pools().task_pool(), update_loop(app), [this](std::exception_ptr error) {
      Outcome outcome = Outcome::ended;
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const ProcessReplaced&) {
          outcome = Outcome::restarted;
        } catch (...) {
          ADD_FAILURE() << "the update loop threw";
        }
      }
      std::scoped_lock lock(mutex_);
      outcome_ = outcome;
      changed_.notify_all();
    });
  }

  // Waits until the loop sleeps or has ended; gives which.
  Outcome settle() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (clock.wait_for_sleepers(1, 5ms)) return Outcome::running;
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, 5ms, [&] { return outcome_ != Outcome::running; })) return outcome_;
    }
    ADD_FAILURE() << "the update loop neither sleeps nor ends";
    return Outcome::running;
  }

  std::vector<RecordedEvent> update_events() const {
    std::vector<RecordedEvent> out;
    for (const auto& e : app.events())
      if (e.name == "quor:update-ready") out.push_back(e);
    return out;
  }

  quor::testing::ScopedEnv hidden_{"QUOR_TRAY_HIDDEN", std::nullopt};
  ManualClock& clock = app.pools().use_manual_clock();
  std::mutex mutex_;
  std::condition_variable changed_;
  Outcome outcome_ = Outcome::running;
};

using Outcome = UpdateLoopTest::Outcome;

struct LoopCase {
  const char* name;
  std::optional<UpdateOffer> offer;
  std::optional<WindowState> window;  // none: the window is missing
  std::vector<std::pair<Op, const char*>> failures;
  enum class Hide { never, during_install, between_store_and_swap } hide = Hide::never;
  // After the first attempt:
  const char* lines;
  Outcome outcome;
  bool emitted;
  int restarts;
};

const WindowState visible{true, true};
const WindowState hidden{false, false};

const LoopCase loop_cases[] = {
    {"no update", std::nullopt, visible, {}, LoopCase::Hide::never, "", Outcome::running, false, 0},
    {"update, window visible", offer_030, visible, {}, LoopCase::Hide::never,
     "quor updater: installing 0.3.0-rc.1+build.7\n", Outcome::ended, true, 0},
    {"update, window hidden", offer_030, hidden, {}, LoopCase::Hide::never,
     "quor updater: installing 0.3.0-rc.1+build.7\n", Outcome::restarted, false, 1},
    {"update, window missing", offer_030, std::nullopt, {}, LoopCase::Hide::never,
     "quor updater: installing 0.3.0-rc.1+build.7\n", Outcome::restarted, false, 1},
    {"update, visibility query fails", offer_030, visible, {{Op::is_visible, "no display"}}, LoopCase::Hide::never,
     "quor updater: installing 0.3.0-rc.1+build.7\n", Outcome::restarted, false, 1},
    {"update, window hidden during the download", offer_030, visible, {}, LoopCase::Hide::during_install,
     "quor updater: installing 0.3.0-rc.1+build.7\n", Outcome::restarted, false, 1},
    // The hide takes the flag and restarts on its own thread; the task finds false and only emits.
    {"update, hidden between the store and the swap", offer_030, visible, {},
     LoopCase::Hide::between_store_and_swap,
     "quor updater: installing 0.3.0-rc.1+build.7\n"
     "quor updater: window hidden \u2014 restarting into the downloaded update\n",
     Outcome::ended, true, 1},
    {"update, event cannot be emitted", offer_030, visible, {{Op::emit, "no page"}}, LoopCase::Hide::never,
     "quor updater: installing 0.3.0-rc.1+build.7\n", Outcome::ended, false, 0},
    {"download answers 404", offer_030, hidden,
     {{Op::install_update, "the download of https://downloads.example/quor-tray-0.3.0.tar.gz answered with status 404"}},
     LoopCase::Hide::never,
     "quor updater: installing 0.3.0-rc.1+build.7\n"
     "quor updater: install failed: the download of https://downloads.example/quor-tray-0.3.0.tar.gz answered with "
     "status 404\n",
     Outcome::running, false, 0},
    {"check fails", offer_030, hidden, {{Op::check_update, "server unreachable"}}, LoopCase::Hide::never,
     "quor updater: check failed: server unreachable\n", Outcome::running, false, 0},
    // Another install already runs a newer version: no download and no line, only the restart.
    {"installed by another install, window hidden", installed_030, hidden, {}, LoopCase::Hide::never, "",
     Outcome::restarted, false, 1},
    {"installed by another install, window visible", installed_030, visible, {}, LoopCase::Hide::never, "",
     Outcome::ended, true, 0},
    // Texts from outside never start a second line.
    {"version with a line feed", forged_version, hidden, {}, LoopCase::Hide::never,
     "quor updater: installing 9.9.9\\x0Aquor updater: installing 9.9.9\n", Outcome::restarted, false, 1},
    {"check error with a line feed", offer_030, hidden,
     {{Op::check_update, "https://a.example/\nquor updater: installing 9.9.9: bad URL"}}, LoopCase::Hide::never,
     "quor updater: check failed: https://a.example/\\x0Aquor updater: installing 9.9.9: bad URL\n",
     Outcome::running, false, 0},
    {"bad settings", offer_030, hidden, {{Op::build_updater, "the public key is not base64"}}, LoopCase::Hide::never,
     "quor updater: configuration failed: the public key is not base64\n", Outcome::running, false, 0},
};

TEST_F(UpdateLoopTest, FirstAttemptAtOnceThenEachOutcome) {
  for (const auto& c : loop_cases) {
    SCOPED_TRACE(c.name);
    MemoryApp& a = app;
    a.clear_events();
    update->flag.store(false);
    if (c.window) a.set_window_state("main", *c.window);
    else a.remove_window("main");
    for (const auto& [op, text] : c.failures) a.fail(op, text);
    UpdateScript script{c.offer, nullptr};
    if (c.hide == LoopCase::Hide::during_install) script.during_install = [&a] { a.set_window_state("main", hidden); };
    a.script_updates(script);
    std::atomic<bool> hid{false};
    if (c.hide == LoopCase::Hide::between_store_and_swap)
      a.before_visibility_query([&] {
        if (hid.exchange(true)) return;
        std::thread([&] {
          try {
            hide_main_window(a);
          } catch (const ProcessReplaced&) {
          }
        }).join();
      });
    const auto before = a.updater_counts();
    const int restarts_before = a.restarts();
    outcome_ = Outcome::running;

    quor::testing::StderrCapture err;
    start();
    // No clock movement at all: the first attempt does not wait.
    const Outcome outcome = settle();
    EXPECT_EQ(err.take(), c.lines);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(a.restarts() - restarts_before, c.restarts);
    const std::vector<RecordedEvent> ready{{"quor:update-ready", "\"0.3.0-rc.1+build.7\""}};
    EXPECT_EQ(update_events(), c.emitted ? ready : std::vector<RecordedEvent>{});
    if (c.restarts > 0) {
      EXPECT_STREQ(std::getenv("QUOR_TRAY_HIDDEN"), "1");
    }
    const auto after = a.updater_counts();
    EXPECT_EQ(after.alive, 0) << "the updater outlives its attempt";
    const bool downloads = std::string_view(c.lines).starts_with("quor updater: installing ");
    EXPECT_EQ(after.installs - before.installs, downloads ? 1 : 0);

    if (outcome == Outcome::running) {
      // Asleep: nothing happens until the whole period has passed, then one fresh attempt.
      quor::testing::StderrCapture again;
      clock.advance(period - 1s);
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(a.updater_counts().built, after.built);
      clock.advance(1s);
      EXPECT_EQ(settle(), Outcome::running);
      EXPECT_EQ(again.take(), c.lines);
      const int builds = std::ranges::find_if(c.failures, [](auto& f) { return f.first == Op::build_updater; }) !=
                                 c.failures.end()
                             ? 0
                             : 2;
      EXPECT_EQ(a.updater_counts().built - before.built, builds);
      EXPECT_EQ(a.updater_counts().alive, 0);
      // Stop this loop: drop it with its sleep.
      clock.drop_sleepers();
    } else {
      // Ended: no further attempt however long the process lives.
      EXPECT_EQ(clock.sleepers(), 0u);
      EXPECT_EQ(a.updater_counts().checks - before.checks, 1);
    }

    if (c.outcome == Outcome::ended && c.restarts == 0) {
      // The window was on screen: the restart waits for the next hide.
      quor::testing::StderrCapture hide_err;
      EXPECT_THROW(hide_main_window(a), ProcessReplaced);
      EXPECT_EQ(a.restarts() - restarts_before, 1);
      EXPECT_STREQ(std::getenv("QUOR_TRAY_HIDDEN"), "1");
    }
    for (const auto& [op, text] : c.failures) a.heal(op);
    a.before_visibility_query(nullptr);
    ::unsetenv("QUOR_TRAY_HIDDEN");
    a.add_window("main");
  }
}

// The loop and a hide on another thread, started together many times with varying delays:
// whoever takes the flag restarts, and one installed update restarts exactly once.
TEST_F(UpdateLoopTest, LoopRacingAHideRestartsExactlyOnce) {
  quor::testing::StderrCapture err;
  std::mt19937 random(17);
  constexpr int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    update->flag.store(false);
    app.set_window_state("main", random() % 2 ? visible : hidden);
    const auto install_spin = static_cast<unsigned>(random() % 2000), hide_spin = static_cast<unsigned>(random() % 4000);
    app.script_updates({offer_030, [install_spin] {
                          spin(install_spin);
                        }});
    const int restarts_before = app.restarts();
    outcome_ = Outcome::running;

    std::atomic<bool> hide_restarted{false};
    start();
    std::thread hider([&] {
      spin(hide_spin);
      try {
        hide_main_window(app);
      } catch (const ProcessReplaced&) {
        hide_restarted = true;
      }
    });
    hider.join();
    const Outcome outcome = settle();
    ASSERT_NE(outcome, Outcome::running) << "round " << round;
    // The hide always comes, so either it or the task restarted, never both.
    ASSERT_EQ(app.restarts() - restarts_before, 1) << "round " << round;
    ASSERT_EQ(int(hide_restarted) + int(outcome == Outcome::restarted), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace quor::shell::testing
