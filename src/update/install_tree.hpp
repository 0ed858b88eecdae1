// The installed program: one self-contained tree per version and one stable entry.
//   <prefix>/lib/quor-tray/<version>/quor-tray      the program of that version
//   <prefix>/lib/quor-tray/current -> <version>     the version that runs
//   <prefix>/bin/quor-tray -> ../lib/quor-tray/current/quor-tray
// An install unpacks into a new version directory and then moves `current` with one rename,
// so the running tree stays whole until the switch and a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "update/own_program.hpp"

namespace quor::update {

inline constexpr const char* program_name = "quor-tray";

struct InstallLayout {
  std::filesystem::path root;          // <prefix>/lib/quor-tray
  std::filesystem::path stable_entry;  // <prefix>/bin/quor-tray
};

// The layout the program at `program` (a resolved path) belongs to; none when it does not
// run from such a tree (a build folder, say).
std::optional<InstallLayout> layout_of(const std::filesystem::path& program);

// Unpacks the archive as the tree of `version_text` and makes it current.
std::expected<void, std::string> install_version(const std::filesystem::path& root, const std::string& version_text,
                                                 std::span<const std::uint8_t> archive,
                                                 std::uint64_t max_unpacked_bytes);

// The version `current` names; none when the link is missing.
std::optional<std::string> current_version(const std::filesystem::path& root);

}  // namespace quor::update
