/*
 * Tests kickstart_daemon, which runs id -u for the user id, asks launchctl to kickstart
 * gui/<uid>/dev.quorvalemint.daemon and, if that fails, runs launchctl load on the definition file
 * under HOME. The fixture puts shell-script fakes of id and launchctl on a PATH that holds only a
 * temporary bin directory. Each fake logs its name and arguments to calls.log, so the tests
 * compare both the returned error text and the exact sequence of calls. A last pair of tests fixes
 * how the definition file's path is derived from HOME alone.
 */
#include "daemon_link/launch_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace quor::daemon_link {
namespace {

using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// Fake id and launchctl on a PATH of their own; each appends its arguments to one log.
class LaunchAgentTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir bin;
  // Declared after bin, so PATH is set only once the directory exists.
  ScopedEnv path_env{"PATH", bin.path().string()};
  ScopedEnv home_env{"HOME", home.path().string()};

  std::string log_path() const { return (bin.path() / "calls.log").string(); }

  void install(const std::string& name, const std::string& body) const {
    // Each fake first logs its name and arguments as one line, then runs the given shell text.
    const auto file = bin.write(name, "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> '" + log_path() + "'\n" + body);
    ::chmod(file.c_str(), 0755);
  }
  // Each of the two launchctl runs ends with its own shell text ("exit 0", "kill -9 $$").
  void install_launchctl(const std::string& kickstart_end, const std::string& load_end) const {
    // Any launchctl subcommand other than kickstart or load exits 64.
    install("launchctl", "case \"$1\" in kickstart) " + kickstart_end + ";; load) " + load_end + ";; esac\nexit 64\n");
  }
  void install_plist() const { home.write(std::string(launch_agent_plist), "<plist/>"); }

  std::string calls() const {
    std::ifstream in(log_path());
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string plist() const { return (home.path() / launch_agent_plist).string(); }
};

TEST_F(LaunchAgentTest, Outcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> id;  // the fake id's script; none: no id on PATH
    std::optional<std::pair<std::string, std::string>> launchctl;  // none: no launchctl
    std::optional<std::string> error;  // none: success
    std::string calls;  // with {plist} for the definition file's path
  };
  const std::string kick = "launchctl kickstart -k gui/501/dev.quorvalemint.daemon\n";
  const std::string load = "launchctl load {plist}\n";
  // A successful kickstart skips the load. A kickstart that fails, by status or by signal, falls
  // back to load. Both failing gives launchctl_refused_text. A missing launchctl stops after id
  // with "launchctl failed: " and the system's text. A missing id, or id output that is not UTF-8,
  // stops with cannot_resolve_uid_text. The id output is trimmed, its exit status and stderr are
  // ignored, and empty output still runs with an empty uid in "gui//".
  const Case cases[] = {
      {"kickstart succeeds, no load", "echo 501", std::pair{"exit 0", "exit 0"}, std::nullopt, "id -u\n" + kick},
      {"kickstart fails, load succeeds", "echo 501", std::pair{"exit 3", "exit 0"}, std::nullopt,
       "id -u\n" + kick + load},
      {"kickstart killed, load succeeds", "echo 501", std::pair{"kill -9 $$", "exit 0"}, std::nullopt,
       "id -u\n" + kick + load},
      {"both fail", "echo 501", std::pair{"exit 1", "exit 5"}, std::string(launchctl_refused_text),
       "id -u\n" + kick + load},
      {"load killed", "echo 501", std::pair{"exit 1", "kill -9 $$"}, std::string(launchctl_refused_text),
       "id -u\n" + kick + load},
      {"launchctl missing", "echo 501", std::nullopt, "launchctl failed: " + std::string(std::strerror(ENOENT)),
       "id -u\n"},
      {"id missing", std::nullopt, std::pair{"exit 0", "exit 0"}, std::string(cannot_resolve_uid_text), ""},
      {"id prints no UTF-8", "printf '5\\377'", std::pair{"exit 0", "exit 0"}, std::string(cannot_resolve_uid_text),
       "id -u\n"},
      {"id trimmed, its status ignored", "printf ' \\t501\\r\\n'; echo oops >&2; exit 1", std::pair{"exit 0", "exit 0"},
       std::nullopt, "id -u\n" + kick},
      {"id prints nothing", "exit 0", std::pair{"exit 0", "exit 0"}, std::nullopt,
       "id -u\nlaunchctl kickstart -k gui//dev.quorvalemint.daemon\n"},
  };
  install_plist();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bin.path() / "id");
    std::filesystem::remove(bin.path() / "launchctl");
    // Clearing the fakes and the log before each case keeps one case's scripts or calls from
    // showing in the next.
    std::filesystem::remove(log_path());
    if (c.id) install("id", *c.id + "\n");
    if (c.launchctl) install_launchctl(c.launchctl->first, c.launchctl->second);

    const auto started = kickstart_daemon();
    if (c.error) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), *c.error);
    } else {
      EXPECT_TRUE(started) << started.error();
    }
    std::string expected = c.calls;
    // 7 is the length of "{plist}".
    if (const auto at = expected.find("{plist}"); at != std::string::npos) expected.replace(at, 7, plist());
    EXPECT_EQ(calls(), expected);
  }
}

