// UTF-8 and the Unicode White_Space property, as the native side trims and checks texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor::text {

bool is_valid_utf8(std::string_view bytes);

// The characters with the White_Space property: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Decodes one character at `pos` and advances it; none on an invalid sequence.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos);

// Removes White_Space characters at both ends. Bytes that are not valid UTF-8 are kept.
std::string_view trim_white_space(std::string_view s);
bool is_blank(std::string_view s);

// Replaces every invalid sequence with U+FFFD, as a lossy decoder does.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quor::text
