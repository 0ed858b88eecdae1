#include "shell/tray_menu.hpp"

#include "platform/memory/memory_app.hpp"
#include "shell_fixture.hpp"

namespace quor::shell::testing {
namespace {

using platform::Menu;
using platform::MenuItem;
using Kind = platform::MenuItem::Kind;

MenuItem item(std::string id, std::string text, bool enabled) { return {Kind::item, std::move(id), std::move(text), enabled}; }
MenuItem separator() { return {Kind::separator, {}, {}, true}; }

Menu expected_menu(const std::string& header, std::optional<std::string> next) {
  Menu m;
  m.items.push_back(item("summary", header, false));
  if (next) m.items.push_back(item("next", *next, false));
  m.items.push_back(separator());
  m.items.push_back(item("open", "Open dashboard", true));
  m.items.push_back(item("today", "Today report", true));
  m.items.push_back(item("friends", "Friends", true));
  m.items.push_back(item("send", "Send now", true));
  m.items.push_back(separator());
  m.items.push_back(item("quit", "Quit quor", true));
  return m;
}

class TrayMenuTest : public ShellTest {
 protected:
  TrayMenuTest() {
    platform::TrayBuilder b;
    b.id = "quor-tray";
    b.tooltip = "quorvalemint";
    b.on_menu_event = on_tray_menu_event;
    EXPECT_TRUE(app.build_tray_icon(b));
  }
  Menu menu() const { return app.tray("quor-tray")->menu; }
  std::string tooltip() const { return app.tray("quor-tray")->tooltip; }
};

TEST_F(TrayMenuTest, MenuWithoutTextsHasThePlaceholderAndEightEntries) {
  auto m = build_tray_menu(app, std::nullopt, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, expected_menu("Today \u2014 \u2026", std::nullopt));
  EXPECT_EQ(m->items.size(), 8u);
}

TEST_F(TrayMenuTest, SummaryLedeAndNextLine) {
  struct Case {
    const char* name;
    std::string summary;
    std::optional<std::string> lede;
    std::optional<std::string> next;
    Menu menu;
    std::string tooltip;
  };
  const Case cases[] = {
      {"plain", "3 commits · 2h05 · 4 sessions", std::nullopt, std::nullopt,
       expected_menu("Today \u2014 3 commits · 2h05 · 4 sessions", std::nullopt),
       "quorvalemint \u2014 today: 3 commits · 2h05 · 4 sessions"},
      {"blank next and lede", "s", "  \n\t", "   \t",
       expected_menu("Today \u2014 s", std::nullopt), "quorvalemint \u2014 today: s"},
      {"empty next", "s", "", "", expected_menu("Today \u2014 s", std::nullopt), "quorvalemint \u2014 today: s"},
      {"next trimmed, lede trimmed", "s", "\n  Shipped the parser.\u3000\n", "  next report 18:00  ",
       expected_menu("Today \u2014 s", "next report 18:00"), "quorvalemint \u2014 today: s\nShipped the parser."},
      {"summary spaces kept", "  padded  ", std::nullopt, std::nullopt,
       expected_menu("Today \u2014   padded  ", std::nullopt), "quorvalemint \u2014 today:   padded  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_tray_summary(app, c.summary, c.lede, c.next));
    EXPECT_EQ(menu(), c.menu);
    EXPECT_EQ(tooltip(), c.tooltip);
  }
}

TEST_F(TrayMenuTest, FailuresKeepWhatTheTrayHad) {
  ASSERT_TRUE(set_tray_summary(app, "before", "lede", std::nullopt));
  const Menu old_menu = menu();

  app.fail_menu_item("send", "menu item refused");
  EXPECT_EQ(set_tray_summary(app, "after", std::nullopt, std::nullopt), std::unexpected(std::string("menu item refused")));
  EXPECT_EQ(menu(), old_menu);
  EXPECT_EQ(tooltip(), "quorvalemint \u2014 today: before\nlede");
}

TEST_F(TrayMenuTest, SetMenuAndTooltipFailures) {
  ASSERT_TRUE(set_tray_summary(app, "before", std::nullopt, std::nullopt));
  const Menu old_menu = menu();

  app.fail(Op::tray_set_menu, "menu not accepted");
  EXPECT_EQ(set_tray_summary(app, "after", std::nullopt, std::nullopt).error(), "menu not accepted");
  EXPECT_EQ(menu(), old_menu);
  EXPECT_EQ(tooltip(), "quorvalemint \u2014 today: before");
  app.heal(Op::tray_set_menu);

  app.fail(Op::tray_set_tooltip, "tooltip not accepted");
  EXPECT_EQ(set_tray_summary(app, "after", std::nullopt, std::nullopt).error(), "tooltip not accepted");
  EXPECT_EQ(menu(), expected_menu("Today \u2014 after", std::nullopt));
  EXPECT_EQ(tooltip(), "quorvalemint \u2014 today: before");
}

TEST(TrayMenuWithoutTray, SummaryResolvesWithoutEffect) {
  MemoryApp app;
  EXPECT_TRUE(set_tray_summary(app, "s", std::nullopt, std::nullopt));
}

TEST_F(TrayMenuTest, MenuRouting) {
  struct Case {
    std::string id;
    std::vector<RecordedEvent> events;
  };
  const Case cases[] = {
      {"open", {{"quor:shown", "null"}}},
      {"today", {{"quor:shown", "null"}, {"quor:panel", "\"today\""}}},
      {"friends", {{"quor:shown", "null"}, {"quor:panel", "\"friends\""}}},
      {"send", {{"quor:shown", "null"}, {"quor:panel", "\"today\""}, {"quor:send-now", "null"}}},
      {"Open", {}},
      {"open ", {}},
      {"summary", {}},
      {"next", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    app.clear_events();
    app.set_window_state("main", {false, false});
    app.choose_menu_item("quor-tray", c.id);
    EXPECT_EQ(app.events(), c.events);
    EXPECT_EQ(app.window_state("main")->visible, !c.events.empty());
  }
  EXPECT_FALSE(app.exit_code().has_value());
}

TEST_F(TrayMenuTest, QuitExitsWithZeroEvenWhenTheRequestCannotBeDelivered) {
  app.choose_menu_item("quor-tray", "quit");
  EXPECT_EQ(app.exit_code(), 0);

  MemoryApp stuck;
  stuck.fail(Op::request_exit, "loop gone");
  EXPECT_THROW(on_tray_menu_event(stuck, "quit"), platform::memory::ProcessExited);
  EXPECT_EQ(stuck.exit_code(), 0);
}

}  // namespace
}  // namespace quor::shell::testing
