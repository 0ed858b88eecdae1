// The asset set the build step compiled in, read back through the provider.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded/app_context.hpp"

namespace quor::embedded {
namespace {

namespace fs = std::filesystem;

TEST(CompiledAssets, HoldEveryFileOfThePageFolderInKeyOrder) {
  const fs::path folder = fs::path(QUOR_SOURCE_DIR) / "ui";
  std::vector<std::string> keys_on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) keys_on_disk.push_back("/" + entry.path().lexically_relative(folder).generic_string());
  std::ranges::sort(keys_on_disk);

  const AssetProvider provider(embedded_asset_set());
  std::vector<std::string> keys;
  for (const auto& e : provider.list()) keys.emplace_back(e.key);
  ASSERT_EQ(keys, keys_on_disk);

  for (const auto& key : keys) {
    std::ifstream in(folder.string() + key, std::ios::binary);
    const std::vector<std::uint8_t> plain{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(provider.get(key), plain) << key;
  }
}

TEST(CompiledAssets, ScriptHashesCoverTheScriptFileAndThePageHasNoInlineScript) {
  const AssetProvider provider(embedded_asset_set());
  const auto hashes = provider.hashes_for_page("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_TRUE(hashes[0].starts_with("'sha256-") && hashes[0].ends_with("='"));
}

TEST(CompiledAssets, MissingKeysGiveNone) {
  const AssetProvider provider(embedded_asset_set());
  for (std::string_view key : {"", "/", "index.html", "/INDEX.HTML", "/app.js.map"})
    EXPECT_FALSE(provider.get(key)) << key;
}

TEST(AssetProviderHashes, SetWideFirstThenThePagesOwn) {
  static constexpr std::string_view set_wide[] = {"'sha256-a'", "'sha256-b'"};
  static constexpr std::string_view inline_of_about[] = {"'sha256-c'"};
  static constexpr PageHashes pages[] = {{"/index.html", {}}, {"/about.html", inline_of_about}};
  const AssetProvider provider(AssetSet{{}, set_wide, pages});

  using Hashes = std::vector<std::string>;
  EXPECT_EQ(provider.hashes_for_page("/about.html"), (Hashes{"'sha256-a'", "'sha256-b'", "'sha256-c'"}));
  EXPECT_EQ(provider.hashes_for_page("/index.html"), (Hashes{"'sha256-a'", "'sha256-b'"}));
  EXPECT_EQ(provider.hashes_for_page("/other.html"), (Hashes{"'sha256-a'", "'sha256-b'"}));
}

}  // namespace
}  // namespace quor::embedded
