// The pictures compiled into the program.
#include <png.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded/app_context.hpp"
#include "embedded/icons.hpp"

namespace quor::embedded {
namespace {

// Size in pixels plus pixel bytes, four per pixel in RGBA order.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Uses libpng's simplified API. The header is read first, and setting format to RGBA before
// finishing makes libpng convert any colour type. A failure at either step gives nullopt.
std::optional<Decoded> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE sizes the buffer for the chosen format; for 32×32 RGBA that is 4096 bytes.
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // Stride 0 lets libpng use the natural row length. No background and no colour map are needed
  // for RGBA output.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// Walks the chunks after the 8-byte signature. Each chunk has a 4-byte big-endian length, a 4-byte
// type, its data and a 4-byte CRC, so the next one starts 12 + length bytes on. The walk stops
// once fewer than 8 bytes remain.
std::vector<std::string> chunk_types(std::span<const std::uint8_t> png) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | std::size_t{png[at + 3]};
    types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    at += 12 + length;
  }
  return types;
}

TEST(TrayIcon, IsA32By32WhiteGlyphInOneImageChunk) {
  const auto png = tray_icon_png();
  // Exactly one IDAT and no ancillary chunks.
  EXPECT_EQ(chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  ASSERT_GT(png.size(), 25u);
  // IHDR fields sit after 8 signature, 4 length, 4 type, 4 width and 4 height bytes, so bit depth
  // is byte 24 and colour type byte 25.
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA

  const auto image = decode_png(png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  std::set<int> alphas;
  // Each pixel must be pure white; only alpha varies.
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    ASSERT_EQ(image->rgba[i], 255) << "pixel " << i / 4;
    ASSERT_EQ(image->rgba[i + 1], 255) << "pixel " << i / 4;
    ASSERT_EQ(image->rgba[i + 2], 255) << "pixel " << i / 4;
    alphas.insert(image->rgba[i + 3]);
  }
  // Strokes with soft edges on a clear ground.
  EXPECT_TRUE(alphas.contains(0));
  // More than ten distinct alpha levels means graded edges rather than an on/off mask.
  EXPECT_GT(alphas.size(), 10u);
}

TEST(WindowIcon, IsThe32By32BundleIconAsRawRgba) {
  const auto context = build_app_context(embedded_asset_set());
  const auto raw = context.default_window_icon_rgba;
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(raw.size(), 4096u);

  // The bundle icon is read from the source tree and decoded with the same helper, so the
  // comparison is byte for byte over RGBA.
  std::ifstream in(std::string(QUOR_SOURCE_DIR) + "/icons/32x32.png", std::ios::binary);
  const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto bundle = decode_png(png);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->rgba, std::vector<std::uint8_t>(raw.begin(), raw.end()));
}

}  // namespace
}  // namespace quor::embedded
