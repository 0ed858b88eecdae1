#include "daemon_link/daemon_response.hpp"

#include <string>

#include "text/unicode_text.hpp"

namespace quor::daemon_link {
namespace {

// The next run of characters without white space at or after `pos`; empty at the end.
// `text` is valid UTF-8 here (it comes out of the lossy decoder).
std::string_view next_piece(std::string_view text, std::size_t& pos) {
  std::size_t start = text.size();
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = text::decode_utf8(text, pos);
    if (!c) pos = at + 1;  // cannot happen on decoded text; step on rather than loop
    const bool space = c && text::is_white_space(*c);
    if (start == text.size()) {
      if (!space) start = at;
    } else if (space) {
      return text.substr(start, at - start);
    }
  }
  if (start == text.size()) return {};
  return text.substr(start);
}

}  // namespace

ResponseParts split_response(std::string_view text) {
  const std::size_t at = text.find(response_head_end);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + response_head_end.size())};
}

std::optional<std::uint16_t> parse_status(std::string_view head) {
  std::size_t pos = 0;
  if (next_piece(head, pos).empty()) return std::nullopt;  // the version: present, not examined
  std::string_view code = next_piece(head, pos);
  if (code.starts_with('+')) code.remove_prefix(1);
  if (code.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char ch : code) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    // Checked on every digit, so a long run of digits cannot wrap around.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<DaemonReply> read_daemon_response(std::string&& raw) {
  // A valid answer, the usual case, is not copied to be repaired.
  if (!text::is_valid_utf8(raw)) raw = text::utf8_lossy(raw);
  const auto parts = split_response(raw);
  const auto status = parse_status(parts.head);
  if (!status) return std::nullopt;
  if (parts.body.empty()) raw.clear();
  else raw.erase(0, static_cast<std::size_t>(parts.body.data() - raw.data()));
  return DaemonReply{*status, std::move(raw)};
}

std::optional<DaemonReply> read_daemon_response(std::string_view raw) {
  return read_daemon_response(std::string(raw));
}

}  // namespace quor::daemon_link
