// Stands in until the build step compiles the configuration and the page in.
#include "embedded/app_context.hpp"

namespace quor::embedded {

// Every key counts as missing, so serve_asset answers every path with an empty text/html body
// under the policy "script-src 'self'".
std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view) const { return std::nullopt; }
std::vector<std::string> AssetProvider::hashes_for_page(std::string_view) const { return {}; }

AssetSet embedded_asset_set() { return {}; }

// Only identity, version and one window are filled. csp, grant and plugins keep their defaults, so
// route_call refuses every "plugin:" command.
AppContext build_app_context(AssetSet assets) {
  AppContext context;
  context.product_name = "Quor";
  context.version_text = "0.2.1";
  // Set directly to match version_text, without calling parse_semver.
  context.version = SemVer{0, 2, 1, {}, {}};
  WindowDefinition main;
  main.label = "main";
  main.url = "index.html";
  main.title = "quorvalemint";
  main.width = 1080;
  main.height = 720;
  main.min_width = 800;
  main.min_height = 560;
  main.center = true;
  main.visible = false;
  main.background = Rgba{15, 12, 8, 255};
  context.windows.push_back(main);
  context.assets = AssetProvider(assets);
  return context;
}

}  // namespace quor::embedded

#include "embedded/icons.hpp"

namespace quor::embedded {
// An empty span: no tray icon bytes.
std::span<const std::uint8_t> tray_icon_png() { return {}; }
}  // namespace quor::embedded
