#include <png.h>

#include <gtest/gtest.h>

#include "platform/gtk/tray/tray_host.hpp"

namespace quor::platform::gtk {
namespace {

// Encodes pixels of the given layout with libpng's writer, as a drawing tool would.
std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height, png_uint_32 format,
                                 const std::vector<std::uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

struct Layout {
  const char* name;
  png_uint_32 format;
  std::vector<std::uint8_t> pixels;  // two pixels in the format's own layout
  std::vector<std::uint8_t> rgba;    // what decoding must give
};

TEST(DecodePngRgba, GivesEightBitRgbaWhateverTheFileHolds) {
  const Layout layouts[] = {
      {"rgba", PNG_FORMAT_RGBA, {255, 0, 0, 128, 0, 255, 255, 0}, {255, 0, 0, 128, 0, 255, 255, 0}},
      {"rgb", PNG_FORMAT_RGB, {10, 20, 30, 200, 100, 50}, {10, 20, 30, 255, 200, 100, 50, 255}},
      {"grey", PNG_FORMAT_GRAY, {0, 77}, {0, 0, 0, 255, 77, 77, 77, 255}},
      {"grey and alpha", PNG_FORMAT_GA, {255, 0, 40, 255}, {255, 255, 255, 0, 40, 40, 40, 255}},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const auto png = encode(2, 1, l.format, l.pixels);
    const auto image = decode_png_rgba(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->rgba, l.rgba);
  }
}

TEST(DecodePngRgba, KeepsRowsTopToBottom) {
  // 1 x 3: red, green, blue from the top.
  const auto png = encode(1, 3, PNG_FORMAT_RGB, {255, 0, 0, 0, 255, 0, 0, 0, 255});
  const auto image = decode_png_rgba(png);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}));
}

TEST(DecodePngRgba, RefusesWhatIsNoUsablePng) {
  const auto good = encode(4, 4, PNG_FORMAT_RGBA, std::vector<std::uint8_t>(64, 9));
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  const auto huge = encode(5000, 1, PNG_FORMAT_GRAY, std::vector<std::uint8_t>(5000, 0));

  EXPECT_EQ(decode_png_rgba({}).error(), "cannot decode png: no data");
  const auto from_text = decode_png_rgba(text);
  ASSERT_FALSE(from_text);
  EXPECT_TRUE(from_text.error().starts_with("cannot decode png: ")) << from_text.error();
  const auto from_truncated = decode_png_rgba(truncated);
  ASSERT_FALSE(from_truncated);
  EXPECT_TRUE(from_truncated.error().starts_with("cannot decode png: ")) << from_truncated.error();
  EXPECT_EQ(decode_png_rgba(huge).error(), "cannot decode png: 5000 x 1 pixels is too large for an icon");
}

}  // namespace
}  // namespace quor::platform::gtk
