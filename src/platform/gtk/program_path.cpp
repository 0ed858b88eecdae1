#include "platform/gtk/program_path.hpp"

#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace quor::platform::gtk {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> resolve_program_path(std::string_view argv0, const fs::path& cwd,
                                             std::string_view search_path) {
  if (argv0.empty()) return std::nullopt;
  if (argv0.find('/') != std::string_view::npos) {
    const fs::path p(argv0);
    return (p.is_absolute() ? p : cwd / p).lexically_normal();
  }
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    // An empty entry of the search path means the current directory.
    const fs::path base = dir.empty() ? cwd : fs::path(dir).is_absolute() ? fs::path(dir) : cwd / dir;
    if (const fs::path candidate = base / argv0; is_executable_file(candidate)) return candidate.lexically_normal();
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

void close_on_exec_from(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one by one.
  std::error_code ec;
  std::vector<int> fds;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && fd >= first) fds.push_back(fd);
  }
  for (const int fd : fds)
    if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::size_t reap_inherited_children() {
  const std::string self = std::to_string(::getpid());
  std::vector<pid_t> children;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    // /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
    std::ifstream in(it->path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const std::string rest = stat.substr(close + 4);
    if (rest.substr(0, rest.find(' ')) == self) children.push_back(pid);
  }
  if (children.empty()) return 0;
  std::thread([children] {
    for (const pid_t pid : children)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }).detach();
  return children.size();
}

std::string exec_program(const fs::path& program, const std::vector<std::string>& args) {
  close_on_exec_from(3);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::strerror(errno);
}

}  // namespace quor::platform::gtk
