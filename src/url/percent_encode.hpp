// Percent-encode sets of the URL Standard, and the byte-wise encoder and decoder.
#pragma once

#include <string>
#include <string_view>

namespace quor::url::detail {

// Each set contains the one before it, in this order; every byte >= 0x80 is in all of them,
// so encoding UTF-8 byte by byte equals UTF-8 percent-encoding code point by code point.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, writing each byte of the set as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" with two hex digits becomes the byte; every other byte stays as it is.
std::string percent_decode(std::string_view input);

bool is_hex_digit(char c);

}  // namespace quor::url::detail
