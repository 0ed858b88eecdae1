// Domain to ASCII: the Standard's fast path for ASCII domains in our code, UTS #46 for the
// rest through libidn2, one label at a time.
//
// libidn2's lookup does UTS #46 mapping (non-transitional), NFC, Punycode, the joiner rules
// (CheckJoiners) and its own per-label Bidi rule (CheckBidi). Where it is stricter than the
// Standard asks, and where its Unicode data is older, a host fails here that the Standard
// takes; the conformance tests list those cases. What it does differently:
//  - it also applies IDNA2008's DISALLOWED property, so symbols (U+2665, U+2615...) fail;
//    such a label is asked again in transitional mode, which checks only UTS #46 validity,
//    when that cannot change the answer: no deviation character (the only thing that mode
//    maps differently) and no right-to-left code point (that mode skips the Bidi rule);
//  - it decodes the A-label it made and compares, and its decoder refuses basic code points
//    other than letters, digits and hyphens ("\u00E9=" fails so); UTS #46 makes no such
//    check, so a U-label is asked again without it;
//  - it always checks hyphens in U-labels (CheckHyphens cannot be turned off);
//  - it always checks label lengths (VerifyDnsLength cannot be turned off); calling it per
//    label keeps the whole-name limit out at least;
//  - its Bidi rule looks at one label at a time, where UTS #46 holds every label of a
//    right-to-left name to it.
#include <idn2.h>

#include <memory>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "url/utf8_scalars.hpp"

namespace quor::url {

namespace {

constexpr std::string_view forbidden_domain_points = std::string_view("\0\t\n\r #/:<>?@[\\]^|%\x7f", 19);

bool is_forbidden_domain_point(char c) {
  return static_cast<unsigned char>(c) <= 0x1F || forbidden_domain_points.find(c) != std::string_view::npos;
}

struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--";
}

// The code points of valid UTF-8.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    out.push_back(point);
    i += length;
  }
  return out;
}

bool is_deviation(char32_t c) { return c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D; }

// The blocks of right-to-left scripts and Arabic digits.
bool is_right_to_left_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool transitional_gives_same_answer(std::string_view label) {
  for (char32_t c : code_points(label))
    if (is_deviation(c) || is_right_to_left_block(c)) return false;
  return true;
}

std::optional<std::string> idn2_label(const std::string& label, int flags, int& rc) {
  char* raw = nullptr;
  rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), reinterpret_cast<uint8_t**>(&raw), flags);
  std::unique_ptr<char, IdnFree> out(raw);
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out.get());
}

std::optional<std::string> label_to_ascii(std::string_view label) {
  if (detail::is_ascii(label) && !starts_with_ace_prefix(label)) return ascii_lower(label);
  const std::string lowered = ascii_lower(label);
  // Without a hyphen (or a code point that maps to one) the label cannot map to an A-label,
  // whose check the retry would skip.
  const bool may_become_a_label = lowered.find_first_of('-') != std::string::npos ||
                                  lowered.find("\xEF\xB9\xA3") != std::string::npos ||  // U+FE63
                                  lowered.find("\xEF\xBC\x8D") != std::string::npos;    // U+FF0D
  int flags = IDN2_NONTRANSITIONAL;
  for (;;) {
    int rc = IDN2_OK;
    if (auto ascii = idn2_label(lowered, flags, rc)) return ascii;
    if (rc == IDN2_ALABEL_ROUNDTRIP_FAILED && !may_become_a_label && !(flags & IDN2_NO_ALABEL_ROUNDTRIP)) {
      flags |= IDN2_NO_ALABEL_ROUNDTRIP;
    } else if (rc == IDN2_DISALLOWED && (flags & IDN2_NONTRANSITIONAL) && transitional_gives_same_answer(lowered)) {
      flags = (flags & ~IDN2_NONTRANSITIONAL) | IDN2_TRANSITIONAL;
    } else {
      return std::nullopt;
    }
  }
}

// U+002E and the three code points UTS #46 maps to it.
constexpr std::string_view dot_forms[] = {"\xEF\xBC\x8E", "\xE3\x80\x82", "\xEF\xBD\xA1"};

std::string unify_dots(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size();) {
    bool replaced = false;
    for (auto form : dot_forms) {
      if (domain.substr(i, form.size()) == form) {
        out += '.';
        i += form.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += domain[i++];
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (detail::is_ascii(domain)) {
    result = ascii_lower(domain);
  } else {
    const std::string dotted = unify_dots(domain);
    std::size_t from = 0;
    for (;;) {
      const auto dot = dotted.find('.', from);
      const auto label = std::string_view(dotted).substr(from, dot == std::string::npos ? std::string::npos : dot - from);
      if (!label.empty()) {
        auto ascii = label_to_ascii(label);
        if (!ascii) return std::nullopt;
        result += *ascii;
      }
      if (dot == std::string::npos) break;
      result += '.';
      from = dot + 1;
    }
  }
  if (result.empty()) return std::nullopt;
  for (char c : result)
    if (is_forbidden_domain_point(c)) return std::nullopt;
  return result;
}

}  // namespace quor::url
