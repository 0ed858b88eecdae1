/*
 * Validates group and capability documents read from JSON, then expands each capability's
 * permissions through the groups' sets into full command names and pairs them with the
 * capability's windows to build the grant. The two readers check only shape. Unknown groups,
 * unknown permissions and set cycles show up in resolve_grant, through Resolver::expand, which
 * recurses through sets and stops at the first error. Errors come back as text, each prefixed with
 * the name of what was being read.
 */
#include "permission_resolver.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace quor::embed {
namespace {

using Error = std::unexpected<std::string>;

// A missing key, a value that is not an array, or any item that is not a string all give the same
// error; an empty array is accepted.
std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::ordered_json& doc,
                                                                 const char* key, const std::string& where) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return Error(where + ": \"" + key + "\" must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return Error(where + ": \"" + key + "\" must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Gives a bare command's implied permission, e.g. "read_file" becomes "allow-read-file".
std::string allow_name(std::string_view command) {
  std::string name = "allow-" + std::string(command);
  std::ranges::replace(name, '_', '-');
  return name;
}

class Resolver {
 public:
  explicit Resolver(std::span<const PermissionGroup> groups) : groups_(groups) {}

  // Appends the commands of a permission or set; `trail` holds the sets being expanded.
  std::expected<void, std::string> expand(const std::string& qualified, std::vector<std::string>& out,
                                          std::vector<std::string>& trail) {
    // Splits at the first colon, so "fs:default" gives group "fs" and name "default"; any later
    // colon stays in the name.
    const auto colon = qualified.find(':');
    if (colon == std::string::npos) return Error("permission \"" + qualified + "\" names no group");
    const std::string group_name = qualified.substr(0, colon);
    const std::string name = qualified.substr(colon + 1);
    const auto* group = find_group(group_name);
    if (!group) return Error("unknown permission group \"" + group_name + "\" in \"" + qualified + "\"");

    // Sets are looked up before commands, so a set named like an implied permission hides it.
    if (const auto set = group->sets.find(name); set != group->sets.end()) {
      // Only the sets on the current path are in `trail`, so a cycle a:x -> a:y -> a:x fails. A
      // set reached through two separate branches is expanded twice and may append a command
      // twice; resolve_grant drops those repeats.
      if (std::ranges::find(trail, qualified) != trail.end())
        return Error("permission set \"" + qualified + "\" includes itself");
      trail.push_back(qualified);
      for (const auto& member : set->second) {
        // A member without a colon belongs to this set's group: in group "fs", "allow-read"
        // becomes "fs:allow-read".
        const std::string full = member.find(':') == std::string::npos ? group_name + ":" + member : member;
        if (auto done = expand(full, out, trail); !done) return done;
      }
      trail.pop_back();
      return {};
    }
    const std::string prefix = "plugin:" + group_name + "|";
    for (const auto& command : group->commands) {
      // read_permission_group made every command begin with this prefix, so stripping it leaves
      // the bare command: "plugin:fs|read_file" gives "read_file", compared as "allow-read-file".
      if (allow_name(std::string_view(command).substr(prefix.size())) == name) {
        out.push_back(command);
        return {};
      }
    }
    return Error("unknown permission \"" + qualified + "\"");
  }

 private:
  const PermissionGroup* find_group(const std::string& name) const {
    // If two groups share a name, the first one in the span is used.
    const auto it = std::ranges::find(groups_, name, &PermissionGroup::group);
    return it == groups_.end() ? nullptr : &*it;
  }

  std::span<const PermissionGroup> groups_;
};

}  // namespace

std::expected<PermissionGroup, std::string> read_permission_group(const nlohmann::ordered_json& doc) {
  PermissionGroup group;
  if (!doc.is_object() || !doc.contains("group") || !doc["group"].is_string())
    return Error("a permission group needs a \"group\" name");
  group.group = doc["group"].get<std::string>();
  const std::string where = "permission group \"" + group.group + "\"";
  auto commands = string_list(doc, "commands", where);
  if (!commands) return Error(commands.error());
  const std::string prefix = "plugin:" + group.group + "|";
  std::set<std::string> seen;
  for (const auto& command : *commands) {
    // At least one character must follow the prefix, so "plugin:fs|" alone is rejected.
    if (!command.starts_with(prefix) || command.size() == prefix.size())
      return Error(where + ": command \"" + command + "\" does not begin \"" + prefix + "\"");
    if (!seen.insert(command).second) return Error(where + ": command \"" + command + "\" is listed twice");
  }
  group.commands = std::move(*commands);

  const auto sets = doc.find("sets");
  if (sets == doc.end() || !sets->is_object()) return Error(where + ": \"sets\" must be an object");
  // Set members are only checked to be texts here; whether they name anything is left to
  // Resolver::expand.
  for (const auto& [name, members] : sets->items()) {
    std::vector<std::string> list;
    if (!members.is_array()) return Error(where + ": set \"" + name + "\" must be a list of texts");
    for (const auto& m : members) {
      if (!m.is_string()) return Error(where + ": set \"" + name + "\" must be a list of texts");
      list.push_back(m.get<std::string>());
    }
    group.sets.emplace(name, std::move(list));
  }
  return group;
}

std::expected<Capability, std::string> read_capability(const nlohmann::ordered_json& doc) {
  Capability capability;
  if (!doc.is_object() || !doc.contains("identifier") || !doc["identifier"].is_string())
    return Error("a capability needs an \"identifier\"");
  capability.identifier = doc["identifier"].get<std::string>();
  const std::string where = "capability \"" + capability.identifier + "\"";
  auto windows = string_list(doc, "windows", where);
  if (!windows) return Error(windows.error());
  auto permissions = string_list(doc, "permissions", where);
  if (!permissions) return Error(permissions.error());
  // "local" is required in the document, even though Capability defaults it to true.
  if (!doc.contains("local") || !doc["local"].is_boolean()) return Error(where + ": \"local\" must be true or false");
  capability.windows = std::move(*windows);
  capability.permissions = std::move(*permissions);
  capability.local = doc["local"].get<bool>();
  return capability;
}

std::expected<std::vector<embedded::GrantEntry>, std::string> resolve_grant(
    std::span<const PermissionGroup> groups, std::span<const Capability> capabilities) {
  Resolver resolver(groups);
  std::vector<embedded::GrantEntry> grant;
  for (const auto& capability : capabilities) {
    std::vector<std::string> commands;
    for (const auto& permission : capability.permissions) {
      std::vector<std::string> trail;
      if (auto done = resolver.expand(permission, commands, trail); !done)
        return Error("capability \"" + capability.identifier + "\": " + done.error());
    }
    // Windows form the outer loop, so windows [main, about] with commands [c1, c2] give main/c1,
    // main/c2, about/c1, about/c2. A capability with no windows adds nothing, though its
    // permissions were still checked.
    for (const auto& window : capability.windows) {
      for (const auto& command : commands) {
        // An entry is a repeat only if command, window and local all match, found by scanning
        // everything granted so far.
        const bool known = std::ranges::any_of(grant, [&](const embedded::GrantEntry& e) {
          return e.command == command && e.window == window && e.local == capability.local;
        });
        if (!known) grant.push_back({command, capability.local, window});
      }
    }
  }
  return grant;
}

}  // namespace quor::embed
