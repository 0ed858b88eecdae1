// How the application's asset scheme answers the web view: the page, its style sheet and its
// script from memory, the page under the content-security policy. Every path gets an answer;
// one that names no file of the set gets the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embedded/app_context.hpp"

namespace quor::embedded {

struct ServedAsset {
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // the header value, HTML answers only
};

// `path` is the path part of the request URL, percent-encoded as it arrives.
ServedAsset serve_asset(const AppContext& context, std::string_view path);

}  // namespace quor::embedded
