// The basic URL parser of the URL Standard, without state override (no setters here).
// It walks bytes, not code points: every byte of a non-ASCII code point is "other" to each
// state, and percent-encoding byte by byte equals encoding the code point.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/url.hpp"
#include "url/utf8_scalars.hpp"

namespace quor::url {

namespace {

using detail::EncodeSet;

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
  port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

constexpr char eof = '\0';  // `c` past the end; `at_end` tells it from a real NUL

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

std::string_view trim_c0_and_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

std::string remove_tabs_and_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  ParseResult run();

 private:
  bool at_end() const { return pointer_ >= static_cast<std::ptrdiff_t>(input_.size()); }
  char c() const { return at_end() ? eof : input_[static_cast<std::size_t>(pointer_)]; }
  // The input after `c`.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // The input from `c` on.
  std::string_view from_here() const {
    return at_end() ? std::string_view() : std::string_view(input_).substr(static_cast<std::size_t>(pointer_));
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // EOF, "/", "?", "#", or "\" for special URLs: where authority, host and port end.
  bool at_authority_end() const {
    return at_end() || c() == '/' || c() == '?' || c() == '#' || (special() && c() == '\\');
  }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  void copy_path_from_base() {
    url_.opaque_path_ = base_->opaque_path_;
    url_.opaque_ = base_->opaque_;
    url_.segments_ = base_->segments_;
  }

  std::optional<std::string> step();

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

ParseResult Parser::run() {
  for (;; ++pointer_) {
    if (auto failure = step()) return std::unexpected(std::move(*failure));
    if (at_end()) break;
  }
  return std::move(url_);
}

// One turn of the state machine for `c`; a failure text ends the parse.
std::optional<std::string> Parser::step() {
  switch (state_) {
    case State::scheme_start:
      if (is_alpha(c())) {
        buffer_ += to_lower(c());
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        --pointer_;
      }
      break;

    case State::scheme:
      if (!at_end() && (is_alpha(c()) || is_digit(c()) || c() == '+' || c() == '-' || c() == '.')) {
        buffer_ += to_lower(c());
      } else if (c() == ':' && !at_end()) {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::path_or_authority;
          ++pointer_;
        } else {
          url_.opaque_path_ = true;
          state_ = State::opaque_path;
        }
      } else {
        buffer_.clear();
        state_ = State::no_scheme;
        pointer_ = -1;
      }
      break;

    case State::no_scheme:
      if (!base_ || (base_->opaque_path_ && c() != '#') || (base_->opaque_path_ && at_end()))
        return base_ ? "relative URL against a base with an opaque path" : "missing scheme";
      if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        copy_path_from_base();
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::relative;
        --pointer_;
      } else {
        state_ = State::file;
        --pointer_;
      }
      break;

    case State::special_relative_or_authority:
      if (c() == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        --pointer_;
      }
      break;

    case State::path_or_authority:
      if (c() == '/' && !at_end()) {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      break;

    case State::relative:
      url_.scheme_ = base_->scheme_;
      if (!at_end() && (c() == '/' || (special() && c() == '\\'))) {
        state_ = State::relative_slash;
      } else {
        copy_authority_from_base();
        copy_path_from_base();
        url_.query_ = base_->query_;
        if (at_end()) break;
        if (c() == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (c() == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else {
          url_.query_.reset();
          shorten_path();
          state_ = State::path;
          --pointer_;
        }
      }
      break;

    case State::relative_slash:
      if (!at_end() && special() && (c() == '/' || c() == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (!at_end() && c() == '/') {
        state_ = State::authority;
      } else {
        copy_authority_from_base();
        state_ = State::path;
        --pointer_;
      }
      break;

    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c() == '/' && !at_end() && remaining().starts_with('/')) ++pointer_;
      else --pointer_;
      break;

    case State::special_authority_ignore_slashes:
      if (at_end() || (c() != '/' && c() != '\\')) {
        state_ = State::authority;
        --pointer_;
      }
      break;

    case State::authority:
      if (!at_end() && c() == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char point : buffer_) {
          if (point == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          detail::percent_encode_append(password_token_seen_ ? url_.password_ : url_.username_,
                                        std::string_view(&point, 1), EncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (at_authority_end()) {
        if (at_sign_seen_ && buffer_.empty()) return "missing host";
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_ += c();
      }
      break;

    case State::host:
      if (!at_end() && c() == ':' && !inside_brackets_) {
        if (buffer_.empty()) return "missing host";
        auto host = detail::parse_host(buffer_, !special());
        if (!host) return host.error();
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::port;
      } else if (at_authority_end()) {
        --pointer_;
        if (special() && buffer_.empty()) return "missing host";
        auto host = detail::parse_host(buffer_, !special());
        if (!host) return host.error();
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c() == '[') inside_brackets_ = true;
        if (c() == ']') inside_brackets_ = false;
        buffer_ += c();
      }
      break;

    case State::port:
      if (!at_end() && is_digit(c())) {
        buffer_ += c();
      } else if (at_authority_end()) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char digit : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            if (port > 65535) return "invalid port";
          }
          const auto value = static_cast<std::uint16_t>(port);
          if (default_port(url_.scheme_) == value) url_.port_.reset();
          else url_.port_ = value;
          buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
      } else {
        return "invalid port";
      }
      break;

    case State::file:
      url_.scheme_ = "file";
      url_.host_ = "";
      if (!at_end() && (c() == '/' || c() == '\\')) {
        state_ = State::file_slash;
      } else if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        copy_path_from_base();
        url_.query_ = base_->query_;
        if (at_end()) break;
        if (c() == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (c() == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(from_here())) shorten_path();
          else url_.segments_.clear();
          state_ = State::path;
          --pointer_;
        }
      } else {
        state_ = State::path;
        --pointer_;
      }
      break;

    case State::file_slash:
      if (!at_end() && (c() == '/' || c() == '\\')) {
        state_ = State::file_host;
      } else {
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(from_here()) && !base_->segments_.empty() &&
              is_normalized_windows_drive_letter(base_->segments_[0]))
            url_.segments_.push_back(base_->segments_[0]);
        }
        state_ = State::path;
        --pointer_;
      }
      break;

    case State::file_host:
      if (at_end() || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // The buffer is kept: the path state takes it as the drive letter.
          state_ = State::path;
        } else if (buffer_.empty()) {
          url_.host_ = "";
          state_ = State::path_start;
        } else {
          auto host = detail::parse_host(buffer_, !special());
          if (!host) return host.error();
          if (*host == "localhost") host->clear();
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_ += c();
      }
      break;

    case State::path_start:
      if (special()) {
        state_ = State::path;
        if (at_end() || (c() != '/' && c() != '\\')) --pointer_;
      } else if (!at_end() && c() == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (!at_end() && c() == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (!at_end()) {
        state_ = State::path;
        if (c() != '/') --pointer_;
      }
      break;

    case State::path: {
      const bool slash = !at_end() && (c() == '/' || (special() && c() == '\\'));
      if (at_end() || slash || c() == '?' || c() == '#') {
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) url_.segments_.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          url_.segments_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.segments_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (!at_end() && c() == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (!at_end() && c() == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        }
      } else {
        const char point = c();
        detail::percent_encode_append(buffer_, std::string_view(&point, 1), EncodeSet::path);
      }
      break;
    }

    case State::opaque_path:
      if (at_end()) break;
      if (c() == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (c() == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (c() == ' ') {
        // A space before "?" or "#" is encoded so that it cannot end up trailing the path.
        const auto rest = remaining();
        url_.opaque_ += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
      } else {
        const char point = c();
        detail::percent_encode_append(url_.opaque_, std::string_view(&point, 1), EncodeSet::c0_control);
      }
      break;

    case State::query:
      if (at_end() || c() == '#') {
        detail::percent_encode_append(*url_.query_, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
        buffer_.clear();
        if (!at_end()) {
          url_.fragment_ = "";
          state_ = State::fragment;
        }
      } else {
        buffer_ += c();
      }
      break;

    case State::fragment:
      if (!at_end()) {
        const char point = c();
        detail::percent_encode_append(*url_.fragment_, std::string_view(&point, 1), EncodeSet::fragment);
      }
      break;
  }
  return std::nullopt;
}

ParseResult parse(std::string_view input, const Url* base) {
  const std::string scrubbed = detail::scrub_utf8(input);
  return Parser(remove_tabs_and_newlines(trim_c0_and_space(scrubbed)), base).run();
}

ParseResult parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return std::unexpected("invalid base URL");
  return parse(input, &*base_url);
}

}  // namespace quor::url
