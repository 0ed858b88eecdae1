// The installed program: one self-contained tree per version and one stable entry.
//   <prefix>/lib/quor-tray/<version>/quor-tray      the program of that version
//   <prefix>/lib/quor-tray/current -> <version>     the version that runs
//   <prefix>/bin/quor-tray -> ../lib/quor-tray/current/quor-tray
// An install unpacks into a new version directory and then moves `current` with one rename,
// so the running tree stays whole until the switch and a failure leaves nothing behind.
// Several users and processes may share one prefix: installs take a lock on the root, and
// `current` only ever moves to a higher version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "embedded/semver.hpp"
#include "update/own_program.hpp"

namespace quor::update {

inline constexpr const char* program_name = "quor-tray";

struct InstallLayout {
  std::filesystem::path root;          // <prefix>/lib/quor-tray
  std::filesystem::path stable_entry;  // <prefix>/bin/quor-tray
};

struct UnpackLimits {
  std::uint64_t max_bytes = 1ull << 30;
  std::uint64_t max_entries = 10'000;
};

// The layout the program at `program` (a resolved path) belongs to; none when it does not
// run from such a tree (a build folder, say).
std::optional<InstallLayout> layout_of(const std::filesystem::path& program);

// The install lock of a root, held while this lives: an exclusive flock on the root folder
// itself, so nothing is left behind and every user who can read the root can take it.
class InstallLock {
 public:
  explicit InstallLock(int fd) : fd_(fd) {}
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  int fd_;
};

// Without `wait`, gives an error at once when another install holds the lock.
std::expected<InstallLock, std::string> lock_install_root(const std::filesystem::path& root, bool wait);

// Removes what an install that was killed half-way left in the root. Only under the lock.
void remove_stale_leftovers(const std::filesystem::path& root);

// Unpacks the archive as the tree of `version_text` and makes it current, under the lock and
// only when it is above the version `current` names then.
std::expected<void, std::string> install_version(const std::filesystem::path& root, const std::string& version_text,
                                                 std::span<const std::uint8_t> archive, const UnpackLimits& limits);

// The version `current` names; none when the link is missing.
std::optional<std::string> current_version(const std::filesystem::path& root);

struct PresentVersion {
  std::string text;
  embedded::SemVer version;
};

// The highest version with a tree in the root, `current`'s included; none without any.
std::optional<PresentVersion> highest_version_present(const std::filesystem::path& root);

// What a restart runs: the stable entry, or, when that is gone, the current version's own
// program, with a line saying so.
struct RestartProgram {
  std::filesystem::path program;
  std::optional<std::string> note;
};
RestartProgram restart_program(const InstallLayout& layout);

}  // namespace quor::update
