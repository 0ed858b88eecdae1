/*
 * Rewrites a byte string as valid UTF-8, copying each well-formed sequence whole and emitting one
 * replacement sequence per maximal invalid subpart; is_ascii reports whether every byte is below
 * 0x80.
 */
#include "url/utf8_scalars.hpp"

namespace quor::url::detail {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string scrub_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t start = 0;  // first byte of the sequence being read
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      ++i;
      if (byte <= 0x7F) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // These narrowed bounds hold only for the first continuation byte, which keeps out
        // overlong and surrogate forms; they go back to 0x80..0xBF after it.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += replacement;
      }
      continue;
    }
    // The offending byte is not consumed. For E0 80, E0 waits for A0..BF, so 80 fails and gives
    // one replacement; 80 is then reread as a lead and gives a second.
    if (byte < lower || byte > upper) {
      // The byte is read again as the start of a new sequence.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += replacement;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    ++i;
    if (++seen == needed) {
      out.append(bytes.substr(start, i - start));
      needed = seen = 0;
    }
  }
  if (needed != 0) out += replacement;
  return out;
}

}  // namespace quor::url::detail
