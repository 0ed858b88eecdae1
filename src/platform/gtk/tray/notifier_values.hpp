// The values a status-notifier item shows, in the forms its D-Bus properties carry them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace quor::platform::gtk {

// RGBA rows to the item's pixmap form: ARGB32 in network byte order, i.e. the bytes A, R, G,
// B of each pixel in turn. Fails when the pixel data does not match the stated size.
Result<std::vector<std::uint8_t>> argb32_network_order(const Image& image);

// The shell's tooltip is one text; the item's tooltip has a title and a description. The
// first line feed parts them. Hosts read the description as markup, so its &, < and > are
// written as entities and the daemon's words show as they are.
struct TooltipParts {
  std::string title;
  std::string description;
  bool operator==(const TooltipParts&) const = default;
};
TooltipParts split_tooltip(std::string_view tooltip);

}  // namespace quor::platform::gtk
