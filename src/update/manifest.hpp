// The release manifest the update server publishes: the newest version, when it was
// published, and per platform where its archive is and the archive's minisign signature.
//   {"version": "0.3.0", "pub_date": "2026-12-16T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/quor-tray-0.3.0-linux-x86_64.tar.gz",
//                                   "signature": "untrusted comment: …\n…\ntrusted comment: …\n…\n"}}}
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "embedded/semver.hpp"

namespace quor::update {

// This build's platform key in the manifest.
inline constexpr std::string_view this_platform = "linux-x86_64";

struct ReleaseBuild {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version_text;
  embedded::SemVer version;
  std::string pub_date;
  // The build for `platform` only: other platforms' entries are not this program's to judge.
  std::optional<ReleaseBuild> build;
};

std::expected<Manifest, std::string> parse_manifest(std::string_view json_text, std::string_view platform = this_platform);

// What the trusted comment of a release signature must say, word for word.
std::string trusted_comment_for(std::string_view version_text, std::string_view platform);

}  // namespace quor::update
