#include "test_context.hpp"

#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::gtk::testing {
namespace {

constexpr std::string_view index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title>
<link rel="stylesheet" href="style.css"></head>
<body><h1>test page</h1>
<script>window.inlineRan = true;</script>
<script src="app.js"></script>
</body></html>
)";
constexpr std::string_view app_js = "'use strict';\nwindow.appRan = true;\n";
constexpr std::string_view style_css = "body { color: #eee; }\n";

std::vector<std::uint8_t> compress(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

// The set outlives every test, as the compiled-in set does.
struct Store {
  std::vector<std::uint8_t> app = compress(app_js);
  std::vector<std::uint8_t> index = compress(index_html);
  std::vector<std::uint8_t> style = compress(style_css);
  std::array<embedded::AssetEntry, 3> entries{{{"/app.js", app}, {"/index.html", index}, {"/style.css", style}}};
};

}  // namespace

embedded::AppContext test_context() {
  static const Store store;
  embedded::AppContext context = embedded::build_app_context(embedded::AssetSet{store.entries, {}, {}});
  context.csp = {{"default-src", {"'self'"}},
                 {"connect-src", {"'self'", "ipc:", "http://127.0.0.1:6684"}},
                 {"style-src", {"'self'", "'unsafe-inline'"}},
                 {"img-src", {"'self'", "data:"}}};
  context.grant.clear();
  for (const char* command : {"plugin:event|listen", "plugin:event|unlisten", "plugin:app|version", "plugin:app|name"})
    context.grant.push_back(embedded::GrantEntry{command, true, "main"});
  return context;
}

}  // namespace quor::platform::gtk::testing
