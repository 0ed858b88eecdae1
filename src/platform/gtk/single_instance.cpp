#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace quor::platform::gtk {
namespace {

namespace fs = std::filesystem;

// A launch message is a few arguments; anything larger is not one of ours.
constexpr std::size_t max_message_bytes = 1 << 20;
// How long a launch may take to hand its message over; the one that waits for the answer
// gives up after as long.
constexpr auto message_deadline = std::chrono::seconds(2);
constexpr int read_timeout_ms = 2000;
// Connections read at once; more wait in the listen queue.
constexpr std::size_t max_connections = 32;

using Clock = std::chrono::steady_clock;
constexpr char ack_byte = '1';

std::string errno_text() { return std::strerror(errno); }

bool private_directory_of_ours(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path)
    return std::unexpected(fmt::format("instance socket path too long: {}", text));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

const sockaddr* as_sockaddr(const sockaddr_un& addr) {
  return reinterpret_cast<const sockaddr*>(&addr);
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r = 0;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<UniqueFd> bind_listener(const fs::path& socket_path) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(fmt::format("cannot create the instance socket: {}", errno_text()));
  // We hold the lock, so a socket file left here belongs to an instance that has ended.
  ::unlink(socket_path.c_str());
  if (::bind(fd.get(), as_sockaddr(*addr), sizeof *addr) != 0)
    return std::unexpected(fmt::format("cannot bind the instance socket: {}", errno_text()));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(fd.get(), 8) != 0)
    return std::unexpected(fmt::format("cannot listen on the instance socket: {}", errno_text()));
  return fd;
}

// Gives true once the message has gone to the running instance.
bool hand_over(const fs::path& socket_path, const LaunchMessage& mine) {
  auto addr = socket_address(socket_path);
  if (!addr) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), as_sockaddr(*addr), sizeof *addr) != 0) return false;
  if (!peer_is_us(fd.get())) return false;
  const std::string text = Json{{"args", mine.args}, {"cwd", mine.cwd}}.dump();
  if (!write_all(fd.get(), text)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  // Sent is handed over, so no retry repeats it; the answer only lets the instance read it
  // before this process ends.
  char ack = 0;
  if (wait_readable(fd.get(), read_timeout_ms)) (void)!::recv(fd.get(), &ack, 1, 0);
  return true;
}

std::optional<LaunchMessage> parse_message(const std::string& text) {
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") ||
      !j["cwd"].is_string())
    return std::nullopt;
  LaunchMessage message;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return std::nullopt;
    message.args.push_back(a.get<std::string>());
  }
  message.cwd = j["cwd"].get<std::string>();
  return message;
}

}  // namespace

Result<fs::path> instance_directory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (private_directory_of_ours(runtime)) return fs::path(runtime);
  }
  const fs::path fallback = fs::temp_directory_path() / fmt::format("quorvalemint-{}", ::geteuid());
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", fallback.string(), errno_text()));
  // Someone else may have made it first; it must be ours and closed to others.
  if (!private_directory_of_ours(fallback))
    return std::unexpected(fmt::format("{} is not a private directory of this user", fallback.string()));
  return fallback;
}

PrimaryInstance::PrimaryInstance(UniqueFd lock, UniqueFd listener, fs::path socket_path)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

PrimaryInstance::~PrimaryInstance() { release(); }

Result<> PrimaryInstance::listen(OnLaunch on_launch) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("cannot create the instance wake pipe: {}", errno_text()));
  wake_read_.reset(pipe_fds[0]);
  wake_write_.reset(pipe_fds[1]);
  on_launch_ = std::move(on_launch);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void PrimaryInstance::release() {
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!::write(wake_write_.get(), &stop, 1);
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
  if (listener_) {
    listener_.reset();
    ::unlink(socket_path_.c_str());
  }
  lock_.reset();
}

void PrimaryInstance::serve() {
  // Every connection is read as its bytes come, each within its own deadline, so a client
  // that dawdles holds neither the thread nor the launches after it.
  struct Reading {
    UniqueFd connection;
    std::string text;
    Clock::time_point deadline;
  };
  std::vector<Reading> readings;
  for (;;) {
    const auto accepting = static_cast<short>(readings.size() < max_connections ? POLLIN : 0);
    std::vector<pollfd> fds{{listener_.get(), accepting, 0}, {wake_read_.get(), POLLIN, 0}};
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (const auto& r : readings) {
      fds.push_back({r.connection.get(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(r.deadline - now).count();
      const int left_ms = static_cast<int>(std::max<std::int64_t>(left, 0));
      timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    for (std::size_t i = 0; i < readings.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      if (read_available(readings[i].connection.get(), readings[i].text)) continue;
      finish(readings[i].connection.get(), readings[i].text);
      readings[i].connection.reset();
    }
    const auto after = Clock::now();
    std::erase_if(readings, [&](const Reading& r) { return !r.connection || r.deadline <= after; });
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    // Only launches of our own user may steer this instance.
    if (!connection || !peer_is_us(connection.get())) continue;
    readings.push_back({std::move(connection), {}, after + message_deadline});
  }
}

bool PrimaryInstance::read_available(int connection, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0) {
      text.clear();  // not a message: finish drops it
      return false;
    }
    if (n == 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_message_bytes) {
      text.clear();
      return false;
    }
  }
}

void PrimaryInstance::finish(int connection, const std::string& text) {
  auto message = parse_message(text);
  if (!message) return;
  (void)write_all(connection, std::string_view(&ack_byte, 1));
  on_launch_(std::move(*message));
}

Result<InstanceClaim> claim_single_instance(const fs::path& directory, std::string_view name,
                                            const LaunchMessage& mine, std::chrono::milliseconds patience) {
  const fs::path lock_path = directory / fmt::format("{}.lock", name);
  const fs::path socket_path = directory / fmt::format("{}.sock", name);
  if (auto addr = socket_address(socket_path); !addr) return std::unexpected(addr.error());

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));

  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The lock decides a start race: whoever holds it is the instance, until it ends.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = bind_listener(socket_path);
      if (!listener) return std::unexpected(listener.error());
      return InstanceClaim(std::make_unique<PrimaryInstance>(std::move(lock), std::move(*listener), socket_path));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text()));
    if (hand_over(socket_path, mine)) return InstanceClaim(HandedOver{});
    // The holder may still be binding its socket, or may just have ended.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("the running instance does not answer on its socket");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quor::platform::gtk
