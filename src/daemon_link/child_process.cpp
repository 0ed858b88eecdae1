/*
 * Starts children with posix_spawnp through the search path and moves each pid between its
 * possible waiters: wait, a detached reaping thread, or the ChildProcess destructor. The pid is
 * reset to -1 as it is handed on, so only one of them acts on it. run_capturing_output wires a
 * close-on-exec pipe to the child's standard output and /dev/null to its other two streams. It
 * then reads to end of file and collects the exit status.
 */
#include "daemon_link/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace quor::daemon_link {

using platform::UniqueFd;
namespace {

std::error_code error_of(int code) { return {code, std::system_category()}; }

class SpawnActions {
 public:
  // The init result is kept so that the destructor destroys only what was actually initialised.
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

std::expected<ChildProcess, std::error_code> spawn(const std::vector<std::string>& argv,
                                                   posix_spawn_file_actions_t* actions) {
  // An empty argv has no program to look up, so it fails with EINVAL before any spawn.
  if (argv.empty()) return std::unexpected(error_of(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // args points into argv's strings, so argv must stay alive until posix_spawnp returns. The cast
  // only fits the char* const* parameter.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp reports failure through its return value, not errno, so that value is what gets
  // wrapped.
  if (const int error = ::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ); error != 0)
    return std::unexpected(error_of(error));
  return ChildProcess(pid);
}

std::expected<ExitStatus, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    // Only EINTR is retried; any other failure ends the wait, for example ECHILD when the pid was
    // already reaped.
    if (::waitpid(pid, &status, 0) == pid) return ExitStatus{status};
    if (errno != EINTR) return std::unexpected(error_of(errno));
  }
}

}  // namespace

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

// The moved-from object is left at -1, so its destructor does not wait.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
  // This blocks the destroying thread until the child ends.
  if (pid_ > 0) (void)wait_for(pid_);
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  // The pid is cleared before waiting, so a second wait gives ECHILD and the destructor never
  // waits again, even when this wait fails.
  const pid_t pid = std::exchange(pid_, -1);
  if (pid <= 0) return std::unexpected(error_of(ECHILD));
  return wait_for(pid);
}

void ChildProcess::reap_in_background() && {
  const pid_t pid = std::exchange(pid_, -1);
  if (pid <= 0) return;
  try {
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is reaped when the application ends instead.
  }
}

std::expected<ChildProcess, std::error_code> spawn_inheriting(const std::vector<std::string>& argv) {
  return spawn(argv, nullptr);
}

std::expected<CapturedRun, std::error_code> run_capturing_output(const std::vector<std::string>& argv) {
  int ends[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives the child a standard
  // output copy without that flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  SpawnActions actions;
  // Any failure to build the file actions is reported as ENOMEM, whatever the underlying cause.
  if (!actions.ok()) return std::unexpected(error_of(ENOMEM));
  if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0 ||
      ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0)
    return std::unexpected(error_of(ENOMEM));

  auto child = spawn(argv, actions.get());
  if (!child) return std::unexpected(child.error());
  write_end.reset();  // so that the read below ends when the child closes its copy

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_of(errno));  // the child is still waited for by its owner
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  // Waiting comes only after end of file, so a child that closes standard output early but keeps
  // running holds this call until it exits.
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  return CapturedRun{*status, std::move(output)};
}

}  // namespace quor::daemon_link
