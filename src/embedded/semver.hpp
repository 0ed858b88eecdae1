// Semantic versions (semver.org 2.0.0), as the configuration and the updater compare them.
#pragma once

#include <compare>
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

// Precedence: the three numbers, then a version with a pre-release before the same one
// without, pre-release identifiers compared one by one (numbers as numbers and before
// words, words in ASCII order, a shorter list first when all before are equal). The build
// part plays no role, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace quor::embedded
