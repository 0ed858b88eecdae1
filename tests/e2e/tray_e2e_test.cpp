// The real program on a private X server and session bus, with this test as the session's
// status-notifier watcher: what a panel would show and what its clicks and the shortcut do.
// GoogleTest first: X11's headers define None as a macro.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include "support/daemon_stand_ins.hpp"
#include "bus_peer.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/notifier_values.hpp"
#include "platform/gtk/tray/status_notifier_item.hpp"
#include "platform/gtk/tray/tray_host.hpp"
#include "platform/gtk/tray/watcher_registration.hpp"
#include "quor_process.hpp"
#include "support/scoped_env.hpp"

namespace quor::e2e {
namespace {

using namespace std::chrono_literals;
using platform::gtk::testing::MenuRow;
namespace tray = platform::gtk;

// The menu at start, as a panel reads it.
const std::vector<MenuRow> start_menu{
    {0, "standard", "Today \u2014 \u2026", false, true}, {0, "separator", "", true, true},
    {0, "standard", "Open dashboard", true, true},      {0, "standard", "Today report", true, true},
    {0, "standard", "Friends", true, true},             {0, "standard", "Send now", true, true},
    {0, "separator", "", true, true},                   {0, "standard", "Quit quor", true, true},
};


std::vector<MenuRow> without_ids(std::vector<MenuRow> rows) {
  for (auto& r : rows) r.id = 0;
  return rows;
}

class TrayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs an X server and a session bus (run under tests/e2e/run_headless.sh)";
    GError* raw = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    tray::ErrorPtr error(raw);
    ASSERT_TRUE(bus_) << error->message;
  }

  void start_watcher() {
    watcher_ = std::make_unique<tray::testing::FakeWatcher>(bus_.get());
    ASSERT_TRUE(tray::testing::spin_until([&] { return watcher_->owns_name(); }));
  }

  QuorProcess& launch(std::vector<std::string> args = {}, bool hidden = false) {
    processes_.push_back(std::make_unique<QuorProcess>(QuorProcess::Options{std::move(args), home_.path(), hidden}));
    return *processes_.back();
  }

  // The item's bus name once the program has registered it.
  std::string registered_item() {
    EXPECT_TRUE(tray::testing::spin_until([&] { return !watcher_->registrations().empty(); }, 20s))
        << "no registration; the program said: " << processes_.back()->stderr_text();
    return watcher_->registrations().empty() ? "" : watcher_->registrations().back();
  }

  std::vector<MenuRow> layout(const std::string& item) {
    auto reply = tray::testing::call(bus_.get(), item, tray::dbus_menu_path, tray::dbus_menu_interface, "GetLayout",
                                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? tray::testing::menu_rows(reply->get()) : std::vector<MenuRow>{};
  }

  void click(const std::string& item, const std::string& label) {
    for (const auto& row : layout(item)) {
      if (row.label != label) continue;
      auto sent = tray::testing::call(bus_.get(), item, tray::dbus_menu_path, tray::dbus_menu_interface, "Event",
                                      g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u));
      // The answer to "Quit quor" may be lost with the process.
      if (label != "Quit quor") {
        EXPECT_TRUE(sent) << (sent ? "" : sent.error());
      }
      return;
    }
    ADD_FAILURE() << "no menu item " << label;
  }

  void write_config(const std::string& json) {
    std::filesystem::create_directories(home_.path() / ".quorvalemint");
    std::ofstream(home_.path() / ".quorvalemint" / "config.json") << json;
  }

  testing::TempDir home_;
  tray::GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<tray::testing::FakeWatcher> watcher_;
  std::vector<std::unique_ptr<QuorProcess>> processes_;
};

TEST_F(TrayEndToEnd, ShowsItsIconTooltipAndMenuToTheWatcher) {
  start_watcher();
  auto& quor = launch({}, true);
  const auto item = registered_item();
  EXPECT_EQ(item, fmt::format("org.kde.StatusNotifierItem-{}-1", quor.pid()));

  std::ifstream png_file(QUOR_SOURCE_DIR "/icons/tray-icon.png", std::ios::binary);
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(png_file)), {});
  const auto icon = tray::decode_png_rgba(png);
  ASSERT_TRUE(icon) << icon.error();
  const auto expected_pixels = tray::argb32_network_order(*icon);
  ASSERT_TRUE(expected_pixels);

  auto pixmaps = tray::testing::get_property(bus_.get(), item, tray::status_notifier_item_path,
                                             tray::status_notifier_item_interface, "IconPixmap");
  ASSERT_TRUE(pixmaps) << pixmaps.error();
  ASSERT_EQ(g_variant_n_children(pixmaps->get()), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps->get(), 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n), *expected_pixels);
  g_variant_unref(bytes);

  auto tooltip = tray::testing::get_property(bus_.get(), item, tray::status_notifier_item_path,
                                             tray::status_notifier_item_interface, "ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error();
  const gchar *title = nullptr, *description = nullptr;
  g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "quorvalemint");
  EXPECT_STREQ(description, "");

  EXPECT_EQ(without_ids(layout(item)), start_menu);
  EXPECT_FALSE(dashboard_visible());
}

