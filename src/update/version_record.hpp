// The highest version this user ever installed, kept under XDG_STATE_HOME, so that a
// manifest cannot lead back to an older release (no rollback) or replay one installed before.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "embedded/semver.hpp"

namespace quor::update {

// $XDG_STATE_HOME/quorvalemint/installed-version, with ~/.local/state when the variable is
// unset or not absolute; none without a home either.
std::optional<std::filesystem::path> default_version_record();

// None when there is no record or it does not hold a version.
std::optional<embedded::SemVer> read_highest_installed(const std::filesystem::path& record);

// Replaces the record in one rename; keeps the higher of the two versions.
std::expected<void, std::string> record_installed(const std::filesystem::path& record, const std::string& version_text);

}  // namespace quor::update
