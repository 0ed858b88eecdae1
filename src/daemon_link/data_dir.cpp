#include "daemon_link/data_dir.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "text/unicode_text.hpp"

namespace quor::daemon_link {
namespace {

// A variable that is set but not valid UTF-8 counts as not set.
std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path data_dir() {
  if (auto dir = utf8_env("QUOR_DATA_DIR"); dir && !dir->empty()) return *dir;
  std::string base;
  if (auto home = utf8_env("HOME")) base = *home;
  else if (auto profile = utf8_env("USERPROFILE")) base = *profile;
  // An empty base gives the relative ".quorvalemint"; path's operator/ adds a separator
  // only where one is missing.
  if (base.empty()) return ".quorvalemint";
  return std::filesystem::path(base) / ".quorvalemint";
}

std::filesystem::path config_json_path() { return data_dir() / "config.json"; }

}  // namespace quor::daemon_link
