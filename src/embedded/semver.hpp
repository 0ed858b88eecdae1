// Semantic versions (semver.org 2.0.0), as the configuration and the updater compare them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quor::embedded {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  bool operator==(const SemVer&) const = default;
};

// "0.2.1", "1.0.0-rc.1+build.5": three numbers without leading zeros, then an optional
// pre-release and an optional build part. The error names what is wrong.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace quor::embedded
