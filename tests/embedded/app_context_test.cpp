// The record build_app_context assembles from the compiled-in configuration.
#include <sodium.h>

#include <string>

#include <gtest/gtest.h>

#include "embedded/app_context.hpp"

namespace quor::embedded {
namespace {

class Record : public ::testing::Test {
 protected:
  AppContext context = build_app_context(embedded_asset_set());
};

TEST_F(Record, IdentityAndPackage) {
  EXPECT_EQ(context.product_name, "Quor");
  EXPECT_EQ(context.version_text, "0.2.1");
  EXPECT_EQ(context.version, (SemVer{0, 2, 1, "", ""}));
  EXPECT_EQ(context.identifier, "dev.vardo17.quorvalemint.tray");
  EXPECT_EQ(context.package.name, "Quor");
  EXPECT_EQ(context.package.version, context.version);
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "quorvalemint tray \u2014 thin viewer over the local quor daemon");
  EXPECT_EQ(context.package.package_name, "quor-tray");
  EXPECT_EQ(context.frontend_dist, "../ui");
  EXPECT_TRUE(context.with_global_bridge);
}

TEST_F(Record, TheOneWindow) {
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& w = context.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "quorvalemint");
  EXPECT_EQ(w.width, 1080);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_TRUE(w.create);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top);
  EXPECT_EQ(w.background, (Rgba{15, 12, 8, 255}));
}

TEST_F(Record, PolicyDirectivesInOrderWithoutScriptSrc) {
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  for (const auto& d : context.csp) csp.emplace_back(d.name, d.sources);
  const decltype(csp) expected = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", "http://127.0.0.1:6684"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:"}},
  };
  EXPECT_EQ(csp, expected);
}

TEST_F(Record, IconsCompiledIn) {
  EXPECT_EQ(context.default_window_icon_rgba.size(), 4096u);
  EXPECT_EQ(context.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns",
                                                            "icons/icon.ico"}));
}

TEST_F(Record, DeepLinkScheme) {
  EXPECT_EQ(context.plugins.at("deep-link").at("desktop").at("schemes"), nlohmann::json::array({"quor"}));
}

std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr,
                        &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(size);
  return out;
}

TEST_F(Record, UpdaterEndpointAndKey) {
  const auto& updater = context.plugins.at("updater");
  const auto endpoints = updater.at("endpoints");
  ASSERT_EQ(endpoints.size(), 1u);
  const auto endpoint = endpoints[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/releases/latest/latest.json")) << endpoint;
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");

  // A two-line minisign public-key file: a comment, then "Ed" + key id + Ed25519 key.
  const auto pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  const auto file = base64_decode(pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  ASSERT_TRUE(file.ends_with("\n"));
  const auto key = base64_decode(file.substr(newline + 1, file.size() - newline - 2));
  EXPECT_EQ(key.size(), 2u + 8u + 32u);
  EXPECT_TRUE(key.starts_with("Ed"));
}

}  // namespace
}  // namespace quor::embedded
