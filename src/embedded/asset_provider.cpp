/*
 * Serves AssetProvider's lookups from the compiled-in asset set. get finds an entry by its key and
 * brotli-decodes the stored bytes into a new vector on each call. hashes_for_page joins the
 * set-wide script hashes with the page's own.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "embedded/app_context.hpp"

namespace quor::embedded {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The whole stream or none: a truncated stream, bad bytes or bytes after its end all fail.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
  // A fresh decoder for each call, destroyed by the deleter on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  // The first guess is four times the stored size, at least 1024 bytes: 300 stored bytes start at
  // 1200 and double to 2400 on NEEDS_MORE_OUTPUT.
  std::vector<std::uint8_t> plain(std::max<std::size_t>(stored.size() * 4, 1024));
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t produced = 0;
  while (true) {
    // The output pointer is rebuilt on each pass from plain.data(), because the resize below may
    // move the buffer.
    std::size_t avail_out = plain.size() - produced;
    std::uint8_t* next_out = plain.data() + produced;
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = static_cast<std::size_t>(next_out - plain.data());
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left over after a complete stream reject the whole entry.
      if (avail_in != 0) return std::nullopt;
      plain.resize(produced);
      return plain;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      plain.resize(plain.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or input that ends too early
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  // A linear search over keys; the first of any duplicate keys wins. An empty set gives nullopt.
  const auto it = std::ranges::find(set_.entries, key, &AssetEntry::key);
  if (it == set_.entries.end()) return std::nullopt;
  return decompress(it->stored);
}

std::vector<std::string> AssetProvider::hashes_for_page(std::string_view key) const {
  // Set-wide hashes come first and the page's own are appended. A page without its own entry gets
  // only the set-wide ones.
  std::vector<std::string> hashes(set_.script_hashes.begin(), set_.script_hashes.end());
  const auto page = std::ranges::find(set_.page_hashes, key, &PageHashes::page);
  if (page != set_.page_hashes.end()) hashes.insert(hashes.end(), page->script_hashes.begin(), page->script_hashes.end());
  return hashes;
}

}  // namespace quor::embedded
