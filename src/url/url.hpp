// URLs as the WHATWG URL Standard parses and writes them back.
//
//   auto link = quor::url::parse("QUOR://join/abc");       // no base
//   auto rel = quor::url::parse("../x?q#f", "http://h/a/b"); // base given as text
//   if (link) use(link->href());                             // "quor://join/abc"
//
// Input is UTF-8; invalid sequences count as U+FFFD, as a browser's decoder would give them.
// Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere removed.
// The failure text names what made the input unparsable ("invalid host", "missing scheme"...).
// Hosts of special schemes go through UTS #46 domain-to-ASCII; ASCII-only domains are only
// lower-cased (never rejected for their labels).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::url {

class Url {
 public:
  // The serialised URL; parsing it again gives the same URL.
  std::string href() const;

  // Components as the URL API names them: "" where a component is absent.
  std::string protocol() const { return scheme_ + ":"; }  // "https:"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // hostname plus ":port" when a port is set
  std::string hostname() const;  // IPv6 addresses in brackets
  std::string port() const;      // decimal, "" for none or the scheme's default
  std::string pathname() const;
  std::string search() const;  // "?query", "" when the query is absent or empty
  std::string hash() const;    // "#fragment", "" when absent or empty
  // "scheme://host[:port]" for http(s), ws(s), ftp and blob: of those; "null" otherwise.
  std::string origin() const;

  const std::string& scheme() const { return scheme_; }
  bool has_host() const { return host_.has_value(); }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;

 private:
  friend class Parser;
  Url() = default;  // only the parser makes one

  std::string path_text() const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised; "" is the empty host
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;                 // the path when opaque
  std::vector<std::string> segments_;  // the path otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

using ParseResult = std::expected<Url, std::string>;

// The basic URL parser, relative to `base` when there is one.
ParseResult parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; a base that does not parse fails the whole call ("invalid base URL").
ParseResult parse(std::string_view input, std::string_view base);

// Domain to ASCII as the host parser applies it to special URLs' hosts: the ASCII form, or
// nothing when the domain is not valid. `domain` is UTF-8, already percent-decoded.
std::optional<std::string> domain_to_ascii(std::string_view domain);
// The Unicode version of the mapping tables domain_to_ascii applies ("15.0").
std::string idna_unicode_version();

}  // namespace quor::url
