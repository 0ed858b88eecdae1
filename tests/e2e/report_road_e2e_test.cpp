// The whole road of today's report in the real program: the sample daemon on 127.0.0.1:6684,
// the page painting today's report, the tray's tooltip and menu header carrying today's summary
// (read over the bus as a panel reads them), and the tray's "Send now" reaching the page and,
// through it, the daemon.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "bus_peer.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/notifier_values.hpp"
#include "platform/gtk/tray/status_notifier_item.hpp"
#include "quor_process.hpp"
#include "support/scoped_env.hpp"

extern char** environ;

namespace quor::e2e {
namespace {

using namespace std::chrono_literals;
namespace tray = platform::gtk;

const std::string header_prefix = "Today \u2014 ";
const std::string tooltip_prefix = "quorvalemint \u2014 today: ";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample daemon's command-line form, writing the token into the data directory and one
// line per request into a file.
class SampleDaemon {
 public:
  SampleDaemon(const std::filesystem::path& data_dir, const std::filesystem::path& log) : log_(log) {
    const std::string script = QUOR_SOURCE_DIR "/tools/sample-daemon/sample-daemon.js";
    std::vector<std::string> args{"node", script, "--port", "6684", "--data-dir", data_dir.string(), "--log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SampleDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  SampleDaemon(const SampleDaemon&) = delete;
  SampleDaemon& operator=(const SampleDaemon&) = delete;

  bool started() const { return pid_ > 0; }
  std::string log() const { return read_file(log_); }
  bool saw(const std::string& line) const { return ("\n" + log()).find("\n" + line + "\n") != std::string::npos; }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

class ReportRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs an X server and a session bus (run under tests/e2e/run_headless.sh)";
    GError* raw = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    tray::ErrorPtr error(raw);
    ASSERT_TRUE(bus_) << error->message;
    watcher_ = std::make_unique<tray::testing::FakeWatcher>(bus_.get());
    ASSERT_TRUE(tray::testing::spin_until([&] { return watcher_->owns_name(); }));
  }

  std::vector<tray::testing::MenuRow> layout(const std::string& item) {
    auto reply = tray::testing::call(bus_.get(), item, tray::dbus_menu_path, tray::dbus_menu_interface, "GetLayout",
                                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return reply ? tray::testing::menu_rows(reply->get()) : std::vector<tray::testing::MenuRow>{};
  }

  std::string tooltip(const std::string& item) {
    auto value = tray::testing::get_property(bus_.get(), item, tray::status_notifier_item_path,
                                             tray::status_notifier_item_interface, "ToolTip");
    if (!value) return "";
    const gchar *title = nullptr, *description = nullptr;
    g_variant_get(value->get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &description);
    return std::string(title ? title : "") + "\n" + (description ? description : "");
  }

  testing::TempDir home_;
  tray::GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<tray::testing::FakeWatcher> watcher_;
};

TEST_F(ReportRoad, TodaysReportReachesTheTrayAndSendNowReachesTheDaemon) {
  SampleDaemon daemon(home_.path() / ".quorvalemint", home_.path() / "daemon.log");
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(tray::testing::spin_until([&] { return daemon.log().find("listening") != std::string::npos; }, 20s))
      << daemon.log();

  QuorProcess quor(QuorProcess::Options{{}, home_.path(), false, {{"QUOR_BENCH_TIMING", "1"}}});
  ASSERT_TRUE(tray::testing::spin_until([&] { return !watcher_->registrations().empty(); }, 30s))
      << quor.stderr_text();
  const std::string item = watcher_->registrations().back();

  // The page painted today's report; its totals became the tray's header and tooltip.
  EXPECT_TRUE(quor.wait_stderr("report-painted-epoch-ms", 45s)) << quor.stderr_text();
  EXPECT_TRUE(daemon.saw("GET /view?range=day")) << daemon.log();
  std::string header;
  ASSERT_TRUE(tray::testing::spin_until(
      [&] {
        const auto rows = layout(item);
        header = rows.empty() ? "" : rows.front().label;
        return header.starts_with(header_prefix) && header != header_prefix + "\u2026";
      },
      45s))
      << "header: " << header << "\n" << quor.stderr_text();
  const std::string summary = header.substr(header_prefix.size());
  EXPECT_TRUE(std::regex_match(summary, std::regex("\\d+ commits? \xC2\xB7 \\d+(m|h\\d\\d) \xC2\xB7 \\d+ sessions?")))
      << summary;
  // The résumé's lede follows the summary on its own line once the model has written it.
  std::string tip;
  EXPECT_TRUE(tray::testing::spin_until(
      [&] {
        tip = tooltip(item);
        const auto at = tip.find(tooltip_prefix + summary + "\n");
        return at != std::string::npos && tip.size() > at + tooltip_prefix.size() + summary.size() + 1;
      },
      30s))
      << tip;
  const auto rows = layout(item);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows[1].label.starts_with("Next report 18:00 \u2192 discord")) << "the schedule line: " << rows[1].label;

  // "Send now" from the tray: the window shows the today panel, and the page delivers.
  EXPECT_FALSE(daemon.saw("POST /deliver/today"));
  for (const auto& row : layout(item)) {
    if (row.label != "Send now") continue;
    auto sent = tray::testing::call(bus_.get(), item, tray::dbus_menu_path, tray::dbus_menu_interface, "Event",
                                    g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(sent) << sent.error();
  }
  EXPECT_TRUE(wait_dashboard_visible(true));
  EXPECT_TRUE(tray::testing::spin_until([&] { return daemon.saw("POST /deliver/today"); }, 20s)) << daemon.log();
  EXPECT_TRUE(quor.running());
}

}  // namespace
}  // namespace quor::e2e
