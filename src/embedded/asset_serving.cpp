/*
 * Answers a request path from the embedded assets. serve_asset decodes the path into a key, falls
 * back to "/index.html" when the key is missing, and picks the content type from the key's suffix.
 * For HTML it also builds a content-security policy from the configured directives plus a
 * script-src with the page's script hashes.
 */
#include "embedded/asset_serving.hpp"

namespace quor::embedded {
namespace {

// The key every unknown path is answered with.
constexpr std::string_view page_key = "/index.html";

// -1 marks a character that is not a hex digit, which makes percent_decode keep the '%' as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound ensures two characters follow the '%': "/a%20b" becomes "/a b", while a trailing
    // "%2" stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string key_for(std::string_view path) {
  std::string key = percent_decode(path);
  // An empty path and "/" both name the page.
  if (key.empty() || key == "/") return std::string(page_key);
  // A path without a leading slash gets one, so "app.js" looks up "/app.js".
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::string content_type_for(std::string_view key) {
  // Suffixes are matched case-sensitively, so ".HTML" gets application/octet-stream.
  if (key.ends_with(".html") || key.ends_with(".htm")) return "text/html";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".js")) return "text/javascript";
  return "application/octet-stream";
}

bool is_html(std::string_view content_type) { return content_type == "text/html"; }

// The configured directives, then script-src with 'self' and the page's hashes.
std::string page_policy(const AppContext& context, std::string_view page) {
  std::string policy;
  for (const auto& directive : context.csp) {
    // Directives are joined with "; ": one directive default-src 'self' gives "default-src 'self';
    // script-src 'self'" followed by the page's hashes.
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) policy += " " + source;
  }
  if (!policy.empty()) policy += "; ";
  policy += "script-src 'self'";
  for (const auto& hash : context.assets.hashes_for_page(page)) policy += " " + hash;
  return policy;
}

}  // namespace

ServedAsset serve_asset(const AppContext& context, std::string_view path) {
  std::string key = key_for(path);
  auto body = context.assets.get(key);
  if (!body) {
    // On the fallback the key itself changes, so "/settings" is served as text/html with the
    // page's policy.
    key = page_key;
    body = context.assets.get(key);
  }
  ServedAsset served;
  // If even the page is missing, the answer is an empty body rather than an error.
  served.body = body ? std::move(*body) : std::vector<std::uint8_t>{};
  served.content_type = content_type_for(key);
  if (is_html(served.content_type)) served.content_security_policy = page_policy(context, key);
  return served;
}

}  // namespace quor::embedded
