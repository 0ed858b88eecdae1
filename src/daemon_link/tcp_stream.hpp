// Blocking IPv4 TCP with a bounded connect and the socket's own read and write time-outs.
// Errors are the system's error codes; their message() is the text the caller reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace quor::daemon_link {

using platform::UniqueFd;

// Connects to `host` (dotted IPv4) and `port`, giving up after `timeout` with ETIMEDOUT.
std::expected<UniqueFd, std::error_code> connect_tcp(std::string_view host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout);

// SO_RCVTIMEO and SO_SNDTIMEO: each single read or write waits at most this long.
std::error_code set_receive_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout);
std::error_code set_send_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout);

// Writes every byte. A peer that has gone away is an EPIPE error, not a SIGPIPE.
std::expected<void, std::error_code> write_all(const UniqueFd& socket, std::string_view bytes);

// Reads until the peer closes its side, at most `limit` bytes (EMSGSIZE past them) and until
// `deadline` (EAGAIN then, as the socket's own read time-out words it), however the bytes come.
std::expected<std::string, std::error_code> read_to_end(const UniqueFd& socket, std::size_t limit,
                                                        std::chrono::steady_clock::time_point deadline);

}  // namespace quor::daemon_link
