// The whole application assembled as the program does it, on the desktop backend in this
// process: its loop runs on a thread of its own, the test plays the panel on the session
// bus and reads the real page. Covers what only shows inside: the order of the events a
// menu choice sends, the summary the page would send, the link that launched the program
// and a second launch's link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "bus_peer.hpp"
#include "commands/dispatch_command.hpp"
#include "embedded/app_context.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/status_notifier_item.hpp"
#include "quor_process.hpp"
#include "shell/managed_state.hpp"
#include "shell/setup.hpp"
#include "shell/tray_menu.hpp"
#include "shell/window_control.hpp"
#include "support/daemon_stand_ins.hpp"
#include "support/scoped_env.hpp"

namespace quor::e2e {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::gtk::testing::MenuRow;
namespace tray = platform::gtk;

constexpr const char* launch_link = "quor://join/first-invite";

struct Seen {
  std::mutex mutex;
  std::vector<Json> pending_join_answers;
};

// One application for the whole suite: a process gets one GTK.
class DesktopApp : public ::testing::Environment {
 public:
  // The daemon on its own port, with a read time-out short enough for the hostile stand-ins.
  static const commands::CommandOptions& options() {
    static const commands::CommandOptions shortened = [] {
      commands::CommandOptions o;
      o.daemon.read_timeout = 3s;
      return o;
    }();
    return shortened;
  }

  static inline platform::App* app = nullptr;
  static inline Seen* seen = nullptr;
  static inline const std::filesystem::path* home = nullptr;

  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    home = &home_.path();
    std::filesystem::create_directories(home_.path() / "run");
    ::chmod((home_.path() / "run").c_str(), 0700);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("QUOR_DATA_DIR", (home_.path() / ".quorvalemint").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_.path() / "run").c_str(), 1);
    ::setenv("QUOR_TRAY_HIDDEN", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);

    static char name[] = "quor";
    // Written with capitals, as a desktop may hand it over; it arrives in its serialised form.
    static char link[] = "QUOR://join/first-invite";
    static char* argv[] = {name, link, nullptr};
    app_ = platform::gtk::create_app(2, argv);
    app = app_.get();
    seen = &seen_;

    // As app_main assembles it, with the page's take_pending_join answers recorded.
    app_->add_plugin(platform::SingleInstancePlugin{shell::on_second_instance});
    app_->add_plugin(platform::DeepLinkPlugin{});
    app_->add_plugin(platform::UpdaterPlugin{});
    app_->manage_state(std::make_shared<shell::PendingJoin>());
    app_->manage_state(std::make_shared<shell::UpdateReady>());
    app_->set_invoke_handler([](platform::App& a, platform::Invoke& call) {
      if (call.command == "take_pending_join") {
        call.responder = platform::Responder([original = call.responder](platform::Result<Json> answer) {
          {
            std::scoped_lock lock(seen->mutex);
            seen->pending_join_answers.push_back(answer ? *answer : Json("error: " + answer.error()));
          }
          original.answer(std::move(answer));
        });
      }
      return commands::dispatch_command_with(a, call, options());
    });
    std::promise<void> set_up;
    auto ready = set_up.get_future();
    app_->set_setup_hook([&set_up](platform::App& a) {
      auto result = shell::setup_app(a);
      set_up.set_value();
      return result;
    });
    app_->add_window_event_handler(shell::on_main_window_event);
    loop_ = std::thread([this] {
      (void)app_->run_app_loop(embedded::build_app_context(embedded::embedded_asset_set()));
    });
    ASSERT_EQ(ready.wait_for(60s), std::future_status::ready);
  }

  void TearDown() override {
    if (!app_) return;
    (void)app_->request_exit(0);
    loop_.join();
    app_.reset();
  }

 private:
  testing::TempDir home_;
  std::unique_ptr<platform::App> app_;
  Seen seen_;
  std::thread loop_;
};

class ShellOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DesktopApp::app) GTEST_SKIP() << "needs an X server and a session bus (run under tests/e2e/run_headless.sh)";
    // This thread's bus traffic runs on a context of its own; the application's loop owns
    // the default one.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    peer_ = tray::testing::connect_to_bus(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(peer_);
    watcher_ = std::make_unique<tray::testing::FakeWatcher>(peer_.get());
    ASSERT_TRUE(tray::testing::spin_until([&] { return !watcher_->registrations().empty(); }, 20s));
    item_ = watcher_->registrations().back();
    wait_for_page();
  }

  void TearDown() override {
    watcher_.reset();
    peer_.reset();
    if (context_) {
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    }
  }

  platform::App& app() { return *DesktopApp::app; }

  Json page(const std::string& body) {
    auto value = platform::gtk::run_page_function(app(), "main", body);
    EXPECT_TRUE(value) << (value ? "" : value.error());
    return value.value_or(Json());
  }

  // The page has started and listens for what the shell sends it, recording it in order.
  void wait_for_page() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      auto ready = platform::gtk::run_page_function(app(), "main", "return document.readyState === 'complete' && !!window.quorBridge;");
      if (ready && *ready == true) break;
      std::this_thread::sleep_for(50ms);
    }
    page(R"(
      if (!window.__shellEvents) {
        window.__shellEvents = [];
        for (const name of ['quor:panel', 'quor:send-now', 'quor:join'])
          await window.quorBridge.listen(name, (e) => window.__shellEvents.push([name, e && e.payload]));
      }
      window.__shellEvents.length = 0;
      return true;)");
  }

  // Polls the page until the expression holds.
  bool page_until(const std::string& expression, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      if (page("return !!(" + expression + ");") == Json(true)) return true;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  Json page_events(std::size_t at_least) {
    Json events;
    const auto end = std::chrono::steady_clock::now() + 10s;
    do {
      events = page("return window.__shellEvents;");
      if (events.is_array() && events.size() >= at_least) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return events;
  }

  std::vector<MenuRow> layout(std::uint32_t* revision = nullptr) {
    auto reply = tray::testing::call(peer_.get(), item_, tray::dbus_menu_path, tray::dbus_menu_interface, "GetLayout",
                                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? tray::testing::menu_rows(reply->get(), revision) : std::vector<MenuRow>{};
  }

  void click(const std::string& label) {
    for (const auto& row : layout()) {
      if (row.label != label) continue;
      auto sent = tray::testing::call(peer_.get(), item_, tray::dbus_menu_path, tray::dbus_menu_interface, "Event",
                                      g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u));
      EXPECT_TRUE(sent) << (sent ? "" : sent.error());
      return;
    }
    ADD_FAILURE() << "no menu item " << label;
  }

  GMainContext* context_ = nullptr;
  tray::GObjectPtr<GDBusConnection> peer_;
  std::unique_ptr<tray::testing::FakeWatcher> watcher_;
  std::string item_;
};

TEST_F(ShellOnDesktop, TheLaunchLinkWaitsInPendingJoinForThePage) {
  // The page asks once at its start; the link that launched the program is its answer.
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    {
      std::scoped_lock lock(DesktopApp::seen->mutex);
      if (!DesktopApp::seen->pending_join_answers.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the page never asked";
    std::this_thread::sleep_for(50ms);
  }
  std::scoped_lock lock(DesktopApp::seen->mutex);
  EXPECT_EQ(DesktopApp::seen->pending_join_answers.front(), Json(launch_link));
}

TEST_F(ShellOnDesktop, SendNowShowsTheDayPanelBeforeItAsksToSend) {
  click("Send now");
  const auto events = page_events(2);
  EXPECT_EQ(events, Json::parse(R"([["quor:panel", "today"], ["quor:send-now", null]])")) << events.dump();
  EXPECT_EQ(platform::gtk::window_is_mapped(app(), "main").value_or(false), true);

  page("window.__shellEvents.length = 0; return true;");
  click("Friends");
  EXPECT_EQ(page_events(1), Json::parse(R"([["quor:panel", "friends"]])"));
}

TEST_F(ShellOnDesktop, TheSummaryReplacesMenuAndTooltip) {
  tray::testing::SignalLog updates(peer_.get(), tray::dbus_menu_interface, "LayoutUpdated", tray::dbus_menu_path);
  std::uint32_t before = 0;
  layout(&before);

  // From another thread, as the page's command arrives.
  ASSERT_TRUE(shell::set_tray_summary(app(), " 2h 5m", std::string(" \n Shipped the parser\t\n"),
                                      std::string("   next report at 18:00 ")));
  ASSERT_TRUE(tray::testing::spin_until([&] { return !updates.received().empty(); }));

  std::uint32_t after = 0;
  const auto rows = layout(&after);
  EXPECT_GT(after, before);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].label, "Today \u2014  2h 5m");
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_EQ(rows[1].label, "next report at 18:00");
  EXPECT_FALSE(rows[1].enabled);
  EXPECT_EQ(rows[2].type, "separator");
  EXPECT_EQ(rows[8].label, "Quit quor");

  auto tooltip = tray::testing::get_property(peer_.get(), item_, tray::status_notifier_item_path,
                                             tray::status_notifier_item_interface, "ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error();
  const gchar *title = nullptr, *description = nullptr;
  g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "quorvalemint \u2014 today:  2h 5m");
  EXPECT_STREQ(description, "Shipped the parser");

  // A summary without lede or next line goes back to eight entries and one line.
  ASSERT_TRUE(shell::set_tray_summary(app(), "3h", std::nullopt, std::string(" \t ")));
  ASSERT_TRUE(tray::testing::spin_until([&] { return updates.received().size() >= 2; }));
  EXPECT_EQ(layout().size(), 8u);
  tooltip = tray::testing::get_property(peer_.get(), item_, tray::status_notifier_item_path,
                                        tray::status_notifier_item_interface, "ToolTip");
  ASSERT_TRUE(tooltip);
  g_variant_get(tooltip->get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "quorvalemint \u2014 today: 3h");
  EXPECT_STREQ(description, "");
}

