#include "update/manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quor::update {

std::expected<Manifest, std::string> parse_manifest(std::string_view json_text, std::string_view platform) {
  const auto json = nlohmann::json::parse(json_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected("the release manifest is not a JSON object");
  const auto text_field = [&](const nlohmann::json& object, const char* name) -> std::expected<std::string, std::string> {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
      return std::unexpected(fmt::format("the release manifest has no text \"{}\"", name));
    return it->get<std::string>();
  };

  Manifest manifest;
  auto version = text_field(json, "version");
  if (!version) return std::unexpected(version.error());
  auto parsed = embedded::parse_semver(*version);
  if (!parsed) return std::unexpected(fmt::format("the release manifest's version is not valid: {}", parsed.error()));
  manifest.version_text = std::move(*version);
  manifest.version = std::move(*parsed);
  if (auto date = text_field(json, "pub_date")) manifest.pub_date = std::move(*date);

  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object())
    return std::unexpected("the release manifest has no \"platforms\" object");
  const auto entry = platforms->find(platform);
  if (entry == platforms->end()) return manifest;
  if (!entry->is_object()) return std::unexpected(fmt::format("the platform entry \"{}\" is not an object", platform));
  auto url = text_field(*entry, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = text_field(*entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  manifest.build = ReleaseBuild{std::move(*url), std::move(*signature)};
  return manifest;
}

std::string trusted_comment_for(std::string_view version_text, std::string_view platform) {
  return fmt::format("quor-tray {} {}", version_text, platform);
}

}  // namespace quor::update
