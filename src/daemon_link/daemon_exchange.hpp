// The one HTTP/1.0 exchange with the daemon behind the daemon_request command: checks,
// one request text, the whole answer read and parsed. Blocking; runs on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "daemon_link/daemon_reply.hpp"
#include "daemon_link/tcp_stream.hpp"

namespace quor::daemon_link {

template <class T = void>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view bad_path_text = "bad path";
inline constexpr std::string_view malformed_response_text = "malformed response from daemon";
// No report of the daemon comes near this; an answer past it is refused, not held in memory.
inline constexpr std::size_t max_daemon_answer_bytes = 64 * 1024 * 1024;
inline constexpr std::string_view answer_too_large_text = "the daemon's answer is larger than 64 MiB";

// Where the daemon listens and how long one exchange may wait. The command always uses the
// defaults; tests point it at their own loopback server with shorter waits. The read time-out
// bounds each read and the whole answer alike, so a daemon that drips bytes cannot hold an
// exchange longer than a silent one.
struct DaemonEndpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 6684;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(2);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(330);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(5);
};

// "GET" or "POST" exactly, and a path that begins with "/" and holds no White_Space
// character; the failure text otherwise.
Result<> check_daemon_request(std::string_view method, std::string_view path);

// The request as written to the socket, Content-Length in bytes.
std::string daemon_request_text(std::string_view method, std::string_view path,
                                const std::optional<std::string>& body);

// The reply, or "malformed response from daemon". Takes the answer's buffer over.
Result<DaemonReply> parse_daemon_response(std::string&& raw);

std::string daemon_unreachable_error(const std::error_code& error);
std::string daemon_io_error(const std::error_code& error);

// Each gives the failure, which the exchange ignores.
std::error_code set_daemon_read_timeout(const UniqueFd& socket, const DaemonEndpoint& endpoint = {});
std::error_code set_daemon_write_timeout(const UniqueFd& socket, const DaemonEndpoint& endpoint = {});

Result<DaemonReply> call_daemon(std::string_view method, std::string_view path,
                                const std::optional<std::string>& body,
                                const DaemonEndpoint& endpoint = {});

}  // namespace quor::daemon_link
