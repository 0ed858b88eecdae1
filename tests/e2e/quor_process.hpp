// The real program as a child process of the test, on the test's X server and session bus,
// with a home, data directory and runtime directory of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quor::e2e {

class QuorProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    std::filesystem::path home;  // data directory is home/.quorvalemint, runtime dir home/run
    bool hidden = false;         // QUOR_TRAY_HIDDEN=1
    std::map<std::string, std::string> env = {};  // set on top of the rest
  };

  explicit QuorProcess(const Options& options);
  ~QuorProcess();  // ends the process if it still runs
  QuorProcess(const QuorProcess&) = delete;
  QuorProcess& operator=(const QuorProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Its exit status once it has ended within the time, else none.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  // Everything it wrote to standard error so far.
  std::string stderr_text() const;
  // The program's own lines of standard error ("quor ..."), without what the toolkit may add.
  std::vector<std::string> quor_lines() const;
  // Waits until standard error holds the text.
  bool wait_stderr(const std::string& text, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_path_;
};

// The program under test, from QUOR_BINARY.
std::string quor_binary();

// Whether a mapped top-level window titled "quorvalemint" is on the screen.
bool dashboard_visible();
// Waits until dashboard_visible() equals `visible`.
bool wait_dashboard_visible(bool visible, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs xdotool with the arguments; tells whether it succeeded.
bool xdotool(const std::string& args);

}  // namespace quor::e2e
