#include "update/update_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "text/one_line.hpp"

#include "update/admin_install.hpp"
#include "update/https_fetch.hpp"
#include "update/install_tree.hpp"
#include "update/manifest.hpp"
#include "update/release_check.hpp"
#include "update/test_seam.hpp"
#include "update/version_record.hpp"

namespace quor::update {

namespace fs = std::filesystem;

namespace {

void updater_note(const std::string& text) {
  const std::string line = "quor updater: " + text::one_line(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

// Versions whose install through pkexec was declined or cannot happen, for the life of the
// process: the user is asked once per version, and nothing is downloaded for them again.
class UnaskedVersions {
 public:
  void add(const fs::path& root, const std::string& version) {
    std::scoped_lock lock(mutex_);
    versions_.emplace(root.string(), version);
  }
  bool contains(const fs::path& root, const std::string& version) const {
    std::scoped_lock lock(mutex_);
    return versions_.contains({root.string(), version});
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> versions_;
};

UnaskedVersions& unasked_versions() {
  static UnaskedVersions versions;
  return versions;
}

bool runnable(const fs::path& program) { return ::access(program.c_str(), X_OK) == 0; }

std::optional<embedded::SemVer> version_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = embedded::parse_semver(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool above(const embedded::SemVer& a, const std::optional<embedded::SemVer>& b) {
  return !b || embedded::compare_precedence(a, *b) > 0;
}

}  // namespace

bool UpdateService::root_writable() const { return ::access(config_.install_root.c_str(), W_OK) == 0; }

platform::Result<std::optional<platform::UpdateOffer>> UpdateService::check_update() {
  // A staging folder of an install that was killed would otherwise stay for good; one that
  // another process is filling is safe behind the lock it holds.
  if (root_writable())
    if (auto lock = lock_install_root(config_.install_root, false)) remove_stale_leftovers(config_.install_root);

  // Another install is ahead of this process: it restarts into that, with nothing to fetch.
  const std::optional<std::string> current_text = current_version(config_.install_root);
  const std::optional<embedded::SemVer> current = version_of(current_text);
  if (current && embedded::compare_precedence(*current, config_.own_version) > 0 &&
      runnable(config_.install_root / *current_text / program_name))
    return platform::UpdateOffer{*current_text, "", "", true};

  auto answer = https_get({config_.endpoint, "application/json", config_.max_manifest_bytes,
                           std::chrono::seconds(60), config_.ca_file});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("the release manifest answered with status {}", answer->status));
  auto manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(answer->body.data()), answer->body.size()));
  if (!manifest) return std::unexpected(manifest.error());

  // Only forward: newer than this program, than the version `current` names, than any version
  // tree present and than anything this user installed before.
  if (!above(manifest->version, config_.own_version) || !above(manifest->version, current)) return std::nullopt;
  std::optional<embedded::SemVer> recorded;
  if (config_.version_record) {
    RecordReading record = read_record(*config_.version_record);
    if (record.problem) updater_note(fmt::format("the record of installed versions cannot be used: {}", *record.problem));
    recorded = std::move(record.version);
  }
  if (!above(manifest->version, recorded)) return std::nullopt;
  if (const auto present = highest_version_present(config_.install_root);
      present && !above(manifest->version, present->version))
    return std::nullopt;

  if (!manifest->build)
    return std::unexpected(fmt::format("the release {} has no build for {}", manifest->version_text, this_platform));
  if (!manifest->build->url.starts_with("https://"))
    return std::unexpected(fmt::format("the release {} is not offered over https: {}", manifest->version_text,
                                       manifest->build->url));
  if (unasked_versions().contains(config_.install_root, manifest->version_text)) return std::nullopt;
  // Nothing is downloaded for an install that cannot happen, and that is said once.
  if (!root_writable() && !runnable(config_.pkexec)) {
    const std::string why = std::strerror(errno);
    unasked_versions().add(config_.install_root, manifest->version_text);
    return std::unexpected(
        fmt::format("the prefix is not writable and {} cannot run: {}", config_.pkexec.string(), why));
  }
  return platform::UpdateOffer{manifest->version_text, manifest->build->url, manifest->build->signature};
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
  if (root_writable()) {
    installed = install_version(config_.install_root, offer.version, archive,
                                {config_.max_unpacked_bytes, config_.max_archive_entries});
  } else {
    installed = install_as_administrator(config_.pkexec, config_.program, archive, offer.signature, offer.version);
    // Declined or failed with administrator rights: not asked again for this version.
    if (!installed) unasked_versions().add(config_.install_root, offer.version);
  }
  if (!installed) return installed;
  // The tree is in place; a record that cannot be written only costs one witness of the guard.
  if (config_.version_record)
    if (auto recorded = record_installed(*config_.version_record, offer.version); !recorded)
      updater_note(fmt::format("the record of installed versions cannot be written: {}", recorded.error()));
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
