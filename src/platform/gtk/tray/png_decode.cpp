// Any PNG (palette, grey, 16-bit, with or without alpha) to 8-bit RGBA through libpng's
// simplified reader, which does the conversions itself.
#include <png.h>

#include <fmt/format.h>

#include "platform/gtk/tray/tray_host.hpp"

namespace quor::platform::gtk {
namespace {

// An icon larger than this on either side is no icon; refusing it keeps a bad file from
// asking for gigabytes.
constexpr png_uint_32 max_icon_side = 4096;

struct ImageReader {
  png_image image{};
  ImageReader() {
    image.version = PNG_IMAGE_VERSION;
  }
  ~ImageReader() { png_image_free(&image); }
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
};

}  // namespace

Result<Image> decode_png_rgba(std::span<const std::uint8_t> png) {
  if (png.empty()) return std::unexpected("cannot decode png: no data");
  ImageReader reader;
  if (!png_image_begin_read_from_memory(&reader.image, png.data(), png.size()))
    return std::unexpected(fmt::format("cannot decode png: {}", reader.image.message));
  if (reader.image.width > max_icon_side || reader.image.height > max_icon_side)
    return std::unexpected(fmt::format("cannot decode png: {} x {} pixels is too large for an icon",
                                       reader.image.width, reader.image.height));
  reader.image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = reader.image.width;
  out.height = reader.image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(reader.image));
  if (!png_image_finish_read(&reader.image, nullptr, out.rgba.data(), 0, nullptr))
    return std::unexpected(fmt::format("cannot decode png: {}", reader.image.message));
  return out;
}

}  // namespace quor::platform::gtk
