// Child processes started through the search path with an argument vector (never a shell).
// Every child is waited for by exactly one owner, so none is left behind as a zombie.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace quor::daemon_link {

struct ExitStatus {
  int raw = 0;  // as waitpid gives it
  bool success() const;
};

// The started child's pid; waits for it on destruction unless it was waited for or handed on.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::expected<ExitStatus, std::error_code> wait();
  // Leaves the child to a detached thread that reaps it when it ends.
  void reap_in_background() &&;

 private:
  pid_t pid_ = -1;
};

// argv[0] is the program, looked up through PATH. The child gets the application's
// standard streams and environment.
std::expected<ChildProcess, std::error_code> spawn_inheriting(const std::vector<std::string>& argv);

struct CapturedRun {
  ExitStatus status;
  std::string standard_output;
};

// Runs to its end with standard input empty, standard output captured and standard error
// discarded.
std::expected<CapturedRun, std::error_code> run_capturing_output(const std::vector<std::string>& argv);

}  // namespace quor::daemon_link
