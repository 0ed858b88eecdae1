/*
 * Checks an address and then starts the platform opener with the address as one argv entry, with
 * no shell. The opener is left to a background reaper rather than waited for.
 */
#include "commands/open_external.hpp"

#include "daemon_link/child_process.hpp"
#include "text/unicode_text.hpp"

namespace quor::commands {
namespace {

// Refuses space and everything below it, DEL and the C1 controls, plus whatever
// text::is_white_space accepts.
bool refused_character(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || text::is_white_space(c);
}

}  // namespace

std::expected<void, std::string> check_external_url(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::unexpected(std::string(only_http_text));
  std::size_t pos = 0;
  while (pos < url.size()) {
    const auto c = text::decode_utf8(url, pos);
    // Bytes that are not UTF-8 cannot come from the page; refuse them rather than pass them on.
    if (!c || refused_character(*c)) return std::unexpected(std::string(url_refused_text));
  }
  return {};
}

std::expected<void, std::string> open_external(std::string_view url) {
  if (auto checked = check_external_url(url); !checked) return checked;
  auto opener = daemon_link::spawn_inheriting({platform_opener, std::string(url)});
  if (!opener) return std::unexpected(opener.error().message());
  std::move(*opener).reap_in_background();
  return {};
}

}  // namespace quor::commands
