// The program's side of the update module, in a test program that has no module beside it:
// both calls fail with the reason, every time, and nothing is fetched or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "update/archive_unpack.hpp"
#include "update/https_fetch.hpp"

namespace quor::update {
namespace {

TEST(IoModuleLoader, WithoutTheModuleBothCallsFailWithTheReason) {
  const auto into = std::filesystem::temp_directory_path() / "quor-io-module-loader-test";
  std::filesystem::remove_all(into);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto fetched = https_get(FetchRequest{"https://127.0.0.1:9/latest.json", "application/json", 1024, {}, {}});
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().find("the updater's network module did not load"), std::string::npos) << fetched.error();
    EXPECT_NE(fetched.error().find("libquor-update-io.so"), std::string::npos) << fetched.error();

    const std::vector<std::uint8_t> archive(512, 0);
    const auto unpacked = unpack_archive(archive, into, 1 << 20, 100);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), fetched.error());
  }
  EXPECT_FALSE(std::filesystem::exists(into));
}

}  // namespace
}  // namespace quor::update
