#include "quor_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace quor::e2e {
namespace {

using namespace std::chrono_literals;

int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

std::string quor_binary() {
  const char* path = std::getenv("QUOR_BINARY");
  return path ? path : "quor";
}

QuorProcess::QuorProcess(const Options& options) {
  namespace fs = std::filesystem;
  const fs::path data = options.home / ".quorvalemint";
  const fs::path run = options.home / "run";
  fs::create_directories(data);
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  // One file per launch: a second launch shares the home.
  static int launches = 0;
  stderr_path_ = options.home / ("stderr-" + std::to_string(++launches) + ".txt");

  std::vector<std::string> argv_text{quor_binary()};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());

  // Everything is prepared before fork: the test process has GLib's threads, so the child
  // may only call what is safe between fork and exec.
  std::map<std::string, std::optional<std::string>> overrides{
      {"HOME", options.home.string()},
      {"QUOR_DATA_DIR", data.string()},
      {"XDG_RUNTIME_DIR", run.string()},
      {"NO_AT_BRIDGE", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"QUOR_TRAY_HIDDEN", options.hidden ? std::optional<std::string>("1") : std::nullopt},
  };
  for (const auto& [name, value] : options.env) overrides[name] = value;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!overrides.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [name, value] : overrides)
    if (value) env_text.push_back(name + "=" + *value);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  pid_ = ::fork();
  if (pid_ == 0) {
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (err >= 0) ::close(err);
}

QuorProcess::~QuorProcess() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (!wait_exit(5s)) {
    ::kill(pid_, SIGKILL);
    wait_exit(5s);
  }
}

std::optional<int> QuorProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

bool QuorProcess::running() { return !wait_exit(0ms); }

std::string QuorProcess::stderr_text() const {
  std::ifstream in(stderr_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> QuorProcess::quor_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(stderr_text());
  for (std::string line; std::getline(in, line);)
    // Run from the build folder, the updater says that it cannot replace this program.
    if (line.starts_with("quor ") && !line.starts_with("quor updater: ")) lines.push_back(line);
  return lines;
}

bool QuorProcess::wait_stderr(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (stderr_text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

bool dashboard_visible() { return xdotool("search --onlyvisible --name '^quorvalemint$'"); }

bool wait_dashboard_visible(bool visible, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (dashboard_visible() != visible) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

}  // namespace quor::e2e
