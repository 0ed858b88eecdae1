// Stand-in serving and call check until the embedded configuration lands.
#include <brotli/decode.h>

#include <algorithm>

#include "embedded/asset_serving.hpp"
#include "embedded/permission_check.hpp"

namespace quor::embedded {
namespace {

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
  std::vector<std::uint8_t> out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t in_left = stored.size();
  const std::uint8_t* in = stored.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[16384];
    std::size_t out_left = sizeof chunk;
    std::uint8_t* next = chunk;
    r = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
    out.insert(out.end(), chunk, next);
  }
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> find(const AppContext& c, std::string_view key) {
  for (const auto& e : c.assets.list())
    if (e.key == key) return decompress(e.stored);
  return std::nullopt;
}

}  // namespace

ServedAsset serve_asset(const AppContext& context, std::string_view path) {
  std::string key(path);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(0, "/");
  auto body = find(context, key);
  if (!body) {
    key = "/index.html";
    body = find(context, key);
  }
  ServedAsset served;
  served.body = body.value_or(std::vector<std::uint8_t>{});
  if (key.ends_with(".js")) {
    served.content_type = "text/javascript";
  } else if (key.ends_with(".css")) {
    served.content_type = "text/css";
  } else {
    served.content_type = "text/html";
    std::string csp;
    for (const auto& d : context.csp) {
      if (!csp.empty()) csp += "; ";
      csp += d.name;
      for (const auto& s : d.sources) csp += " " + s;
    }
    if (!csp.empty()) csp += "; ";
    csp += "script-src 'self'";
    for (const auto& h : context.assets.hashes_for_page(key)) csp += " " + h;
    served.content_security_policy = csp;
  }
  return served;
}

CallRoute route_call(const AppContext& context, std::string_view command, bool local_page,
                     std::string_view window_label) {
  if (!command.starts_with("plugin:")) return local_page ? CallRoute::own_command : CallRoute::not_allowed;
  const bool granted = std::ranges::any_of(context.grant, [&](const GrantEntry& g) {
    return g.command == command && g.local == local_page && g.window == window_label;
  });
  return granted ? CallRoute::builtin_allowed : CallRoute::not_allowed;
}

}  // namespace quor::embedded
