/*
 * Tests command dispatch on the in-memory app: which names are claimed, which commands answer
 * before dispatch returns, and how take_pending_join, hide_window and set_tray_summary act on
 * window, tray and managed state. Every call goes through the fixture's invoke. An unhandled call
 * stays unanswered, and answers are compared as JSON text or as "rejected: " plus the error.
 */
#include "commands/dispatch_command.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "platform/invoke.hpp"

namespace quor::commands {
namespace {

using platform::Json;
using platform::Result;
using testing::CommandTest;
using platform::memory::Op;
using platform::memory::ProcessReplaced;

// Turns any answer into one string, so success and rejection compare in a single EXPECT_EQ;
// rejection builds the expected failing form.
std::string dumped(const Result<Json>& answer) { return answer ? answer->dump() : "rejected: " + answer.error(); }
std::string rejection(const std::string& text) { return "rejected: " + text; }

// Matching is exact: case, separators, surrounding whitespace and a trailing newline each make the
// name unknown, and an unknown name is neither claimed nor answered.
TEST_F(CommandTest, NamesMatchExactly) {
  for (const char* name : {"HIDE_WINDOW", "Hide_window", "hide_window ", " tray_shortcut", "hide-window", "hideWindow",
                           "open", "", "daemon_request\n"}) {
    SCOPED_TRACE(name);
    const auto call = invoke(name);
    EXPECT_FALSE(call.handled);
    EXPECT_FALSE(call.answered());  // left to the bridge's not-found rejection
  }
  // None of these names reached hide_window, so the main window is still visible.
  EXPECT_EQ(app.window_state("main")->visible, true);
}

TEST_F(CommandTest, InPlaceCommandsAnswerBeforeReturning) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    std::string config;  // config.json content; empty: no file
    std::string answer;
  };
  // Extra arguments are ignored, a non-string daemon_token reads as null, and the shortcut comes
  // back untrimmed, as stored.
  const Case cases[] = {
      {"token without config.json", "read_daemon_token", Json::object(), "", R"({"configFound":false,"token":null})"},
      {"token", "read_daemon_token", {{"ignored", 1}}, R"({"daemon_token":"s3cr\u00e9t"})",
       R"({"configFound":true,"token":"s3crét"})"},
      {"token absent", "read_daemon_token", Json::object(), R"({"daemon_token":7})", R"({"configFound":true,"token":null})"},
      {"config not JSON", "read_daemon_token", Json::object(), "{", rejection("config.json is not valid JSON")},
      {"shortcut default", "tray_shortcut", Json::object(), "", R"("CmdOrCtrl+Shift+N")"},
      {"shortcut as stored", "tray_shortcut", Json::object(), R"({"tray_shortcut":" Alt+Q "})", R"(" Alt+Q ")"},
      {"nothing pending", "take_pending_join", Json::object(), "", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first so that a config written for the previous case cannot leak into one that
    // expects no file.
    std::filesystem::remove(data.path() / "config.json");
    if (!c.config.empty()) data.write("config.json", c.config);
    const auto call = invoke(c.command, c.args);
    EXPECT_TRUE(call.handled);
    // These commands answer in place, so the responder has fired before invoke returns and wait
    // only reads a ready value.
    ASSERT_TRUE(call.answered());
    EXPECT_EQ(dumped(call.wait()), c.answer);
  }
}

TEST_F(CommandTest, TakePendingJoinDrainsTheLink) {
  ASSERT_TRUE(pending->replace("quor://join/first"));
  ASSERT_TRUE(pending->replace("quor://join/abc?x=1"));
  // Only the last link replaced in is kept, and taking it empties the slot, so the second take
  // answers null.
  EXPECT_EQ(dumped(invoke("take_pending_join").wait()), R"("quor://join/abc?x=1")");
  EXPECT_EQ(dumped(invoke("take_pending_join").wait()), "null");
}

TEST_F(CommandTest, TakePendingJoinOnAPoisonedLockAnswersNull) {
  ASSERT_TRUE(pending->replace("quor://join/kept"));
  try {
    // The holder throws while it holds the lock; afterwards take_pending_join answers null rather
    // than the kept link.
    pending->with_lock([](std::optional<std::string>&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(dumped(invoke("take_pending_join").wait()), "null");
}

TEST_F(CommandTest, TakePendingJoinWithoutTheStateIsTheBridgesError) {
  platform::memory::MemoryApp bare;
  // An app that manages no PendingJoin: the command is still claimed, and the rejection is the
  // bridge's state-not-managed text.
  const auto call = invoke_on(bare, "take_pending_join", Json::object());
  EXPECT_TRUE(call.handled);
  EXPECT_EQ(dumped(call.wait()), rejection(platform::state_not_managed_text("take_pending_join", "pending")));
}

TEST_F(CommandTest, HideWindowHidesAndAnswersNull) {
  // The extra argument is ignored; the page learns of the hide through a quor:hidden event,
  // checked as the last one emitted.
  const auto call = invoke("hide_window", {{"x", 1}});
  EXPECT_EQ(dumped(call.wait()), "null");
  EXPECT_FALSE(app.window_state("main")->visible);
  ASSERT_FALSE(app.events().empty());
  EXPECT_EQ(app.events().back().name, "quor:hidden");
}

TEST_F(CommandTest, HideWindowWithAnUpdateWaitingRestartsWithoutAnswering) {
  // QUOR_TRAY_HIDDEN is unset here. With an update marked installed, hiding restarts the app: the
  // in-memory restart throws ProcessReplaced out of dispatch, and the responder is never called.
  const quor::testing::ScopedEnv hidden("QUOR_TRAY_HIDDEN", std::nullopt);
  update->mark_installed();
  auto promise_answered = std::make_shared<bool>(false);
  platform::Invoke call{"hide_window", Json::object(),
                        platform::Responder([promise_answered](Result<Json>) { *promise_answered = true; })};
  EXPECT_THROW(dispatch_command_with(app, call, options), ProcessReplaced);
  EXPECT_FALSE(*promise_answered);
  EXPECT_EQ(app.restarts(), 1);
}

TEST_F(CommandTest, SetTraySummary) {
  struct Case {
    const char* name;
    Json args;
    std::string answer;
    std::string tooltip;  // after the call
  };
  const std::string before = app.tray("quor-tray")->tooltip;
  const Case cases[] = {
      {"summary alone", {{"summary", "3 commits"}}, "null", "quorvalemint \u2014 today: 3 commits"},
      {"lede null, next missing", {{"summary", "4 commits"}, {"lede", nullptr}}, "null",
       "quorvalemint \u2014 today: 4 commits"},
      {"lede on a second line", {{"summary", "5 commits"}, {"lede", "Shipped it."}, {"nextReport", "Next at 18:00"}},
       "null", "quorvalemint \u2014 today: 5 commits\nShipped it."},
      {"summary missing", {{"lede", "x"}}, rejection("command set_tray_summary is missing its argument summary"), ""},
      {"summary a number", {{"summary", 5}},
       rejection("command set_tray_summary: argument summary must be a string, not a number"), ""},
      {"lede an object", {{"summary", "s"}, {"lede", Json::object()}},
       rejection("command set_tray_summary: argument lede must be a string or null, not an object"), ""},
      {"nextReport a boolean", {{"summary", "s"}, {"nextReport", true}},
       rejection("command set_tray_summary: argument nextReport must be a string or null, not a boolean"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)app.tray_set_tooltip(platform::Tray{"quor-tray"}, before);
    const auto call = invoke("set_tray_summary", c.args);
    ASSERT_TRUE(call.answered());
    EXPECT_EQ(dumped(call.wait()), c.answer);
    // An empty expected tooltip stands for the reset value, since argument errors leave the tray
    // untouched; nextReport never appears in the tooltip.
    EXPECT_EQ(app.tray("quor-tray")->tooltip, c.tooltip.empty() ? before : c.tooltip);
  }
}

TEST_F(CommandTest, SetTraySummaryNextLineReachesTheMenu) {
  // nextReport goes to the tray menu instead, as its second item with id next.
  ASSERT_EQ(dumped(invoke("set_tray_summary", {{"summary", "s"}, {"nextReport", "Next at 18:00"}}).wait()), "null");
  const auto items = app.tray("quor-tray")->menu.items;
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[1].id, "next");
  EXPECT_EQ(items[1].text, "Next at 18:00");
}

TEST_F(CommandTest, SetTraySummaryRejectsWithTheTrayFailure) {
  // The in-memory app fails tray_set_tooltip with this text, and the command rejects with it
  // unchanged.
  app.fail(Op::tray_set_tooltip, "no status bar");
  EXPECT_EQ(dumped(invoke("set_tray_summary", {{"summary", "s"}}).wait()), rejection("no status bar"));
}

}  // namespace
}  // namespace quor::commands
