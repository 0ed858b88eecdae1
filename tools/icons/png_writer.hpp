// A minimal PNG encoder: 8-bit RGBA, one image-data chunk, so the tray icon stays small and
// the committed files come out byte for byte the same on every run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quor::icons {

// Encodes width x height RGBA pixels (rows top to bottom). Throws on a zlib failure.
std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                     std::uint32_t height);

void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace quor::icons
