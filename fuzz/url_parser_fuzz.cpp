// libFuzzer target for the URL parser: whatever parses must serialise to a URL that parses
// back to the same URL, component by component. An input "url\nbase" is resolved against
// the base (a line feed never reaches the parser, which drops them all anyway).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using quor::url::Url;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_same(const Url& a, const Url& b) {
  check(a.href() == b.href());
  check(a.protocol() == b.protocol());
  check(a.username() == b.username());
  check(a.password() == b.password());
  check(a.host() == b.host());
  check(a.hostname() == b.hostname());
  check(a.port() == b.port());
  check(a.pathname() == b.pathname());
  check(a.search() == b.search());
  check(a.hash() == b.hash());
  check(a.origin() == b.origin());
  check(a.has_host() == b.has_host());
  check(a.has_opaque_path() == b.has_opaque_path());
}

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = quor::url::parse(href);
  check(again.has_value());
  check_same(url, *again);
  // Controls are always percent-encoded in the serialised form.
  check(href.find_first_of(std::string_view("\0\t\n\r", 4)) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto newline = raw.find('\n');
  if (newline == std::string_view::npos) {
    if (const auto url = quor::url::parse(raw)) check_round_trip(*url);
    return 0;
  }
  const auto base = quor::url::parse(raw.substr(newline + 1));
  if (!base) return 0;
  check_round_trip(*base);
  if (const auto url = quor::url::parse(raw.substr(0, newline), &*base)) check_round_trip(*url);
  return 0;
}
