#include "update/update_service.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "update/admin_install.hpp"
#include "update/https_fetch.hpp"
#include "update/install_tree.hpp"
#include "update/manifest.hpp"
#include "update/release_check.hpp"
#include "update/test_seam.hpp"
#include "update/version_record.hpp"

namespace quor::update {

namespace fs = std::filesystem;

platform::Result<std::optional<platform::UpdateOffer>> UpdateService::check_update() {
  auto answer = https_get({config_.endpoint, "application/json", config_.max_manifest_bytes,
                           std::chrono::seconds(60), config_.ca_file});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("the release manifest answered with status {}", answer->status));
  auto manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(answer->body.data()), answer->body.size()));
  if (!manifest) return std::unexpected(manifest.error());

  // Only forward: newer than this program and than anything this user installed before.
  if (embedded::compare_precedence(manifest->version, config_.own_version) <= 0) return std::nullopt;
  if (config_.version_record)
    if (auto highest = read_highest_installed(*config_.version_record);
        highest && embedded::compare_precedence(manifest->version, *highest) <= 0)
      return std::nullopt;

  const auto build = manifest->platforms.find(this_platform);
  if (build == manifest->platforms.end())
    return std::unexpected(fmt::format("the release {} has no build for {}", manifest->version_text, this_platform));
  if (!build->second.url.starts_with("https://"))
    return std::unexpected(fmt::format("the release {} is not offered over https: {}", manifest->version_text,
                                       build->second.url));
  return platform::UpdateOffer{manifest->version_text, build->second.url, build->second.signature};
}

platform::Result<> UpdateService::download_and_install_update(const platform::UpdateOffer& offer) {
  auto answer = https_get({offer.download_url, "application/octet-stream", config_.max_archive_bytes,
                           std::chrono::seconds(900), config_.ca_file});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("the download of {} answered with status {}", offer.download_url, answer->status));
  if (auto checked = check_release(answer->body, offer.signature, config_.key, offer.version); !checked)
    return std::unexpected(checked.error());
  return install(offer, answer->body);
}

platform::Result<> UpdateService::install(const platform::UpdateOffer& offer, const std::vector<std::uint8_t>& archive) {
  platform::Result<> installed;
  if (::access(config_.install_root.c_str(), W_OK) == 0) {
    installed = install_version(config_.install_root, offer.version, archive, config_.max_unpacked_bytes);
  } else {
    installed = install_as_administrator(config_.pkexec, config_.program, archive, offer.signature, offer.version);
  }
  if (!installed) return installed;
  // The tree is in place; a record that cannot be written only costs the replay guard.
  if (config_.version_record) (void)record_installed(*config_.version_record, offer.version);
  return {};
}

platform::Result<ServiceConfig> shipped_config(const nlohmann::json& settings, const embedded::SemVer& own_version) {
  if (!settings.is_object()) return std::unexpected("the configuration holds no updater settings");
  const nlohmann::json none;
  const nlohmann::json& endpoints = settings.contains("endpoints") ? settings.at("endpoints") : none;
  if (!endpoints.is_array() || endpoints.empty() || !endpoints.at(0).is_string())
    return std::unexpected("the configuration names no update endpoint");
  const nlohmann::json& pubkey = settings.contains("pubkey") ? settings.at("pubkey") : none;
  if (!pubkey.is_string()) return std::unexpected("the configuration holds no update key");

  ServiceConfig config;
  config.endpoint = endpoints.at(0).get<std::string>();
  if (!config.endpoint.starts_with("https://"))
    return std::unexpected(fmt::format("the update endpoint {} is not https", config.endpoint));
  auto key = parse_public_key(pubkey.get<std::string>());
  if (!key) return std::unexpected(key.error());
  config.key = *key;
  config.own_version = own_version;

  auto program = own_program();
  if (!program) return std::unexpected("the program's own file cannot be found");
  auto layout = layout_of(*program);
  if (!layout)
    return std::unexpected(fmt::format("{} does not run from an installed tree ({}/<version>/{}), so it cannot "
                                       "replace itself",
                                       program->string(), "lib/quor-tray", program_name));
  config.install_root = layout->root;
  config.program = *program;
  config.version_record = default_version_record();
  if (auto adjusted = apply_test_seam(config, program->parent_path()); !adjusted) return std::unexpected(adjusted.error());
  return config;
}

platform::Result<std::unique_ptr<platform::Updater>> build_updater(const nlohmann::json& settings,
                                                                   const embedded::SemVer& own_version) {
  auto config = shipped_config(settings, own_version);
  if (!config) return std::unexpected(config.error());
  return std::make_unique<UpdateService>(std::move(*config));
}

}  // namespace quor::update
