// Test builds only (QUOR_UPDATE_TEST_SEAM): update-test.json next to the program replaces
// the endpoint, the key, the version the updater compares with and the pkexec it runs, and
// adds a CA to trust.
#include "update/test_seam.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "update/update_service.hpp"

namespace quor::update {

platform::Result<> apply_test_seam(ServiceConfig& config, const std::filesystem::path& version_tree) {
  std::ifstream in(version_tree / "update-test.json");
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  const auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object()) return std::unexpected("update-test.json is not a JSON object");
  if (auto it = json.find("endpoint"); it != json.end()) config.endpoint = it->get<std::string>();
  if (auto it = json.find("ca_file"); it != json.end()) config.ca_file = it->get<std::string>();
  if (auto it = json.find("pkexec"); it != json.end()) config.pkexec = it->get<std::string>();
  if (auto it = json.find("pubkey"); it != json.end()) {
    auto key = parse_public_key(it->get<std::string>());
    if (!key) return std::unexpected(key.error());
    config.key = *key;
  }
  if (auto it = json.find("version"); it != json.end()) {
    auto version = embedded::parse_semver(it->get<std::string>());
    if (!version) return std::unexpected(version.error());
    config.own_version = *version;
  }
  return {};
}

}  // namespace quor::update