TEST_F(TrayEndToEnd, MenuChoicesShowTheWindowAndQuitEndsWithStatusZero) {
  start_watcher();
  auto& quor = launch({}, true);
  const auto item = registered_item();
  ASSERT_FALSE(dashboard_visible());

  click(item, "Today \u2014 \u2026");  // disabled: nothing
  // The program answers in order: once the next call is answered, the click was handled.
  layout(item);
  tray::testing::spin_for(300ms);
  EXPECT_FALSE(dashboard_visible());

  click(item, "Today report");
  EXPECT_TRUE(wait_dashboard_visible(true));
  click(item, "Send now");
  layout(item);
  tray::testing::spin_for(300ms);
  EXPECT_TRUE(dashboard_visible());
  EXPECT_TRUE(quor.running());

  click(item, "Quit quor");
  EXPECT_EQ(quor.wait_exit(60s), 0) << quor.stderr_text();
}

TEST_F(TrayEndToEnd, QuitEndsAtOnceWhileARequestWaitsOnASilentDaemon) {
  // Reads each request and never answers: the page's request waits as long as the read time-out allows.
  testing::StandInDaemon daemon([](testing::StandInDaemon& self, int) {
    while (!self.stopping()) std::this_thread::sleep_for(20ms);
  }, 6684);
  ASSERT_TRUE(daemon.listening()) << "127.0.0.1:6684 is taken (run under flock /tmp/quor-e2e.lock)";
  start_watcher();
  auto& quor = launch({}, true);
  const auto item = registered_item();
  click(item, "Open dashboard");
  ASSERT_TRUE(tray::testing::spin_until([&] { return daemon.connections() > 0; }, 30s)) << "the page never asked the daemon";
  tray::testing::spin_for(200ms);

  const auto asked = std::chrono::steady_clock::now();
  click(item, "Quit quor");
  // Far inside the read time-out (minutes) the request would otherwise wait for.
  EXPECT_EQ(quor.wait_exit(60s), 0) << quor.stderr_text();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  std::printf("quit with a request in flight ended the process in %lld ms\n", static_cast<long long>(took.count()));
}

TEST_F(TrayEndToEnd, TheShortcutTogglesTheWindowAlsoWithNumLockOn) {
  start_watcher();
  auto& quor = launch({}, true);
  registered_item();
  ASSERT_FALSE(dashboard_visible());

  for (bool num_lock : {false, true}) {
    SCOPED_TRACE(num_lock ? "Num Lock on" : "Num Lock off");
    if (num_lock) {
      ASSERT_TRUE(xdotool("key Num_Lock"));
    }
    ASSERT_TRUE(xdotool("key ctrl+shift+n"));
    EXPECT_TRUE(wait_dashboard_visible(true));
    // Shown windows take the focus, so the next press hides it.
    ASSERT_TRUE(xdotool("key ctrl+shift+n"));
    EXPECT_TRUE(wait_dashboard_visible(false));
    if (num_lock) {
      ASSERT_TRUE(xdotool("key Num_Lock"));
    }
  }
  EXPECT_TRUE(quor.running());
  EXPECT_TRUE(quor.quor_lines().empty()) << quor.stderr_text();
}

TEST_F(TrayEndToEnd, AShortcutHeldByAnotherProgramIsReportedAndTheRestWorks) {
  // This test process is the other program.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_n), ControlMask | ShiftMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  start_watcher();
  auto& quor = launch({}, true);
  const auto item = registered_item();
  EXPECT_TRUE(quor.wait_stderr("quor tray: could not register", 60s));
  EXPECT_EQ(quor.quor_lines(), std::vector<std::string>{"quor tray: could not register \"CmdOrCtrl+Shift+N\" "
                                                        "(already taken?): another program holds Ctrl+Shift+N"});
  click(item, "Open dashboard");
  EXPECT_TRUE(wait_dashboard_visible(true));
  click(item, "Quit quor");
  EXPECT_EQ(quor.wait_exit(60s), 0);
  XCloseDisplay(other);
}

