#include "shell/setup.hpp"

#include "platform/accelerator.hpp"
#include "shell_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/stderr_capture.hpp"

namespace quor::shell::testing {
namespace {

using quor::testing::ScopedEnv;
using quor::testing::StderrCapture;
using quor::testing::TempDir;

// Each test gets its own data directory, so config.json is what the test writes.
class SetupTest : public ShellTest {
 protected:
  TempDir data;
  ScopedEnv data_env{"QUOR_DATA_DIR", data.path().string()};
  ScopedEnv hidden_env{"QUOR_TRAY_HIDDEN", std::nullopt};
};

TEST(StartsHidden, ArgumentAndEnvironmentRules) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> env;
    bool hidden;
  };
  const Case cases[] = {
      {"plain start", {"quor"}, std::nullopt, false},
      {"--hidden anywhere", {"quor", "quor://join/x", "--hidden"}, std::nullopt, true},
      {"program path itself", {"--hidden"}, std::nullopt, true},
      {"prefix is not enough", {"quor", "--hidden=1", "-hidden", "--HIDDEN"}, std::nullopt, false},
      {"invalid UTF-8 argument", {"quor", "\xFF--hidden"}, std::nullopt, false},
      {"env empty", {"quor"}, "", true},
      {"env 0 counts too", {"quor"}, "0", true},
      {"env not UTF-8 counts as unset", {"quor"}, "\xFF\xFE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("QUOR_TRAY_HIDDEN", c.env);
    EXPECT_EQ(starts_hidden(c.args), c.hidden);
  }
}

TEST_F(SetupTest, AssemblesTheMenuBarApplication) {
  StderrCapture err;
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(app.activation_policy(), platform::ActivationPolicy::accessory);
  EXPECT_TRUE(app.window_state("main")->visible);
  EXPECT_EQ(event_names(), std::vector<std::string>{"quor:shown"});

  const auto tray = app.tray("quor-tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "quorvalemint");
  EXPECT_TRUE(tray->builder.menu_on_left_click);
  EXPECT_FALSE(tray->builder.title.has_value());
  EXPECT_EQ(tray->menu.items.front().text, "Today \u2014 \u2026");
  EXPECT_EQ(tray->menu.items.size(), 8u);

  // No config.json: the default shortcut.
  EXPECT_EQ(app.registered_shortcuts(), std::vector{*platform::parse_accelerator("CmdOrCtrl+Shift+N")});
  EXPECT_EQ(app.listener_count("deep-link://new-url"), 1u);
}

TEST_F(SetupTest, StartedHiddenShowsNothingButTheTray) {
  platform::memory::MemoryApp hidden_app({"quor", "--hidden"});
  hidden_app.add_window("main");
  ASSERT_TRUE(setup_app(hidden_app));
  EXPECT_FALSE(hidden_app.window_state("main")->visible);
  EXPECT_TRUE(hidden_app.events().empty());
  EXPECT_TRUE(hidden_app.tray("quor-tray").has_value());
}

TEST_F(SetupTest, ShortcutProblemsAreOneLineEachAndSetupGoesOn) {
  struct Case {
    const char* name;
    std::string config;
    std::optional<Op> failing;
    bool hold_elsewhere;
    std::string line_start;
    bool plugin_added;
  };
  const Case cases[] = {
      {"unparsable", R"({"tray_shortcut": "Ctrl+Banana"})", std::nullopt, false,
       "quor tray: cannot parse tray_shortcut \"Ctrl+Banana\": ", false},
      {"plugin unavailable", "{}", Op::add_shortcut_plugin, false,
       "quor tray: global shortcut plugin unavailable: injected", false},
      {"taken by another program", R"({"tray_shortcut": "Alt+F4"})", std::nullopt, true,
       "quor tray: could not register \"Alt+F4\" (already taken?): ", true},
      {"registration refused", "{}", Op::register_shortcut, false,
       "quor tray: could not register \"CmdOrCtrl+Shift+N\" (already taken?): injected", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::memory::MemoryApp fresh;
    fresh.add_window("main");
    data.write("config.json", c.config);
    if (c.failing) fresh.fail(*c.failing, "injected");
    if (c.hold_elsewhere) fresh.hold_shortcut_elsewhere(*platform::parse_accelerator("Alt+F4"));
    StderrCapture err;
    ASSERT_TRUE(setup_app(fresh));
    const std::string out = err.take();
    EXPECT_TRUE(out.starts_with(c.line_start)) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(fresh.shortcut_plugin_added(), c.plugin_added);
    EXPECT_TRUE(fresh.registered_shortcuts().empty());
    // The rest of the application is there.
    EXPECT_TRUE(fresh.tray("quor-tray").has_value());
    EXPECT_EQ(fresh.listener_count("deep-link://new-url"), 1u);
  }
}

TEST_F(SetupTest, TrayFailuresEndSetupWithTheirText) {
  struct Case {
    Op op;
    std::string text;
  };
  const Case cases[] = {
      {Op::new_menu_item, "no menu item"},
      {Op::new_menu, "no menu"},
      {Op::decode_icon, "bad png"},
      {Op::build_tray_icon, "no status bar"},
  };
  for (const auto& c : cases) {
    platform::memory::MemoryApp fresh;
    fresh.add_window("main");
    fresh.fail(c.op, c.text);
    EXPECT_EQ(setup_app(fresh), std::unexpected(c.text));
  }
}

TEST_F(SetupTest, AFailedPolicyRequestIsIgnored) {
  app.fail(Op::activation_policy, "refused");
  EXPECT_TRUE(setup_app(app));
}

}  // namespace
}  // namespace quor::shell::testing
