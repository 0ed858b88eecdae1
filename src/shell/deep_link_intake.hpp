// Join links delivered by the system: parked, shown and forwarded to the page.
#pragma once

#include <string>

#include "platform/app.hpp"

namespace quor::shell {

inline constexpr std::string_view join_prefix = "quor://join/";

// Listener of "deep-link://new-url"; the payload is a JSON array of URL texts.
void on_deep_link_urls(platform::App& app, const std::string& payload_json);

}  // namespace quor::shell