TEST_F(ShellOnDesktop, ThePagesCommandCallsRoundTripThroughTheBridge) {
  const auto data = *DesktopApp::home / ".quorvalemint";
  std::filesystem::create_directories(data);
  std::ofstream(data / "config.json") << R"({"daemon_token": "e2e tok+/=", "tray_shortcut": "Alt+F7"})";

  // Compared as the page's own JSON text: the keys reach it in their order.
  EXPECT_EQ(page("return JSON.stringify(await window.quorBridge.invoke('read_daemon_token', {}));"),
            Json(R"({"configFound":true,"token":"e2e tok+/="})"));
  EXPECT_EQ(page("return await window.quorBridge.invoke('tray_shortcut', {});"), Json("Alt+F7"));

  // On the daemon's fixed port; not listening when the port is taken.
  testing::StandInDaemon daemon(
      testing::StandInDaemon::answer(
          "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"version\":\"stand-in\"}"),
      6684);
  if (daemon.listening()) {
    EXPECT_EQ(page("return JSON.stringify(await window.quorBridge.invoke('daemon_request', "
                   "{method: 'GET', path: '/status', body: null}));"),
              Json(R"({"status":200,"body":"{\"version\":\"stand-in\"}"})"));
  } else {
    ADD_FAILURE() << "127.0.0.1:6684 is taken; daemon_request was not tried";
  }

  // Names outside the eight are the bridge's not-found, capitals included.
  for (const char* name : {"no_such_command", "HIDE_WINDOW"}) {
    const auto refused = page(std::string("try { await window.quorBridge.invoke('") + name +
                              "', {}); return 'resolved'; } catch (e) { return String(e); }");
    EXPECT_EQ(refused, Json(std::string("command ") + name + " not found"));
  }
}

TEST_F(ShellOnDesktop, TheRealPageRunsUnderItsPolicyAndHearsTheWindowHide) {
  // An inline script added by hand does not run: the policy allows only app.js.
  EXPECT_EQ(page(R"(
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      return window.__inlineRan === true;)"),
            Json(false));

  page("window.__hidden = 0; await window.quorBridge.listen('quor:hidden', () => { window.__hidden += 1; }); return true;");
  shell::show_main_window(app());
  ASSERT_TRUE(platform::gtk::send_close_request(app(), "main"));
  Json hidden;
  const auto end = std::chrono::steady_clock::now() + 10s;
  do {
    hidden = page("return window.__hidden;");
    if (hidden.is_number() && hidden.get<int>() >= 1) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(hidden, Json(1));
  EXPECT_EQ(platform::gtk::window_is_mapped(app(), "main").value_or(true), false);
}

TEST_F(ShellOnDesktop, ASecondLaunchsJoinLinkReachesThePageWhole) {
  for (const char* spelling : {"quor://join/abc", "QUOR://join/abc"}) {
    SCOPED_TRACE(spelling);
    page("window.__shellEvents.length = 0; return true;");
    QuorProcess second({{spelling}, *DesktopApp::home, true});
    EXPECT_EQ(second.wait_exit(20s), 0) << second.stderr_text();
    EXPECT_EQ(page_events(1), Json::parse(R"([["quor:join", "quor://join/abc"]])"));
    auto pending = app().lookup_state<shell::PendingJoin>();
    ASSERT_TRUE(pending);
    std::optional<std::string> parked;
    pending->with_lock([&](std::optional<std::string>& link) { parked = link; });
    EXPECT_EQ(parked, "quor://join/abc");
  }
}

TEST_F(ShellOnDesktop, AConfigThatIsNotASmallFileIsOneClearLineAndNothingWaits) {
  namespace fs = std::filesystem;
  const fs::path config = *DesktopApp::home / ".quorvalemint" / "config.json";
  fs::create_directories(config.parent_path());
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* line;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }, "cannot read config.json: not a regular file"},
      {"/dev/zero", [&] { fs::create_symlink("/dev/zero", config); }, "cannot read config.json: not a regular file"},
      {"200 MB that begin with a token",
       [&] {
         std::ofstream(config) << R"({"daemon_token": "s3cret"})";
         fs::resize_file(config, 200'000'000);
       },
       "cannot read config.json: larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config);
    c.make();
    EXPECT_EQ(page("try { await window.quorBridge.invoke('read_daemon_token', {}); return 'resolved'; } "
                   "catch (e) { return String(e); }"),
              Json(c.line));
    EXPECT_EQ(page("return await window.quorBridge.invoke('tray_shortcut', {});"), Json("CmdOrCtrl+Shift+N"));
    // The menu is served by the same loop: it still answers.
    EXPECT_EQ(layout().size(), 8u);
  }
  fs::remove(config);
}

// The largest the process has been, in bytes.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST_F(ShellOnDesktop, HostileDaemonsFailWithinTheirDeadlineAndThePageRecovers) {
  using testing::StandInDaemon;
  const auto data = *DesktopApp::home / ".quorvalemint";
  std::filesystem::create_directories(data);
  std::ofstream(data / "config.json") << R"({"daemon_token": "e2e-token"})";
  shell::show_main_window(app());

  struct Hostile {
    const char* name;
    StandInDaemon::Talk talk;
    std::vector<Json> errors;  // what may end the request first
  };
  const std::string timed_out = std::strerror(EAGAIN);
  const Hostile hostiles[] = {
      // On a loaded machine the deadline can come before the limit's 64 MiB have arrived.
      {"200 and an endless body", StandInDaemon::endless_body, {"the daemon's answer is larger than 64 MiB", timed_out}},
      {"a byte every 200 ms", StandInDaemon::drip(200ms, 30s), {timed_out}},
  };
  for (const auto& hostile : hostiles) {
    SCOPED_TRACE(hostile.name);
    StandInDaemon daemon(hostile.talk, 6684);
    ASSERT_TRUE(daemon.listening()) << "127.0.0.1:6684 is taken (run under flock /tmp/quor-e2e.lock)";
    const auto peak_before = peak_resident_bytes();
    const auto asked = std::chrono::steady_clock::now();
    const Json failure = page(
        "try { await window.quorBridge.invoke('daemon_request', {method: 'GET', path: '/status', body: null}); "
        "return 'resolved'; } catch (e) { return String(e); }");
    EXPECT_NE(std::find(hostile.errors.begin(), hostile.errors.end(), failure), hostile.errors.end()) << failure;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("%s: the request failed after %lld ms, %zu bytes sent; peak memory %zu MB, before it %zu MB\n",
                hostile.name, static_cast<long long>(took.count()), daemon.bytes_sent(),
                peak_resident_bytes() >> 20, peak_before >> 20);
    // The page's own checks meet the same daemon: it shows the daemon as down.
    EXPECT_TRUE(page_until("document.getElementById('daemon-label').textContent === 'daemon down' || "
                           "document.getElementById('gate').textContent.includes(\"isn't running\")",
                           20s));
  }

  // A good daemon again: the page connects and shows it up.
  StandInDaemon good(StandInDaemon::answer("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"version\":\"stand-in\"}"),
                     6684);
  ASSERT_TRUE(good.listening());
  shell::show_main_window(app());
  EXPECT_TRUE(page_until("document.getElementById('gate').hidden && "
                         "document.getElementById('daemon-label').textContent === 'daemon up'",
                         30s))
      << page("return document.getElementById('gate').textContent + ' / ' + "
              "document.getElementById('daemon-label').textContent;");
}

}  // namespace
}  // namespace quor::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new quor::e2e::DesktopApp);
  return RUN_ALL_TESTS();
}
