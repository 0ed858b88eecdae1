/*
 * Turns the compiled-in constant configuration into the owned AppContext record. String views are
 * copied into strings and spans into vectors, the plugin JSON is parsed, and the asset set is
 * wrapped in an AssetProvider. The window icon stays a span that points into the compiled-in data.
 */
#include "embedded/app_context.hpp"

#include <stdexcept>

#include "embedded/compiled_config.hpp"

namespace quor::embedded {
namespace {

// Copies field by field. A field added to both window structs must also be added here, or it keeps
// WindowDefinition's default.
WindowDefinition to_definition(const compiled::Window& w) {
  WindowDefinition d;
  d.label = w.label;
  d.url = w.url;
  d.title = w.title;
  d.width = w.width;
  d.height = w.height;
  d.min_width = w.min_width;
  d.min_height = w.min_height;
  d.create = w.create;
  d.center = w.center;
  d.visible = w.visible;
  d.resizable = w.resizable;
  d.maximizable = w.maximizable;
  d.minimizable = w.minimizable;
  d.closable = w.closable;
  d.decorations = w.decorations;
  d.shadow = w.shadow;
  d.fullscreen = w.fullscreen;
  d.maximized = w.maximized;
  d.transparent = w.transparent;
  d.always_on_top = w.always_on_top;
  d.background = w.background;
  return d;
}

}  // namespace

AppContext build_app_context(AssetSet assets) {
  const auto& c = compiled::configuration();
  // Parsed before anything is built, so a bad version throws early. The one parsed value fills
  // both version and package.version.
  auto version = parse_semver(c.version_text);
  if (!version) throw std::runtime_error("invalid version: " + version.error());

  AppContext context;
  context.product_name = c.product_name;
  context.version_text = c.version_text;
  context.version = *version;
  context.identifier = c.identifier;
  // The package's name is the product name; c.package_name goes to the last field.
  context.package = {context.product_name, *version, std::string(c.authors), std::string(c.description),
                     std::string(c.package_name)};
  for (const auto& w : c.windows) context.windows.push_back(to_definition(w));
  // Each directive's sources are copied in their configured order, which page_policy keeps when it
  // writes the header.
  for (const auto& d : c.csp) context.csp.push_back({std::string(d.name), {d.sources.begin(), d.sources.end()}});
  context.frontend_dist = c.frontend_dist;
  context.bundle_icons.assign(c.bundle_icons.begin(), c.bundle_icons.end());
  // Only the span is kept, so the record refers to the compiled-in bytes rather than a copy.
  context.default_window_icon_rgba = c.default_window_icon_rgba;
  // Written by the build step from parsed JSON, so it parses.
  context.plugins = nlohmann::json::parse(c.plugins_json);
  context.with_global_bridge = c.with_global_bridge;
  for (const auto& g : c.grant) context.grant.push_back({std::string(g.command), g.local, std::string(g.window)});
  context.assets = AssetProvider(assets);
  return context;
}

}  // namespace quor::embedded
