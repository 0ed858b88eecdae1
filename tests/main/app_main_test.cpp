/*
 * Runs app_main against the in-memory MemoryApp and checks what it assembles: plugin order, the
 * managed states, the main window, the tray and the handlers. It also checks the exit code 101
 * when building the app or running setup fails. Every test has its own temporary data directory
 * through QUOR_DATA_DIR and QUOR_TRAY_HIDDEN held empty.
 */
#include "main/app_main.hpp"

#include <gtest/gtest.h>

#include "platform/memory/memory_app.hpp"
#include "shell/managed_state.hpp"
#include "support/scoped_env.hpp"
#include "support/stderr_capture.hpp"

namespace quor {
namespace {

using platform::memory::MemoryApp;
using platform::memory::Op;

class AppMainTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the directory exists before its path goes into the
  // environment.
  testing::TempDir data;
  testing::ScopedEnv data_env{"QUOR_DATA_DIR", data.path().string()};
  testing::ScopedEnv hidden_env{"QUOR_TRAY_HIDDEN", std::nullopt};
};

TEST_F(AppMainTest, AssemblesPluginsStatesAndTheHiddenWindowBeforeSetup) {
  MemoryApp app;
  EXPECT_EQ(app_main(app), 0);
  // Plugins must be registered in exactly this order.
  EXPECT_EQ(app.plugin_order(), (std::vector<std::string>{"single-instance", "deep-link", "updater"}));

  const auto pending = app.lookup_state<shell::PendingJoin>();
  const auto update = app.lookup_state<shell::UpdateReady>();
  ASSERT_TRUE(pending && update);
  // Both states start empty: no pending join and the update flag clear.
  EXPECT_FALSE(pending->take().has_value());
  EXPECT_FALSE(update->flag.load());

  // The configured window existed, hidden, when setup showed it.
  ASSERT_TRUE(app.context());
  EXPECT_EQ(app.context()->windows.at(0).label, "main");
  EXPECT_TRUE(app.window_state("main")->visible);
  EXPECT_TRUE(app.tray("quor-tray").has_value());
}

TEST_F(AppMainTest, HandlersAreInstalled) {
  // With --hidden the window stays hidden after setup; a later launch without it shows the window.
  MemoryApp app({"quor", "--hidden"});
  ASSERT_EQ(app_main(app), 0);
  EXPECT_FALSE(app.window_state("main")->visible);

  app.second_launch({"quor"}, "/");
  EXPECT_TRUE(app.window_state("main")->visible);

  // A close request hides instead of closing.
  EXPECT_TRUE(app.request_close("main"));
  EXPECT_FALSE(app.window_state("main")->visible);

  // The dispatcher answers the page's commands.
  std::optional<platform::Result<platform::Json>> answer;
  // The responder stores whatever result the dispatcher sends. invoke returning true means a
  // handler took the command.
  platform::Invoke call{"take_pending_join", platform::Json::object(),
                        platform::Responder([&](platform::Result<platform::Json> r) { answer = std::move(r); })};
  EXPECT_TRUE(app.invoke(call));
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE((*answer)->is_null());
}

TEST_F(AppMainTest, BuildFailureEndsWith101BeforeAnyWindowOrIcon) {
  MemoryApp app;
  // Failing the build yields 101 and the message on stderr, and neither window nor tray is
  // created.
  app.fail(Op::build, "no display");
  testing::StderrCapture err;
  EXPECT_EQ(app_main(app), 101);
  EXPECT_EQ(err.take(), "error while running quor tray: no display\n");
  EXPECT_FALSE(app.window_state("main").has_value());
  EXPECT_FALSE(app.tray("quor-tray").has_value());
}

TEST_F(AppMainTest, FailingSetupEndsWith101) {
  MemoryApp app;
  // A failure inside setup, here creating the tray icon, also yields 101, and its text is kept as
  // the setup failure.
  app.fail(Op::build_tray_icon, "no status bar");
  EXPECT_EQ(app_main(app), 101);
  EXPECT_EQ(app.setup_failure(), "no status bar");
}

}  // namespace
}  // namespace quor
