// The compiled-in configuration record, built once on the start-up thread and read by the
// platform from then on: identity, the one window, the security policy, plugin settings,
// icons, the permission grant and the embedded page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded/semver.hpp"

namespace quor::embedded {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool create = true;
  bool center = false;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
  Rgba background;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct GrantEntry {
  std::string command;  // "plugin:window|hide" style: group then command
  bool local = true;    // only pages of the application's own asset scheme
  std::string window;
};

// One stored entry of the page: its key ("/app.js") and brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// The hashes of the inline scripts of one HTML page of the set.
struct PageHashes {
  std::string_view page;  // the page's key
  std::span<const std::string_view> script_hashes;
};

// Policy hashes are "'sha256-" + base64 of the digest + "'".
struct AssetSet {
  std::span<const AssetEntry> entries;              // in key order
  std::span<const std::string_view> script_hashes;  // set-wide: one per script file
  std::span<const PageHashes> page_hashes;          // one per HTML page
};

class AssetProvider {
 public:
  AssetProvider() = default;
  explicit AssetProvider(AssetSet set) : set_(set) {}

  // Fresh plain bytes per call; none on a missing key or bytes that do not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const AssetEntry> list() const { return set_.entries; }
  // The set-wide hashes, then the page's own when it has any.
  std::vector<std::string> hashes_for_page(std::string_view key) const;

 private:
  AssetSet set_;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  struct Package {
    std::string name;
    SemVer version;  // the same as the application's
    std::string authors, description, package_name;
  } package;
  std::vector<WindowDefinition> windows;
  std::vector<CspDirective> csp;  // in the order they are served; no script-src
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::span<const std::uint8_t> default_window_icon_rgba;  // 32 x 32 x 4
  nlohmann::json plugins = nlohmann::json::object();
  bool with_global_bridge = true;
  std::vector<GrantEntry> grant;
  AssetProvider assets;
};

// The asset set compiled in by the build step.
AssetSet embedded_asset_set();

// Assembles the record around the asset set. Throws std::runtime_error only when the
// compiled-in version does not parse, which ends the start-up thread.
AppContext build_app_context(AssetSet assets);

}  // namespace quor::embedded
