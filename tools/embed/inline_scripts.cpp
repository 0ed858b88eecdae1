/*
 * Finds the bodies of inline script elements in an HTML page and returns them as views into the
 * given text, so the text must outlive the result. The scan skips comments and matches <script
 * case-insensitively, but only when it is followed by '>', '/' or whitespace. It steps over quoted
 * attribute values to find the end of the start tag, and takes the body up to the next </script or
 * to the end of the text.
 */
#include "inline_scripts.hpp"

#include <algorithm>
#include <cctype>

namespace quor::embed {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Case-insensitive search for an ASCII needle.
std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t from) {
  // A start position past the end finds nothing instead of reading out of range.
  if (from > hay.size()) return std::string_view::npos;
  auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return lower(a) == lower(b); });
  return it == hay.end() ? std::string_view::npos : static_cast<std::size_t>(it - hay.begin());
}

bool ends_tag_name(char c) { return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c)); }

// The '>' that closes a start tag, stepping over quoted attribute values.
std::size_t end_of_tag(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t open = html.find('<', at);
    if (open == std::string_view::npos) break;
    if (html.substr(open, 4) == "<!--") {
      const std::size_t close = html.find("-->", open + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    constexpr std::string_view tag = "<script";
    // Rejects longer tag names such as <scripts, and a <script at the very end of the text.
    if (find_nocase(html, tag, open) != open || open + tag.size() >= html.size() ||
        !ends_tag_name(html[open + tag.size()])) {
      at = open + 1;
      continue;
    }
    const std::size_t start_end = end_of_tag(html, open + tag.size());
    // An unclosed start tag ends the scan, with no body taken from it.
    if (start_end == std::string_view::npos) break;
    const std::size_t body = start_end + 1;
    std::size_t close = find_nocase(html, "</script", body);
    if (close == std::string_view::npos) close = html.size();
    // Empty bodies, as in <script src="a.js"></script>, add nothing.
    if (close > body) found.push_back(html.substr(body, close - body));
    at = close;
  }
  return found;
}

}  // namespace quor::embed
