/*
 * Converts the shell's icon and tooltip into the forms the status-notifier item's properties
 * carry; both functions are pure and keep no state.
 */
#include "platform/gtk/tray/notifier_values.hpp"

#include <fmt/format.h>

namespace quor::platform::gtk {

Result<std::vector<std::uint8_t>> argb32_network_order(const Image& image) {
  // Width times height in 64 bits, so sizes near the 32-bit limit cannot wrap; a 2 x 1 icon must
  // bring exactly 8 bytes.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels == 0 || image.rgba.size() != pixels * 4)
    return std::unexpected(fmt::format("the icon's pixel data ({} bytes) does not fit {} x {} pixels",
                                       image.rgba.size(), image.width, image.height));
  std::vector<std::uint8_t> out(image.rgba.size());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // Each pixel's R, G, B, A bytes become A, R, G, B.
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

namespace {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

TooltipParts split_tooltip(std::string_view tooltip) {
  const auto feed = tooltip.find('\n');
  if (feed == std::string_view::npos) return {std::string(tooltip), {}};
  // Only the first line feed splits; the title stays unescaped and any later line feeds remain in
  // the description.
  return {std::string(tooltip.substr(0, feed)), escape_markup(tooltip.substr(feed + 1))};
}

}  // namespace quor::platform::gtk
