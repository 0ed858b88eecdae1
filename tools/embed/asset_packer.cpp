/*
 * Turns a front-end folder into a PackedSet. Every regular file under the folder, found
 * recursively, is read, brotli-compressed and stored under a key made of "/" plus its relative
 * path with forward slashes. Files are handled in sorted key order, so the output is the same on
 * every run. Each .js file adds the policy hash of its whole contents, and each .html or .htm page
 * records the hashes of its inline script bodies.
 */
#include "asset_packer.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <string_view>

#include "app_description.hpp"
#include "inline_scripts.hpp"
#include "policy_hash.hpp"

namespace quor::embed {
namespace {

// A case-sensitive suffix test, so "/app.JS" is not counted as a script.
bool has_extension(const std::string& key, std::initializer_list<std::string_view> extensions) {
  return std::ranges::any_of(extensions, [&](std::string_view e) { return key.ends_with(e); });
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> plain) {
  // The buffer is sized to Brotli's worst-case bound plus a margin; the encoder writes the real
  // length back into size, and the buffer is then shrunk to it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(brotli_quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(), plain.data(),
                             &size, out.data()))
    return std::unexpected("brotli cannot compress the file");
  out.resize(size);
  return out;
}

std::expected<PackedSet, std::string> pack_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected("no front-end folder " + folder.string());

  PackedSet set;
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  // Uses the error_code overloads, so a listing failure ends the loop and is reported below
  // instead of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != decltype(it){};
       it.increment(ec)) {
    if (it->is_regular_file()) files.emplace_back("/" + it->path().lexically_relative(folder).generic_string(), it->path());
  }
  if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
  std::ranges::sort(files);

  for (const auto& [key, path] : files) {
    auto plain = read_bytes(path);
    if (!plain) return std::unexpected(plain.error());
    auto stored = brotli_compress(*plain);
    if (!stored) return std::unexpected(key + ": " + stored.error());

    if (has_extension(key, {".js"})) set.script_hashes.push_back(policy_hash(*plain));
    if (has_extension(key, {".html", ".htm"})) {
      PackedPage page{key, {}};
      const std::string_view html(reinterpret_cast<const char*>(plain->data()), plain->size());
      for (auto script : inline_scripts(html))
        page.script_hashes.push_back(
            policy_hash(std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size())));
      set.pages.push_back(std::move(page));
    }
    set.assets.push_back({key, plain->size(), std::move(*stored)});
  }
  return set;
}

}  // namespace quor::embed