// Without the definition file neither id nor launchctl runs, so the file check comes before
// anything else.
TEST_F(LaunchAgentTest, NothingRunsWithoutTheDefinitionFile) {
  install("id", "echo 501\n");
  install_launchctl("exit 0", "exit 0");
  const auto started = kickstart_daemon();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "not-installed: quor's always-on layer has not been set up on this Mac");
  EXPECT_EQ(calls(), "");
}

// The path is HOME/Library/LaunchAgents/dev.quorvalemint.daemon.plist. A root HOME gives an
// absolute path, and an empty, unset or non-UTF-8 HOME gives the relative one. QUOR_DATA_DIR and
// USERPROFILE are set only to show that they are ignored.
TEST_F(LaunchAgentTest, DefinitionFileComesFromHomeAlone) {
  struct Case {
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/Users/u", "/Users/u/Library/LaunchAgents/dev.quorvalemint.daemon.plist"},
      {"/", "/Library/LaunchAgents/dev.quorvalemint.daemon.plist"},
      {"", "Library/LaunchAgents/dev.quorvalemint.daemon.plist"},
      {"/Users/\xFF", "Library/LaunchAgents/dev.quorvalemint.daemon.plist"},
      {std::nullopt, "Library/LaunchAgents/dev.quorvalemint.daemon.plist"},
  };
  const ScopedEnv data("QUOR_DATA_DIR", "/elsewhere");
  const ScopedEnv profile("USERPROFILE", "/profile");
  for (const auto& c : cases) {
    const ScopedEnv h("HOME", c.home);
    EXPECT_EQ(launch_agent_plist_path().string(), c.expected);
  }
}

TEST_F(LaunchAgentTest, WithoutHomeTheFileIsLookedForInTheCurrentDirectory) {
  install("id", "echo 501\n");
  install_launchctl("exit 1", "exit 0");
  home.write(std::string(launch_agent_plist), "<plist/>");
  const auto cwd = std::filesystem::current_path();
  // Moving into home makes the relative definition path resolve to the file written just above;
  // the old directory is restored right after the call.
  std::filesystem::current_path(home.path());
  const ScopedEnv no_home("HOME", std::nullopt);
  const auto started = kickstart_daemon();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(started) << started.error();
  EXPECT_EQ(calls(), "id -u\nlaunchctl kickstart -k gui/501/dev.quorvalemint.daemon\n"
                     "launchctl load Library/LaunchAgents/dev.quorvalemint.daemon.plist\n");
}

}  // namespace
}  // namespace quor::daemon_link
