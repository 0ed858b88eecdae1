// Host-to-ASCII cases ({"input", "output"}, output null for failure) through the parser as a
// page would meet them: "https://" + input + "/x" gives the expected host, or fails.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.hpp"
#include "url_testdata.hpp"

namespace quor::url::testing {

// Code points whose UTS #46 answer a later Unicode version changed. A failing case that holds
// one counts as a known difference only while the library's tables are older than that
// version; with newer tables every such case must pass.
struct NewerUnicode {
  char32_t first, last;
  const char* unicode_version;  // the version that changed the answer
  const char* change;
};

// Unicode 15.1 dropped the exclusions UTS #46 kept for IDNA2003 (these were disallowed) and
// maps U+1E9E to U+00DF; 17.0 assigned CJK Extension J.
inline constexpr NewerUnicode newer_unicode[] = {
    {0x04C0, 0x04C0, "15.1", "U+04C0 maps to U+04CF"},
    {0x10A0, 0x10C5, "15.1", "Georgian capitals U+10A0..U+10C5 map to U+2D00..U+2D25"},
    {0x115F, 0x1160, "15.1", "the Hangul fillers U+115F, U+1160 are ignored"},
    {0x17B4, 0x17B4, "15.1", "U+17B4 is ignored"},
    {0x180E, 0x180E, "15.1", "U+180E is ignored"},
    {0x1E9E, 0x1E9E, "15.1", "U+1E9E maps to U+00DF, not \"ss\""},
    {0x206B, 0x206B, "15.1", "U+206B is ignored"},
    {0x2132, 0x2132, "15.1", "U+2132 maps to U+214E"},
    {0x2183, 0x2183, "15.1", "U+2183 maps to U+2184"},
    {0xFFA0, 0xFFA0, "15.1", "the Hangul filler U+FFA0 is ignored"},
    {0x1D175, 0x1D175, "15.1", "U+1D175 is ignored"},
    {0x2F868, 0x2F868, "15.1", "U+2F868 maps to its unified ideograph"},
    {0x2F874, 0x2F874, "15.1", "U+2F874 maps to its unified ideograph"},
    {0x2F91F, 0x2F91F, "15.1", "U+2F91F maps to its unified ideograph"},
    {0x2F95F, 0x2F95F, "15.1", "U+2F95F maps to its unified ideograph"},
    {0x2F9BF, 0x2F9BF, "15.1", "U+2F9BF maps to its unified ideograph"},
    {0x323B0, 0x33479, "17.0", "CJK Extension J is assigned"},
};

inline std::pair<int, int> version_numbers(const std::string& version) {
  const auto dot = version.find('.');
  return {std::stoi(version.substr(0, dot)), dot == std::string::npos ? 0 : std::stoi(version.substr(dot + 1))};
}

// The code points of valid UTF-8.
inline std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    out.push_back(point);
    i += length;
  }
  return out;
}

// "" when the case gives what it expects, else what went wrong.
inline std::string host_case_problem(const std::string& input, const nlohmann::json& output) {
  const auto result = parse("https://" + input + "/x");
  if (output.is_null()) return result ? "gave host \"" + result->host() + "\", want failure" : "";
  const auto want = output.get<std::string>();
  if (!result) return "failed (" + result.error() + "), want \"" + want + "\"";
  if (result->host() != want || result->hostname() != want || result->href() != "https://" + want + "/x")
    return "gave \"" + result->href() + "\", want host \"" + want + "\"";
  return "";
}

// Runs every case of `file`; skips when the file is absent.
inline void run_host_cases(const std::string& file) {
  const auto data = load_testdata(file);
  if (!data) GTEST_SKIP() << "no " << testdata_path(file);
  ASSERT_TRUE(data->is_array()) << "cannot read " << testdata_path(file);

  const auto tables = idna_unicode_version();
  std::printf("UTS #46 tables: Unicode %s\n", tables.c_str());
  std::vector<std::string> reasons;  // the tally keeps pointers to them
  std::vector<bool> applies;
  for (const auto& newer : newer_unicode) {
    reasons.push_back("Unicode " + std::string(newer.unicode_version) + ", newer than the tables: " + newer.change);
    applies.push_back(version_numbers(tables) < version_numbers(newer.unicode_version));
  }
  std::vector<int> explained(std::size(newer_unicode));

  Tally tally;
  for (const auto& test : *data) {
    if (!test.is_object()) continue;  // comments between the cases
    const auto input = test["input"].get<std::string>();
    if (input.empty()) continue;  // "https:///x" is not an empty host
    const auto problem = host_case_problem(input, test["output"]);
    const char* known = nullptr;
    for (char32_t c : problem.empty() ? std::vector<char32_t>{} : code_points(input)) {
      for (std::size_t i = 0; i < std::size(newer_unicode) && !known; ++i) {
        if (applies[i] && c >= newer_unicode[i].first && c <= newer_unicode[i].last) {
          known = reasons[i].c_str();
          ++explained[i];
        }
      }
    }
    tally.record(problem, known, input);
  }
  tally.print();
  EXPECT_GT(tally.passed, 0);
  for (std::size_t i = 0; i < std::size(newer_unicode); ++i)
    if (explained[i] > 0) std::printf("%5d  %s\n", explained[i], reasons[i].c_str());
}

}  // namespace quor::url::testing