TEST_F(TrayEndToEnd, AnUnparsableShortcutIsReportedAndTheTrayStillComesUp) {
  write_config(R"({"tray_shortcut": "Ctrl+Shift+Foo"})");
  start_watcher();
  auto& quor = launch({}, true);
  const auto item = registered_item();
  EXPECT_TRUE(quor.wait_stderr("quor tray: cannot parse", 60s));
  EXPECT_EQ(quor.quor_lines(), std::vector<std::string>{"quor tray: cannot parse tray_shortcut \"Ctrl+Shift+Foo\": "
                                                        "\"Foo\" is not a modifier or key"});
  EXPECT_EQ(without_ids(layout(item)), start_menu);
  // No grab was made.
  ASSERT_TRUE(xdotool("key ctrl+shift+n"));
  tray::testing::spin_for(500ms);
  EXPECT_FALSE(dashboard_visible());
}

TEST_F(TrayEndToEnd, AConfigThatIsNotASmallFileLeavesTheTrayAndTheShortcutWorking) {
  namespace fs = std::filesystem;
  const fs::path config = home_.path() / ".quorvalemint" / "config.json";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }},
      {"/dev/zero", [&] { fs::create_symlink("/dev/zero", config); }},
      {"200 MB", [&] {
         write_config(R"({"tray_shortcut": "Alt+F9"})");
         fs::resize_file(config, 200'000'000);
       }},
  };
  start_watcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(config.parent_path());
    fs::remove(config);
    c.make();
    const auto before = watcher_->registrations().size();
    auto& quor = launch({}, true);
    ASSERT_TRUE(tray::testing::spin_until([&] { return watcher_->registrations().size() > before; }, 20s))
        << "no registration; the program said: " << quor.stderr_text();
    const auto item = watcher_->registrations().back();
    EXPECT_EQ(without_ids(layout(item)), start_menu);
    // Setup read the file for the shortcut and fell back to the default.
    ASSERT_TRUE(xdotool("key ctrl+shift+n"));
    EXPECT_TRUE(wait_dashboard_visible(true));
    click(item, "Quit quor");
    EXPECT_EQ(quor.wait_exit(60s), 0) << quor.stderr_text();
    EXPECT_TRUE(wait_dashboard_visible(false));
  }
}

TEST_F(TrayEndToEnd, WithoutAWatcherItSaysSoOnceAndRunsOn) {
  auto& quor = launch({}, true);
  EXPECT_TRUE(quor.wait_stderr(tray::no_host_message, 60s));
  tray::testing::spin_for(500ms);
  EXPECT_EQ(quor.quor_lines(), std::vector<std::string>{tray::no_host_message});
  EXPECT_TRUE(quor.running());
  ASSERT_TRUE(xdotool("key ctrl+shift+n"));
  EXPECT_TRUE(wait_dashboard_visible(true));
}

TEST_F(TrayEndToEnd, WithoutASessionBusItSaysSoAndTheShortcutStillWorks) {
  processes_.push_back(std::make_unique<QuorProcess>(QuorProcess::Options{
      {}, home_.path(), true, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()}}}));
  auto& quor = *processes_.back();
  EXPECT_TRUE(quor.wait_stderr("quor tray: no session bus", 60s)) << quor.stderr_text();
  const auto lines = quor.quor_lines();
  ASSERT_EQ(lines.size(), 1u) << quor.stderr_text();
  EXPECT_TRUE(lines[0].ends_with("; the menu is not shown")) << lines[0];
  ASSERT_TRUE(xdotool("key ctrl+shift+n"));
  EXPECT_TRUE(wait_dashboard_visible(true));
  EXPECT_TRUE(quor.running());
}

TEST_F(TrayEndToEnd, ASecondLaunchWithAJoinLinkEndsAndShowsTheFirstWindow) {
  start_watcher();
  auto& first = launch({}, true);
  registered_item();
  ASSERT_FALSE(dashboard_visible());

  auto& second = launch({"quor://join/abc"});
  EXPECT_EQ(second.wait_exit(60s), 0) << second.stderr_text();
  EXPECT_TRUE(wait_dashboard_visible(true));
  EXPECT_TRUE(first.running());
  // Only the first registered an icon.
  EXPECT_EQ(watcher_->registrations().size(), 1u);
}

}  // namespace
}  // namespace quor::e2e
