// Domain to ASCII: ASCII domains are only lower-cased; the rest go through ICU's UTS #46
// with the options URLs ask for (non-transitional, CheckBidi, CheckJoiners, no STD3 rules),
// on the whole name so that the Bidi rule sees every label.
//
// ICU cannot turn CheckHyphens and VerifyDnsLength off; it reports them as error bits of
// their own, which are ignored here. Any other error fails the domain.
//
// The ASCII path is ours because ICU checks the Punycode of an ASCII "xn--" label, and URLs
// take such a domain as it is ("https://xn--/").
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <memory>
#include <string>

#include "url/url.hpp"
#include "url/utf8_scalars.hpp"

namespace quor::url {

namespace {

constexpr std::string_view forbidden_domain_points = std::string_view("\0\t\n\r #/:<>?@[\\]^|%\x7f", 19);

bool is_forbidden_domain_point(char c) {
  return static_cast<unsigned char>(c) <= 0x1F || forbidden_domain_points.find(c) != std::string_view::npos;
}

// The errors of the checks that URLs leave off: hyphens (CheckHyphens) and lengths
// (VerifyDnsLength, which also holds the empty label).
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

struct IdnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: ICU's UTS #46 object is immutable once opened, so threads
// may share it. Null when ICU's data cannot be loaded, which fails every non-ASCII domain.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    if (U_FAILURE(status)) {
      uidna_close(opened);
      opened = nullptr;
    }
    return std::unique_ptr<UIDNA, IdnaClose>(opened);
  }();
  return idna.get();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// UTS #46 ToASCII of a domain that holds a non-ASCII code point. The length is passed, so a
// U+0000 stays in the name and fails it below instead of ending it.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::string out(domain.size() + 16, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(length) > out.size()) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  auto result = detail::is_ascii(domain) ? std::optional(ascii_lower(domain)) : uts46_to_ascii(domain);
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result)
    if (is_forbidden_domain_point(c)) return std::nullopt;
  return result;
}

std::string idna_unicode_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

}  // namespace quor::url
