// The application's own URL scheme: the embedded page, served from memory with its policy.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "embedded/app_context.hpp"

namespace quor::platform::gtk {

inline constexpr const char* asset_scheme = "quor-app";
inline constexpr const char* asset_origin = "quor-app://localhost";

// The address of a page of the asset set ("index.html" → "quor-app://localhost/index.html").
std::string asset_url(std::string_view page);

// Whether a web view's address is a page of ours.
bool is_asset_url(std::string_view uri);

// Serves the scheme on the web context from the record's assets; the record outlives it.
void register_asset_scheme(WebKitWebContext* context, const embedded::AppContext& record);

}  // namespace quor::platform::gtk
