/*
 * Performs one daemon exchange in a fixed order: validate, connect, set time-outs, write the whole
 * request, read up to 64 MiB against a deadline, then parse. Every failing step becomes the text
 * the page is rejected with. The helpers are exposed separately, so each step can be exercised on
 * its own.
 */
#include "daemon_link/daemon_exchange.hpp"

#include <fmt/format.h>

#include "daemon_link/daemon_response.hpp"
#include "text/unicode_text.hpp"

namespace quor::daemon_link {
namespace {

// Scans by code point so that multi-byte White_Space counts too. An undecodable byte is stepped
// over one byte at a time.
bool holds_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const auto c = text::decode_utf8(s, pos);
    // Invalid bytes cannot reach here from the page (its texts are JSON strings); they are
    // not white space either way.
    if (!c) pos = at + 1;
    else if (text::is_white_space(*c)) return true;
  }
  return false;
}

}  // namespace

Result<> check_daemon_request(std::string_view method, std::string_view path) {
  // Case matters here: "get" fails with "method get not allowed".
  if (method != "GET" && method != "POST") return std::unexpected(fmt::format("method {} not allowed", method));
  // "/a b" and "reports" both give bad path, while "/" alone passes.
  if (!path.starts_with('/') || holds_white_space(path)) return std::unexpected(std::string(bad_path_text));
  return {};
}

std::string daemon_request_text(std::string_view method, std::string_view path,
                                const std::optional<std::string>& body) {
  // With no body the request carries Content-Length: 0 and nothing after the blank line. A body of
  // {"a":1} gives Content-Length: 7.
  const std::string_view content = body ? std::string_view(*body) : std::string_view();
  return fmt::format(
      "{} {} HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      method, path, content.size(), content);
}

Result<DaemonReply> parse_daemon_response(std::string&& raw) {
  if (auto reply = read_daemon_response(std::move(raw))) return std::move(*reply);
  return std::unexpected(std::string(malformed_response_text));
}

std::string daemon_unreachable_error(const std::error_code& error) {
  return fmt::format("daemon unreachable: {}", error.message());
}

std::string daemon_io_error(const std::error_code& error) { return error.message(); }

std::error_code set_daemon_read_timeout(const UniqueFd& socket, const DaemonEndpoint& endpoint) {
  return set_receive_timeout(socket, endpoint.read_timeout);
}

std::error_code set_daemon_write_timeout(const UniqueFd& socket, const DaemonEndpoint& endpoint) {
  return set_send_timeout(socket, endpoint.write_timeout);
}

Result<DaemonReply> call_daemon(std::string_view method, std::string_view path,
                                const std::optional<std::string>& body, const DaemonEndpoint& endpoint) {
  if (auto checked = check_daemon_request(method, path); !checked) return std::unexpected(checked.error());

  // The clock starts before connecting, so the whole-answer deadline also counts connect and write
  // time. With the defaults, a 2 s connect leaves 328 s for reading.
  const auto started = std::chrono::steady_clock::now();
  auto socket = connect_tcp(endpoint.host, endpoint.port, endpoint.connect_timeout);
  if (!socket) return std::unexpected(daemon_unreachable_error(socket.error()));
  // Without them the exchange still works, only unbounded.
  (void)set_daemon_read_timeout(*socket, endpoint);
  (void)set_daemon_write_timeout(*socket, endpoint);

  if (auto written = write_all(*socket, daemon_request_text(method, path, body)); !written)
    return std::unexpected(daemon_io_error(written.error()));
  auto raw = read_to_end(*socket, max_daemon_answer_bytes, started + endpoint.read_timeout);
  // message_size signals the 64 MiB cap from read_to_end, and it is reported with its own text
  // instead of the system's message.
  if (!raw && raw.error() == std::errc::message_size) return std::unexpected(std::string(answer_too_large_text));
  if (!raw) return std::unexpected(daemon_io_error(raw.error()));
  return parse_daemon_response(std::move(*raw));
}

}  // namespace quor::daemon_link
