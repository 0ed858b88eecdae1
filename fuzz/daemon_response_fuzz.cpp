// libFuzzer target for reading the daemon's raw answer: lossy decoding, the split at the
// first blank line and the status piece, checked against a plain second reading.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon_link/daemon_response.hpp"
#include "text/unicode_text.hpp"

namespace {

using namespace quor;

void check(bool condition) {
  if (!condition) std::abort();
}

// Every white-space separated piece of the head, one decoded character at a time.
std::vector<std::string> pieces(std::string_view head) {
  std::vector<std::string> out;
  std::string current;
  std::size_t pos = 0;
  while (pos < head.size()) {
    const std::size_t at = pos;
    const auto c = text::decode_utf8(head, pos);
    check(c.has_value());  // the head is decoded text
    if (text::is_white_space(*c)) {
      if (!current.empty()) out.push_back(std::exchange(current, {}));
    } else {
      current.append(head.substr(at, pos - at));
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::optional<std::uint16_t> expected_status(std::string_view head) {
  const auto all = pieces(head);
  if (all.size() < 2) return std::nullopt;
  std::string_view code = all[1];
  if (code.starts_with('+')) code.remove_prefix(1);
  if (code.empty() || code.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto significant = code.find_first_not_of('0');
  if (significant == std::string_view::npos) return 0;
  code.remove_prefix(significant);
  if (code.size() > 5) return std::nullopt;
  const unsigned long value = std::stoul(std::string(code));
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text = text::utf8_lossy(raw);
  check(text::is_valid_utf8(text));

  const auto parts = daemon_link::split_response(text);
  check(parts.head.find("\r\n\r\n") == std::string_view::npos);
  if (parts.head.size() == text.size()) {
    check(parts.body.empty());
  } else {
    check(std::string(parts.head) + "\r\n\r\n" + std::string(parts.body) == text);
  }

  const auto status = daemon_link::parse_status(parts.head);
  check(status == expected_status(parts.head));

  const auto reply = daemon_link::read_daemon_response(raw);
  check(reply.has_value() == status.has_value());
  if (reply) {
    check(reply->status == *status);
    check(reply->body == parts.body);
    // The reply must always be sendable to the page: serialising throws on bad UTF-8.
    (void)daemon_link::to_json(*reply).dump();
  }
  return 0;
}
