// The application configuration file (config/quor.conf.json), read and checked.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded/app_context.hpp"

namespace quor::embed {

struct AppDescription {
  std::string product_name;
  std::string version_text;  // checked to parse
  std::string identifier;
  std::string authors, description, package_name;
  std::vector<embedded::WindowDefinition> windows;
  std::vector<embedded::CspDirective> csp;
  bool with_global_bridge = true;
  std::string frontend_dist;                         // as written, relative to the config folder
  std::vector<std::string> bundle_icons;             // as written
  std::filesystem::path default_window_icon;         // resolved against the config folder
  std::vector<std::filesystem::path> capabilities;   // resolved
  std::filesystem::path permission_sets;             // resolved
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

std::expected<AppDescription, std::string> read_app_description(const std::filesystem::path& config_file);

// Reads a whole file; the error names the file.
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const std::filesystem::path& file);
std::expected<nlohmann::ordered_json, std::string> read_json(const std::filesystem::path& file);

}  // namespace quor::embed
