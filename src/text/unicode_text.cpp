#include "text/unicode_text.hpp"

#include <vector>

namespace quor::text {

std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 < 0x80) { ++pos; return b0; }
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; c = b0 & 0x1Fu; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; c = b0 & 0x0Fu; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; c = b0 & 0x07u; min = 0x10000; }
  else return std::nullopt;
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0u) != 0x80u) return std::nullopt;
    c = (c << 6) | (b & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += len;
  return c;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size())
    if (!decode_utf8(bytes, pos)) return false;
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  // Walk characters from the front; remember where the last non-space one ended.
  std::size_t pos = 0;
  std::size_t first = s.size();
  std::size_t end = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const auto c = decode_utf8(s, pos);
    if (!c) pos = at + 1;
    if (!c || !is_white_space(*c)) {
      if (first == s.size()) first = at;
      end = pos;
    }
  }
  if (first == s.size()) return s.substr(0, 0);
  return s.substr(first, end - first);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t at = pos;
    if (decode_utf8(bytes, pos)) {
      out.append(bytes.substr(at, pos - at));
      continue;
    }
    // One U+FFFD per maximal invalid prefix, as the WHATWG decoder does.
    pos = at + 1;
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    std::size_t need = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 && b0 <= 0xEF ? 2 : b0 >= 0xC2 && b0 <= 0xDF ? 1 : 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    while (need > 0 && pos < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[pos]);
      if (b < lo || b > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++pos;
      --need;
    }
    out.append("\xEF\xBF\xBD");
  }
  return out;
}

}  // namespace quor::text
