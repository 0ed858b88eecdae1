/*
 * Turns RGBA pixels into a PNG file. Every row is filtered with one PNG filter type and the result
 * is deflated with zlib. The smallest of ten trials, five filters times two strategies, goes into
 * a single IDAT chunk between IHDR and IEND. All filtering assumes four bytes per pixel, to match
 * the colour type written in the header.
 */
#include "png_writer.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace quor::icons {
namespace {

constexpr std::size_t bytes_per_pixel = 4;

// Writes the four bytes big-endian, as PNG requires for lengths and header fields.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, so it starts at type_at.
  const auto crc = crc32(0L, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties go to the left byte first, then the one above, then the one above-left.
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row run through one of the five PNG filters.
std::vector<std::uint8_t> filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> prev,
                                     std::uint8_t type) {
  std::vector<std::uint8_t> out(row.size() + 1);
  out[0] = type;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // a is the same channel one pixel to the left, b the byte above and c the byte above-left;
    // each is 0 outside the image, so on the first row filter 2 leaves the bytes unchanged.
    const int a = i >= bytes_per_pixel ? row[i - bytes_per_pixel] : 0;
    const int b = prev.empty() ? 0 : prev[i];
    const int c = (i >= bytes_per_pixel && !prev.empty()) ? prev[i - bytes_per_pixel] : 0;
    int predicted = 0;
    switch (type) {
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      case 4: predicted = paeth(a, b, c); break;
      default: break;
    }
    // The difference wraps modulo 256 through the cast: 10 - 250 is stored as 16.
    out[i + 1] = static_cast<std::uint8_t>(row[i] - predicted);
  }
  return out;
}

std::vector<std::uint8_t> deflate_all(std::span<const std::uint8_t> raw, int strategy) {
  z_stream z{};
  // Uses level 9, a 15-bit window with the zlib wrapper that PNG uses, and the largest memory
  // level.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, strategy) != Z_OK) throw std::runtime_error("deflateInit2 failed");
  // The buffer is sized by deflateBound, so one Z_FINISH call can complete the stream; any result
  // other than Z_STREAM_END is an error.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                     std::uint32_t height) {
  const std::size_t stride = std::size_t{width} * bytes_per_pixel;
  // For width 32 the stride is 128 bytes, so a height of 32 needs exactly 4096 bytes.
  if (rgba.size() != stride * height) throw std::invalid_argument("pixel count does not match the size");

  // Every fixed filter and every strategy is tried; the smallest stream wins.
  std::vector<std::uint8_t> best;
  for (std::uint8_t type = 0; type <= 4; ++type) {
    std::vector<std::uint8_t> raw;
    for (std::size_t y = 0; y < height; ++y) {
      auto row = rgba.subspan(y * stride, stride);
      auto prev = y == 0 ? std::span<const std::uint8_t>{} : rgba.subspan((y - 1) * stride, stride);
      auto filtered = filter_row(row, prev, type);
      raw.insert(raw.end(), filtered.begin(), filtered.end());
    }
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
      auto packed = deflate_all(raw, strategy);
      // Strict less-than keeps the earliest of equal sizes, so the choice is the same on every
      // run.
      if (best.empty() || packed.size() < best.size()) best = std::move(packed);
    }
  }

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit, RGBA, deflate, adaptive, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", best);
  put_chunk(png, "IEND", {});
  return png;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Any earlier content is truncated, and the stream state is checked only once, after the write,
  // so a failure to open also throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace quor::icons
