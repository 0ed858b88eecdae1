// The portal host against a stand-in portal on the private session bus (run under
// tests/e2e/run_headless.sh), with deadlines short enough to wait for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>

#include "fake_portal.hpp"
#include "platform/accelerator.hpp"
#include "platform/gtk/hotkeys/portal_hotkey_host.hpp"
#include "support/stderr_capture.hpp"

namespace quor::platform::gtk {
namespace {

using namespace std::chrono_literals;
using e2e::FakePortal;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

bool has_call(const FakePortal& portal, const std::string& call) {
  const auto calls = portal.calls();
  return std::ranges::find(calls, call) != calls.end();
}

bool bind_called(const FakePortal& portal) {
  return std::ranges::any_of(portal.calls(), [](const std::string& c) { return c.starts_with("BindShortcuts"); });
}

class PortalHotkeyHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus";
  }

  std::unique_ptr<HotkeyHost> make_host(PortalTimings timings = {}) {
    HotkeyHost::Hooks hooks;
    hooks.configured_text = [](const Shortcut&) { return std::string("CmdOrCtrl+Shift+N"); };
    hooks.activation_token = [this](const std::string& token) { events_.push_back("token " + token); };
    auto host = create_portal_hotkey_host(
        [this](const Shortcut& s, ShortcutState state) {
          events_.push_back(s.key + (state == ShortcutState::pressed ? " pressed" : " released"));
        },
        std::move(hooks), timings);
    EXPECT_TRUE(host) << (host ? "" : host.error());
    return host ? std::move(*host) : nullptr;
  }

  static Shortcut shortcut() { return *parse_accelerator("CmdOrCtrl+Shift+N"); }

  std::vector<std::string> events_;
};

TEST_F(PortalHotkeyHostTest, APressHandsOverItsActivationTokenFirst) {
  FakePortal portal({});
  ASSERT_TRUE(portal.owns_name());
  auto host = make_host();
  ASSERT_TRUE(host->register_shortcut(shortcut()));
  ASSERT_TRUE(spin_until([&] { return bind_called(portal); }));

  portal.activate(1'000, "token-1");
  portal.deactivate(1'050);
  portal.activate(9'000);
  ASSERT_TRUE(spin_until([&] { return events_.size() == 4; })) << ::testing::PrintToString(events_);
  EXPECT_EQ(events_, (std::vector<std::string>{"token token-1", "N pressed", "N released", "N pressed"}));
  // One shortcut per host: the portal binds the one it was given.
  EXPECT_FALSE(host->register_shortcut(*parse_accelerator("Alt+F9")));
}

TEST_F(PortalHotkeyHostTest, ADialogNoOneAnswersEndsAtItsDeadlineAndIsWithdrawn) {
  FakePortal portal({.bind = FakePortal::Answer::pending});
  ASSERT_TRUE(portal.owns_name());
  testing::StderrCapture err;
  auto host = make_host({.answer = 5s, .dialog = 300ms});
  ASSERT_TRUE(host->register_shortcut(shortcut()));
  // The request goes first, then its session.
  ASSERT_TRUE(spin_until([&] { return has_call(portal, "Session.Close"); })) << ::testing::PrintToString(portal.calls());
  EXPECT_TRUE(has_call(portal, "Request.Close"));
  EXPECT_EQ(err.take(),
            "quor tray: could not register \"CmdOrCtrl+Shift+N\" (already taken?): the desktop portal did not answer "
            "within 300 ms\n");
}

TEST_F(PortalHotkeyHostTest, AHostThatGoesClosesItsSession) {
  FakePortal portal({});
  ASSERT_TRUE(portal.owns_name());
  auto host = make_host();
  ASSERT_TRUE(host->register_shortcut(shortcut()));
  ASSERT_TRUE(spin_until([&] { return bind_called(portal); }));
  // Bound once the answer is read: a press comes through.
  portal.activate(1'000);
  ASSERT_TRUE(spin_until([&] { return !events_.empty(); }));
  host.reset();
  EXPECT_TRUE(spin_until([&] { return has_call(portal, "Session.Close"); })) << ::testing::PrintToString(portal.calls());
}

}  // namespace
}  // namespace quor::platform::gtk
