// Packs the front-end folder: every file brotli-compressed under its key, with the policy
// hashes of its scripts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quor::embed {

struct PackedAsset {
  std::string key;  // "/" + the path inside the folder
  std::size_t plain_size = 0;
  std::vector<std::uint8_t> stored;
};

struct PackedPage {
  std::string key;
  std::vector<std::string> script_hashes;  // of its inline scripts
};

struct PackedSet {
  std::vector<PackedAsset> assets;         // in key order
  std::vector<std::string> script_hashes;  // one per script file, in key order
  std::vector<PackedPage> pages;           // one per HTML page, in key order
};

inline constexpr int brotli_quality = 11;

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> plain);

std::expected<PackedSet, std::string> pack_folder(const std::filesystem::path& folder);

}  // namespace quor::embed
