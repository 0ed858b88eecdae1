// Join links arriving as "deep-link://new-url" events on the in-memory application.
#include "shell/deep_link_intake.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/memory/memory_app.hpp"
#include "shell/events.hpp"
#include "shell/managed_state.hpp"

namespace quor::shell {
namespace {

using platform::memory::MemoryApp;
using platform::memory::Op;
using platform::memory::RecordedEvent;

class DeepLinkIntake : public ::testing::Test {
 protected:
  DeepLinkIntake() {
    app.add_window(main_window_label);
    app.manage_state(pending);
    app.listen_event(platform::deep_link_event, on_deep_link_urls);
  }

  void deliver(const std::string& payload) { app.deliver_event(platform::deep_link_event, payload); }

  // What the page hears for each join link: the window shown, then the link.
  static std::vector<RecordedEvent> events_for(const std::vector<std::string>& links) {
    std::vector<RecordedEvent> out;
    for (const auto& link : links) {
      out.push_back({event_shown, "null"});
      out.push_back({event_join, nlohmann::json(link).dump()});
    }
    return out;
  }

  MemoryApp app;
  std::shared_ptr<PendingJoin> pending = std::make_shared<PendingJoin>();
};

struct PayloadCase {
  const char* what;
  std::string payload;
  std::vector<std::string> joins;  // in the form they are parked and sent
};

class DeepLinkPayload : public DeepLinkIntake, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(DeepLinkPayload, ParksShowsAndSendsEachJoinLink) {
  const auto& c = GetParam();
  deliver(c.payload);

  EXPECT_EQ(app.events(), events_for(c.joins));
  const auto window = app.window_state(main_window_label);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->visible, !c.joins.empty());
  EXPECT_EQ(window->focused, !c.joins.empty());
  const auto parked = pending->take();
  if (c.joins.empty()) EXPECT_EQ(parked, std::nullopt);
  else EXPECT_EQ(parked, c.joins.back());
}

const PayloadCase payload_cases[] = {
    {"one invite", R"(["quor://join/Ab3-x9"])", {"quor://join/Ab3-x9"}},
    {"two invites, in order", R"(["quor://join/first","quor://join/second"])",
     {"quor://join/first", "quor://join/second"}},
    {"prefix alone, 12 bytes", R"(["quor://join/"])", {"quor://join/"}},
    {"scheme in capitals", R"(["QUOR://join/abc"])", {"quor://join/abc"}},
    {"serialised form", R"([" quor://jo\tin/a/../b?x y#f "])", {"quor://join/b?x%20y#f"}},
    {"JSON white space around", " \t\r\n[\"quor://join/a\"]\n ", {"quor://join/a"}},
    {"other links skipped", R"(["https://example.com/","quor://join/a","quor://friends/x"])", {"quor://join/a"}},
    {"prefix without its slash", R"(["quor://join"])", {}},
    {"host JOIN in capitals", R"(["quor://JOIN/abc"])", {}},
    {"no slashes", R"(["quor:join/abc"])", {}},
    {"other scheme", R"(["https://join/abc"])", {}},
    {"one invalid URL among joins", R"(["quor://join/a","not a url","quor://join/b"])", {}},
    {"a number among joins", R"(["quor://join/a",5])", {}},
    {"a single string", R"("quor://join/a")", {}},
    {"an object", R"({"url":"quor://join/a"})", {}},
    {"empty text", "", {}},
    {"empty array", "[]", {}},
    {"text after the array", R"(["quor://join/a"] x)", {}},
    {"two arrays", R"(["quor://join/a"]["quor://join/b"])", {}},
    {"cut short", R"(["quor://join/a")", {}},
};

std::string case_name(const ::testing::TestParamInfo<PayloadCase>& param) {
  std::string name;
  for (char ch : std::string(param.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Payloads, DeepLinkPayload, ::testing::ValuesIn(payload_cases), case_name);

TEST_F(DeepLinkIntake, NewerLinkReplacesOneThePageHasNotTaken) {
  deliver(R"(["quor://join/older"])");
  deliver(R"(["quor://join/newer"])");
  EXPECT_EQ(app.events(), events_for({"quor://join/older", "quor://join/newer"}));
  EXPECT_EQ(pending->take(), "quor://join/newer");
  EXPECT_EQ(pending->take(), std::nullopt);
}

TEST_F(DeepLinkIntake, PoisonedStateStillShowsTheWindowAndSendsTheLink) {
  EXPECT_THROW(pending->with_lock([](std::optional<std::string>& held) {
    held = "quor://join/half";
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);

  deliver(R"(["quor://join/new"])");

  EXPECT_EQ(app.events(), events_for({"quor://join/new"}));
  EXPECT_TRUE(app.window_state(main_window_label)->visible);
  EXPECT_FALSE(pending->with_lock([](std::optional<std::string>&) {}));
}

TEST_F(DeepLinkIntake, FailingEmitIsIgnoredAndTheLinkStaysParked) {
  app.fail(Op::emit, "page gone");
  deliver(R"(["quor://join/a","quor://join/b"])");
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.window_state(main_window_label)->visible);
  EXPECT_EQ(pending->take(), "quor://join/b");
}

}  // namespace
}  // namespace quor::shell
