// The compiled-in page as the web view receives it from the asset scheme.
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded/app_context.hpp"
#include "embedded/asset_serving.hpp"

namespace quor::embedded {
namespace {

std::vector<std::uint8_t> source_file(const std::string& name) {
  std::ifstream in(std::string(QUOR_SOURCE_DIR) + "/ui/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_base64(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

class ServedPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  AppContext context = build_app_context(embedded_asset_set());
};

constexpr std::string_view configured_policy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:6684; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; ";

TEST_F(ServedPage, PolicyCarriesTheHashOfTheServedScript) {
  const auto script = serve_asset(context, "/app.js");
  const auto page = serve_asset(context, "/");
  ASSERT_TRUE(page.content_security_policy);
  const std::string expected =
      std::string(configured_policy) + "script-src 'self' 'sha256-" + sha256_base64(script.body) + "'";
  EXPECT_EQ(*page.content_security_policy, expected);
}

struct PathCase {
  std::string_view path;
  std::string_view file;  // whose bytes come back
  std::string_view content_type;
  bool policy;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class ServedPath : public ServedPage, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ServedPath, AnswersWithFileTypeAndPolicy) {
  const auto& c = GetParam();
  const auto served = serve_asset(context, c.path);
  EXPECT_EQ(served.body, source_file(std::string(c.file)));
  EXPECT_EQ(served.content_type, c.content_type);
  EXPECT_EQ(served.content_security_policy.has_value(), c.policy);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServedPath,
    ::testing::Values(PathCase{"/", "index.html", "text/html", true},
                      PathCase{"", "index.html", "text/html", true},
                      PathCase{"/index.html", "index.html", "text/html", true},
                      PathCase{"/nope", "index.html", "text/html", true},
                      PathCase{"/App.js", "index.html", "text/html", true},  // keys are case-sensitive
                      PathCase{"/app.js/", "index.html", "text/html", true},
                      PathCase{"/style.css", "style.css", "text/css", false},
                      PathCase{"/app.js", "app.js", "text/javascript", false},
                      PathCase{"app.js", "app.js", "text/javascript", false},
                      PathCase{"/app%2Ejs", "app.js", "text/javascript", false},
                      PathCase{"/%73tyle.css", "style.css", "text/css", false},
                      PathCase{"/app.js%", "index.html", "text/html", true},
                      PathCase{"/app.js%zz", "index.html", "text/html", true},
                      PathCase{"/%2561pp.js", "index.html", "text/html", true}));  // decoded once

// A set whose script entry is damaged: get gives none and the serving falls back to the page.
class DamagedSet : public ::testing::Test {
 protected:
  DamagedSet() {
    const auto real = embedded_asset_set();
    for (const auto& e : real.entries) {
      stored_.emplace_back(e.stored.begin(), e.stored.end());
      keys_.push_back(e.key);
    }
  }

  AppContext context_with(std::string_view damaged_key, void (*damage)(std::vector<std::uint8_t>&)) {
    entries_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == damaged_key) damage(stored_[i]);
      entries_.push_back({keys_[i], stored_[i]});
    }
    auto set = embedded_asset_set();
    set.entries = entries_;
    return build_app_context(set);
  }

  std::vector<std::string_view> keys_;
  std::vector<std::vector<std::uint8_t>> stored_;
  std::vector<AssetEntry> entries_;
};

TEST_F(DamagedSet, BadBytesGiveNoneAndThePageIsServed) {
  auto flip = [](std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i < b.size(); i += 3) b[i] = static_cast<std::uint8_t>(b[i] ^ 0x5a);
  };
  const auto context = context_with("/app.js", flip);
  EXPECT_FALSE(context.assets.get("/app.js"));
  const auto served = serve_asset(context, "/app.js");
  EXPECT_EQ(served.content_type, "text/html");
  EXPECT_EQ(served.body, source_file("index.html"));
  EXPECT_TRUE(served.content_security_policy);
}

TEST_F(DamagedSet, TruncatedOrTrailingBytesGiveNone) {
  const auto truncated = context_with("/style.css", [](std::vector<std::uint8_t>& b) { b.resize(b.size() / 2); });
  EXPECT_FALSE(truncated.assets.get("/style.css"));
  const auto trailing = context_with("/style.css", [](std::vector<std::uint8_t>& b) { b.push_back(0); });
  EXPECT_FALSE(trailing.assets.get("/style.css"));
  const auto empty = context_with("/style.css", [](std::vector<std::uint8_t>& b) { b.clear(); });
  EXPECT_FALSE(empty.assets.get("/style.css"));
}

TEST_F(DamagedSet, ADamagedPageStillGetsAnAnswer) {
  const auto context = context_with("/index.html", [](std::vector<std::uint8_t>& b) { b.resize(1); });
  const auto served = serve_asset(context, "/nope");
  EXPECT_TRUE(served.body.empty());
  EXPECT_EQ(served.content_type, "text/html");
  EXPECT_TRUE(served.content_security_policy);
}

}  // namespace
}  // namespace quor::embedded
