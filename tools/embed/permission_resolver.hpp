// Resolves the capabilities of the configuration into the grant the platform checks: one
// entry per command, context and window.
//
// A group file names every command of one group ("plugin:<group>|<command>") and its
// permission sets. Each command has an implied permission "allow-<command>", with '_' written
// as '-'. A set lists permissions and other sets, "<group>:<name>" or, within its own group,
// "<name>". A capability names the windows and the sets it grants.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded/app_context.hpp"

namespace quor::embed {

struct PermissionGroup {
  std::string group;
  std::vector<std::string> commands;
  std::map<std::string, std::vector<std::string>> sets;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = true;
  std::vector<std::string> permissions;  // qualified: "<group>:<name>"
};

std::expected<PermissionGroup, std::string> read_permission_group(const nlohmann::ordered_json& doc);
std::expected<Capability, std::string> read_capability(const nlohmann::ordered_json& doc);

// The entries in the order the capabilities first name them, without repeats.
std::expected<std::vector<embedded::GrantEntry>, std::string> resolve_grant(
    std::span<const PermissionGroup> groups, std::span<const Capability> capabilities);

}  // namespace quor::embed
