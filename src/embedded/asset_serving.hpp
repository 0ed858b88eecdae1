// Answers the web view's requests of the asset scheme from the embedded page.
// (Stand-in declaration until the embedded configuration lands; same interface.)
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
  std::optional<std::string> content_security_policy;
};

ServedAsset serve_asset(const AppContext& context, std::string_view path);

}  // namespace quor::embedded
