// The highest version this user ever installed, kept under XDG_STATE_HOME, so that a
// manifest cannot lead back to an older release (no rollback) or replay one installed before.
// The record is only one witness: the version trees present and `current` are the others.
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

struct RecordReading {
  std::optional<embedded::SemVer> version;
  // Why a record that is there cannot be used: a folder, unreadable, no version in it.
  std::optional<std::string> problem;
  // False when its content could not be read: it may hold a higher version than any we know.
  bool replaceable = true;
};

// No record at all is no problem: nothing was installed before.
RecordReading read_record(const std::filesystem::path& record);

// Replaces the record in one rename when the version is above what it holds; never lowers it,
// and leaves alone a record it cannot read.
std::expected<void, std::string> record_installed(const std::filesystem::path& record, const std::string& version_text);

}  // namespace quor::update
