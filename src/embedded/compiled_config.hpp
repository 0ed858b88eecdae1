// The configuration as the build step compiles it in: constant data only, turned into the
// AppContext by build_app_context. The build step writes the definition of configuration().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "embedded/app_context.hpp"

namespace quor::embedded::compiled {

struct Window {
  std::string_view label, url, title;
  double width, height, min_width, min_height;
  bool create, center, visible;
  bool resizable, maximizable, minimizable, closable;
  bool decorations, shadow;
  bool fullscreen, maximized, transparent, always_on_top;
  Rgba background;
};

struct Directive {
  std::string_view name;
  std::span<const std::string_view> sources;
};

struct Grant {
  std::string_view command;
  bool local;
  std::string_view window;
};

struct Configuration {
  std::string_view product_name;
  std::string_view version_text;
  std::string_view identifier;
  std::string_view authors, description, package_name;
  std::span<const Window> windows;
  std::span<const Directive> csp;
  std::string_view frontend_dist;
  std::span<const std::string_view> bundle_icons;
  std::span<const std::uint8_t> default_window_icon_rgba;
  std::string_view plugins_json;  // the plugin settings, keyed by plugin name
  bool with_global_bridge;
  std::span<const Grant> grant;
};

const Configuration& configuration();

}  // namespace quor::embedded::compiled
