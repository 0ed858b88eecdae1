// Reading the daemon's raw answer: lossy UTF-8, head and body split at the first blank
// line, the status taken from the head's second piece. Nothing else of the head counts.
//
// parse_daemon_response in daemon_exchange.hpp wraps it with the failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon_link/daemon_reply.hpp"

namespace quor::daemon_link {

inline constexpr std::string_view response_head_end = "\r\n\r\n";

struct ResponseParts {
  std::string_view head;  // the whole text when there is no blank line
  std::string_view body;  // empty when there is no blank line
};

ResponseParts split_response(std::string_view text);

// The second white-space separated piece of the head as a status code: digits with an
// optional leading "+", 0 to 65535. None when the head has fewer than two pieces or the
// second is anything else.
std::optional<std::uint16_t> parse_status(std::string_view head);

// The whole answer, bytes as received; none when the status is malformed. The body is made
// from the answer's own buffer in place (an answer may be tens of megabytes).
std::optional<DaemonReply> read_daemon_response(std::string&& raw);
std::optional<DaemonReply> read_daemon_response(std::string_view raw);

}  // namespace quor::daemon_link
