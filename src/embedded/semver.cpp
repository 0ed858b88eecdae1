/*
 * Parses and orders semantic versions. parse_semver cuts off the build part at the first '+' and
 * the pre-release at the first '-' of what is left. It then requires exactly two dots and reads
 * three numbers without leading zeros. compare_precedence compares the numbers and then the
 * pre-release identifiers one by one, using split_identifiers and compare_identifier; the build
 * part is never read.
 */
#include "embedded/semver.hpp"

#include <charconv>
#include <vector>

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

// Rejects an empty part, non-digits and a leading zero ("01"). from_chars reports values above the
// uint64 maximum, which gives "is too large".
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
  // An empty part, as in "1.0.0-" or "1.0.0+", is invalid.
  if (part.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const auto id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    // "01" is refused in a pre-release but allowed in a build part; "0" and "0a" pass in both.
    if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::string_view> split_identifiers(std::string_view part) {
  std::vector<std::string_view> ids;
  if (part.empty()) return ids;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    ids.push_back(part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return ids;
    start = dot + 1;
  }
}

// Numeric identifiers carry no leading zero, so the longer one is the larger.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // Equal-length digit strings compare character by character: "10" beats "9" by length, and
    // "13" beats "12".
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so "1" comes before "alpha".
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Only one side has a pre-release: the empty side ranks higher, so 1.0.0-rc is less than 1.0.0.
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  const auto ids_a = split_identifiers(a.pre_release), ids_b = split_identifiers(b.pre_release);
  for (std::size_t i = 0; i < ids_a.size() && i < ids_b.size(); ++i)
    if (auto c = compare_identifier(ids_a[i], ids_b[i]); c != 0) return c;
  // All shared identifiers are equal, so the longer list wins: "rc" is less than "rc.1".
  return ids_a.size() <=> ids_b.size();
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // The build part is cut first, so a '-' inside it stays there: "1.0.0+b-1" has no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    const auto build = core.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::unexpected("invalid build part in \"" + std::string(text) + "\"");
    version.build = build;
    core = core.substr(0, plus);
  }
  // Only the first '-' splits, so "1.0.0-rc-1" has the pre-release "rc-1".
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
  // The first failing part is reported, checked in the order major, minor, patch.
  for (const auto* part : {&major, &minor, &patch})
    if (!*part) return std::unexpected(part->error() + " in \"" + std::string(text) + "\"");
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace quor::embedded
