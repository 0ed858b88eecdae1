#include "url/percent_encode.hpp"

namespace quor::url::detail {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_set_ascii(char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::component:
      if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',') return true;
      [[fallthrough]];
    case EncodeSet::userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::path:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      return in_set_ascii(c, EncodeSet::query);
    case EncodeSet::special_query:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::query:
      if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
      return in_set_ascii(c, EncodeSet::c0_control);
    case EncodeSet::fragment:
      if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '`') return true;
      [[fallthrough]];
    case EncodeSet::c0_control:
      return c <= 0x1F || c == 0x7F;
  }
  return false;
}

}  // namespace

bool is_hex_digit(char c) { return hex_value(c) >= 0; }

bool in_encode_set(unsigned char byte, EncodeSet set) {
  if (byte >= 0x80) return true;
  return in_set_ascii(static_cast<char>(byte), set);
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!in_encode_set(byte, set)) {
      out += c;
      continue;
    }
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace quor::url::detail
