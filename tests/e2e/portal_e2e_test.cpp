// The real program on a Wayland session, played on a private X server: GTK still draws on the
// X display (as under XWayland), while the shortcut goes through a stand-in desktop portal
// that this test runs on the private session bus.
// GoogleTest first: X11's headers define None as a macro.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "fake_portal.hpp"
#include "platform/gtk/tray/watcher_registration.hpp"
#include "quor_process.hpp"
#include "support/scoped_env.hpp"

namespace quor::e2e {
namespace {

using namespace std::chrono_literals;
using Answer = FakePortal::Answer;

const std::string bind_call =
    "BindShortcuts session=current [toggle-dashboard description=\"Show or hide the quorvalemint dashboard\" "
    "preferred_trigger=\"CTRL+SHIFT+n\"] parent_window=\"\"";
const std::string refused = "quor tray: could not register \"CmdOrCtrl+Shift+N\" (already taken?): ";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::size_t count(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::ranges::count_if(calls, [&](const std::string& c) { return c.starts_with(prefix); }));
}

// The dashboard's _NET_STARTUP_ID, where GTK puts the activation token on an X display.
std::string startup_id() {
  std::FILE* out = ::popen("xdotool search --onlyvisible --name '^quorvalemint$' 2>/dev/null", "r");
  if (!out) return {};
  unsigned long id = 0;
  const int read = std::fscanf(out, "%lu", &id);
  ::pclose(out);
  if (read != 1) return {};
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, id, XInternAtom(display, "_NET_STARTUP_ID", False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
      data) {
    value.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
  }
  XCloseDisplay(display);
  return value;
}

class PortalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs an X server and a session bus (run under tests/e2e/run_headless.sh)";
  }

  // Hidden, on a Wayland session whose GTK display is the X server.
  QuorProcess& launch() {
    processes_.push_back(std::make_unique<QuorProcess>(QuorProcess::Options{
        {}, home_.path(), true, {{"XDG_SESSION_TYPE", "wayland"}, {"GDK_BACKEND", "x11"}}}));
    return *processes_.back();
  }

  // The program's lines about the shortcut: no status-bar host runs here, which it says too.
  static std::vector<std::string> shortcut_lines(const QuorProcess& quor) {
    auto lines = quor.quor_lines();
    std::erase(lines, std::string(platform::gtk::no_host_message));
    return lines;
  }

  static bool wait_bound(const FakePortal& portal, std::size_t binds = 1) {
    return wait_until([&] { return count(portal.calls(), "BindShortcuts") >= binds; });
  }

  void write_config(const std::string& json) {
    std::filesystem::create_directories(home_.path() / ".quorvalemint");
    std::ofstream(home_.path() / ".quorvalemint" / "config.json") << json;
  }

  testing::TempDir home_;
  std::vector<std::unique_ptr<QuorProcess>> processes_;
};

