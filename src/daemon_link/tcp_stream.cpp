/*
 * Opens IPv4 TCP connections with a connect bounded by a deadline, then hands back a blocking
 * socket whose later reads and writes are bounded by the socket's own time-outs or by
 * read_to_end's deadline. connect_tcp starts the socket non-blocking so that poll can wait for the
 * connect, then clears O_NONBLOCK before returning. A caller then sets time-outs, sends with
 * write_all and collects the reply with read_to_end. Each failure comes back as a std::error_code
 * in the system category, built from errno or a fixed errno value.
 */
#include "daemon_link/tcp_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

namespace quor::daemon_link {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno as it is now, so it must run straight after the failing call, before anything else
// can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Clears only O_NONBLOCK and keeps the other status flags. Once it is cleared, send and recv
// block, bounded only by SO_RCVTIMEO and SO_SNDTIMEO.
std::error_code set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return last_error();
  return {};
}

// Waits for the non-blocking connect to finish, until the deadline.
std::error_code await_connected(int fd, Clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps a remaining 0.4 ms as 1 ms. Truncating it would give 0 and end the wait
    // with ETIMEDOUT before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {ETIMEDOUT, std::system_category()};
    pollfd pfd{fd, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (ready == 0) continue;  // the deadline check above ends the wait
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the connect. Zero gives an empty error_code, which means
    // connected; otherwise it holds a code such as ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return last_error();
    return {error, std::system_category()};
  }
}

std::error_code set_timeout(const UniqueFd& socket, int option, std::chrono::milliseconds timeout) {
  // Splits the duration for timeval: 2500 ms gives tv_sec 2 and tv_usec 500000. A zero timeval
  // means no time-out at all for these socket options.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds.count());
  tv.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(timeout - seconds).count());
  if (::setsockopt(socket.get(), SOL_SOCKET, option, &tv, sizeof tv) < 0) return last_error();
  return {};
}

}  // namespace

std::expected<UniqueFd, std::error_code> connect_tcp(std::string_view host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout) {
  // The deadline is fixed first, so the address check and the connect wait share one budget.
  const auto deadline = Clock::now() + timeout;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton needs a NUL-terminated string, hence the copy. It accepts only dotted IPv4, so a
  // name such as "localhost" fails with EINVAL.
  if (::inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1)
    return std::unexpected(std::error_code(EINVAL, std::system_category()));

  // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking. SOCK_CLOEXEC closes the
  // descriptor in any program the process later execs.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return std::unexpected(last_error());
  // A connect that succeeds at once skips the wait.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
    if (const auto error = await_connected(socket.get(), deadline)) return std::unexpected(error);
  }
  if (const auto error = set_blocking(socket.get())) return std::unexpected(error);
  return socket;
}

std::error_code set_receive_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_RCVTIMEO, timeout);
}

std::error_code set_send_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_SNDTIMEO, timeout);
}

// send may take fewer bytes than offered, so the sent prefix is dropped and the rest is sent
// again. Once the send time-out has passed, a stalled write fails with the system's EAGAIN or
// EWOULDBLOCK.
std::expected<void, std::error_code> write_all(const UniqueFd& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::string, std::error_code> read_to_end(const UniqueFd& socket, std::size_t limit,
                                                        Clock::time_point deadline) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // EAGAIN is used so that a missed deadline reads the same as an expired SO_RCVTIMEO.
    if (left.count() <= 0) return std::unexpected(std::error_code(EAGAIN, std::system_category()));
    pollfd pfd{socket.get(), POLLIN, 0};
    // poll takes an int of milliseconds, so a far deadline is clamped to INT_MAX and the loop
    // polls again.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    // An EINTR falls through to the continue below, which rechecks the deadline and polls again.
    if (ready < 0 && errno != EINTR) return std::unexpected(last_error());
    if (ready <= 0) continue;  // the deadline check above ends the wait
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    // A zero-byte read is the peer's orderly close. Everything gathered so far is returned, which
    // may be empty.
    if (got == 0) return data;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    const auto size = static_cast<std::size_t>(got);
    // Written as a subtraction so that it cannot overflow; data.size() never exceeds limit. With
    // limit 100, 90 bytes held and 20 arriving, 20 > 10 gives EMSGSIZE.
    if (size > limit - data.size()) return std::unexpected(std::error_code(EMSGSIZE, std::system_category()));
    // Grown by hand so that the buffer never holds more than the limit.
    if (data.size() + size > data.capacity())
      data.reserve(std::min(limit, std::max(2 * data.capacity(), data.size() + size)));
    data.append(buffer, size);
  }
}

}  // namespace quor::daemon_link
