#include "update/version_record.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace quor::update {

namespace fs = std::filesystem;

std::optional<fs::path> default_version_record() {
  fs::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && fs::path(state).is_absolute()) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return base / "quorvalemint" / "installed-version";
}

std::optional<embedded::SemVer> read_highest_installed(const fs::path& record) {
  std::ifstream in(record);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  auto version = embedded::parse_semver(text);
  if (!version) return std::nullopt;
  return *version;
}

std::expected<void, std::string> record_installed(const fs::path& record, const std::string& version_text) {
  auto version = embedded::parse_semver(version_text);
  if (!version) return std::unexpected(version.error());
  if (auto old = read_highest_installed(record); old && embedded::compare_precedence(*old, *version) >= 0) return {};
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", record.parent_path().string(), ec.message()));
  const fs::path partial = record.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << version_text << '\n';
    if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", partial.string()));
  }
  fs::rename(partial, record, ec);
  if (ec) return std::unexpected(fmt::format("cannot replace {}: {}", record.string(), ec.message()));
  return {};
}

}  // namespace quor::update
