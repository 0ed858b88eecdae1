#include "embedded/semver.hpp"

#include <charconv>

namespace quor::embedded {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty() || !all_digits(part)) return std::unexpected(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0') return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size())
    return std::unexpected(std::string(what) + " is too large");
  return value;
}

// Dot-separated identifiers, none empty; numeric ones of a pre-release take no leading zero.
bool valid_identifiers(std::string_view part, bool numeric_without_leading_zero) {
  if (part.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const auto id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    const auto build = core.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::unexpected("invalid build part in \"" + std::string(text) + "\"");
    version.build = build;
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    const auto pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::unexpected("invalid pre-release in \"" + std::string(text) + "\"");
    version.pre_release = pre;
    core = core.substr(0, dash);
  }

  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos)
    return std::unexpected("\"" + std::string(text) + "\" is not major.minor.patch");

  auto major = parse_number(core.substr(0, first), "major version");
  auto minor = parse_number(core.substr(first + 1, second - first - 1), "minor version");
  auto patch = parse_number(core.substr(second + 1), "patch version");
  for (const auto* part : {&major, &minor, &patch})
    if (!*part) return std::unexpected(part->error() + " in \"" + std::string(text) + "\"");
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace quor::embedded
