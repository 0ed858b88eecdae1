// open_external: hands an http(s) address to the platform's opener, unwaited.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quor::commands {

// Found through the search path and given the URL as its single argument.
#ifdef __APPLE__
inline constexpr const char* platform_opener = "open";
#else
inline constexpr const char* platform_opener = "xdg-open";
#endif

inline constexpr std::string_view only_http_text = "only http(s) URLs can be opened";
inline constexpr std::string_view url_refused_text = "that URL is not one this app will open";

// The two checks: the scheme, then no white space or control character anywhere.
std::expected<void, std::string> check_external_url(std::string_view url);

// Checks, then starts the opener; the error is the check's text or the system's text of a
// failed start. Does not wait for the opener.
std::expected<void, std::string> open_external(std::string_view url);

}  // namespace quor::commands
