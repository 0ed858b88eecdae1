// The updater service: the manifest over HTTPS, the offer, the download, the signature check
// and the install into the per-version tree (through pkexec when the prefix is not ours).
// Notes that are not failures of a step (a record that cannot be used, say) go to standard
// error as "quor updater: " lines of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "embedded/semver.hpp"
#include "platform/updater.hpp"
#include "update/minisign.hpp"

namespace quor::update {

struct ServiceConfig {
  std::string endpoint;
  PublicKey key;
  embedded::SemVer own_version;
  std::filesystem::path install_root;  // <prefix>/lib/quor-tray
  std::filesystem::path program;       // what pkexec runs for the install step
  std::optional<std::filesystem::path> version_record;
  // Trusted instead of the system's store: only the tests construct a service with one.
  std::optional<std::string> ca_file;
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::size_t max_manifest_bytes = 1u << 20;
  std::size_t max_archive_bytes = 256u << 20;
  std::uint64_t max_unpacked_bytes = 1ull << 30;
  std::uint64_t max_archive_entries = 10'000;
};

class UpdateService final : public platform::Updater {
 public:
  explicit UpdateService(ServiceConfig config) : config_(std::move(config)) {}

  platform::Result<std::optional<platform::UpdateOffer>> check_update() override;
  platform::Result<> download_and_install_update(const platform::UpdateOffer& offer) override;

 private:
  platform::Result<> install(const platform::UpdateOffer& offer, const std::vector<std::uint8_t>& archive);
  bool root_writable() const;

  ServiceConfig config_;
};

// The compiled-in settings, the system's CA store and the tree this program runs from.
platform::Result<ServiceConfig> shipped_config(const nlohmann::json& settings, const embedded::SemVer& own_version);

// The shipped road: the "updater" settings of the compiled-in configuration, the system's CA
// store and the tree this program runs from. An error when any of them cannot be used.
platform::Result<std::unique_ptr<platform::Updater>> build_updater(const nlohmann::json& settings,
                                                                   const embedded::SemVer& own_version);

}  // namespace quor::update