TEST_F(PortalEndToEnd, BindsOneShortcutAndActivatedTogglesTheWindowAsTheKeyGrabDoes) {
  for (bool registry : {true, false}) {
    SCOPED_TRACE(registry ? "with the host registry" : "a portal without the host registry");
    FakePortal portal({.registry = registry});
    ASSERT_TRUE(portal.owns_name());
    auto& quor = launch();
    ASSERT_TRUE(wait_bound(portal)) << quor.stderr_text();
    std::vector<std::string> expected;
    if (registry) expected.emplace_back("Register quor-tray");
    for (const auto& call : {std::string("Get org.freedesktop.portal.GlobalShortcuts.version"),
                             std::string("CreateSession"), bind_call})
      expected.push_back(call);
    EXPECT_EQ(portal.calls(), expected);
    ASSERT_FALSE(dashboard_visible());

    // Hidden: shown, with the desktop's token for coming to the front.
    portal.activate(10'000, "quor-test-token-1");
    ASSERT_TRUE(wait_dashboard_visible(true));
    EXPECT_EQ(startup_id(), "quor-test-token-1");
    // Held down, the desktop repeats the press: nothing changes. Had the repeat hidden the
    // window, the next press would show it again.
    portal.activate(10'030);
    portal.deactivate(10'100);
    // Shown and focused: hidden.
    portal.activate(20'000);
    EXPECT_TRUE(wait_dashboard_visible(false));
    portal.deactivate(20'100);
    // A press long after the last one is a new press, even without its release.
    portal.activate(30'000);
    EXPECT_TRUE(wait_dashboard_visible(true));
    portal.activate(40'000);
    EXPECT_TRUE(wait_dashboard_visible(false));

    EXPECT_TRUE(quor.running());
    EXPECT_EQ(shortcut_lines(quor), std::vector<std::string>{}) << quor.stderr_text();
    processes_.clear();
  }
}

TEST_F(PortalEndToEnd, ThePreferredTriggerIsTheConfiguredShortcut) {
  write_config(R"({"tray_shortcut": "Super+Alt+PageUp"})");
  FakePortal portal({});
  ASSERT_TRUE(portal.owns_name());
  auto& quor = launch();
  ASSERT_TRUE(wait_bound(portal)) << quor.stderr_text();
  EXPECT_EQ(portal.calls().back(),
            "BindShortcuts session=current [toggle-dashboard description=\"Show or hide the quorvalemint "
            "dashboard\" preferred_trigger=\"ALT+LOGO+Page_Up\"] parent_window=\"\"");
}

TEST_F(PortalEndToEnd, APortalThatRefusesOrFailsGivesOneLineAndTheAppRunsOn) {
  struct Case {
    const char* name;
    FakePortal::Options portal;
    std::string line;
  };
  const Case cases[] = {
      {"the user declines", {.bind = Answer::decline}, refused + "the desktop declined the shortcut"},
      {"the desktop ends the request", {.bind = Answer::end}, refused + "the desktop portal ended the request (response 2)"},
      {"no session is made", {.create = Answer::decline}, refused + "the desktop declined the shortcut"},
      {"the portal leaves the bus", {.bind = Answer::leave}, refused + "the desktop portal left the session bus"},
      // Waits the whole deadline.
      {"the portal never answers", {.create = Answer::silent}, refused + "the desktop portal did not answer within 15 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal portal(c.portal);
    ASSERT_TRUE(portal.owns_name());
    auto& quor = launch();
    EXPECT_TRUE(quor.wait_stderr("quor tray: could not register", 60s)) << quor.stderr_text();
    // Whatever else comes, comes together with it: the program does not write twice.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(shortcut_lines(quor), std::vector<std::string>{c.line});
    EXPECT_TRUE(quor.running());
    processes_.clear();
  }
}

TEST_F(PortalEndToEnd, WithoutGlobalShortcutsOnTheBusTheKeyGrabIsUsedAndSaid) {
  const std::string fallback = " it is grabbed on the X11 display instead and works only while an X11 window has "
                               "the focus";
  struct Case {
    const char* name;
    std::optional<FakePortal::Options> portal;
    std::string line;
  };
  const Case cases[] = {
      {"no portal", std::nullopt,
       "quor tray: could not register \"CmdOrCtrl+Shift+N\" with the desktop: no desktop portal on the session bus;" +
           fallback},
      {"a portal without global shortcuts", FakePortal::Options{.global_shortcuts = false},
       "quor tray: could not register \"CmdOrCtrl+Shift+N\" with the desktop: the desktop portal offers no global "
       "shortcuts;" +
           fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakePortal> portal;
    if (c.portal) {
      portal.emplace(*c.portal);
      ASSERT_TRUE(portal->owns_name());
    }
    auto& quor = launch();
    EXPECT_TRUE(quor.wait_stderr("quor tray: could not register", 60s)) << quor.stderr_text();
    EXPECT_EQ(shortcut_lines(quor), std::vector<std::string>{c.line});
    ASSERT_TRUE(xdotool("key ctrl+shift+n"));
    EXPECT_TRUE(wait_dashboard_visible(true));
    ASSERT_TRUE(xdotool("key ctrl+shift+n"));
    EXPECT_TRUE(wait_dashboard_visible(false));
    processes_.clear();
  }
}

TEST_F(PortalEndToEnd, ASessionTheDesktopClosesIsBoundOnceMoreAndThenSaidSo) {
  FakePortal portal({});
  ASSERT_TRUE(portal.owns_name());
  auto& quor = launch();
  ASSERT_TRUE(wait_bound(portal)) << quor.stderr_text();

  portal.close_session();
  ASSERT_TRUE(wait_bound(portal, 2)) << quor.stderr_text();
  EXPECT_EQ(portal.sessions(), 2);
  EXPECT_EQ(portal.calls().back(), bind_call);
  portal.activate(1'000);
  EXPECT_TRUE(wait_dashboard_visible(true));
  EXPECT_EQ(shortcut_lines(quor), std::vector<std::string>{});

  portal.close_session();
  EXPECT_TRUE(quor.wait_stderr("quor tray: could not register", 60s));
  EXPECT_EQ(shortcut_lines(quor), std::vector<std::string>{refused + "the desktop closed the shortcut's session again"});
  EXPECT_EQ(count(portal.calls(), "CreateSession"), 2u);
  EXPECT_TRUE(quor.running());
}

TEST_F(PortalEndToEnd, ATriggerChangedOnTheDesktopIsKeptAndSaidOnce) {
  FakePortal portal({});
  ASSERT_TRUE(portal.owns_name());
  auto& quor = launch();
  ASSERT_TRUE(wait_bound(portal)) << quor.stderr_text();

  portal.change_trigger("Ctrl+Alt+K");
  portal.change_trigger("Ctrl+Alt+K");
  // Signals arrive in order: once the window shows, both changes have been read.
  portal.activate(1'000);
  ASSERT_TRUE(wait_dashboard_visible(true));
  EXPECT_EQ(shortcut_lines(quor), std::vector<std::string>{"quor tray: the desktop changed the shortcut "
                                                           "\"CmdOrCtrl+Shift+N\" to \"Ctrl+Alt+K\""});
  // Nothing bound again over the user's choice.
  EXPECT_EQ(count(portal.calls(), "BindShortcuts"), 1u);
}

}  // namespace
}  // namespace quor::e2e
