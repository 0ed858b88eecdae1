// Pictures compiled into the program.
#pragma once

#include <cstdint>
#include <span>

namespace quor::embedded {

// The status-bar icon: a 32 x 32 RGBA PNG of white strokes.
std::span<const std::uint8_t> tray_icon_png();

}  // namespace quor::embedded
