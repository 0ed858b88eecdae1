// The URL Standard's shared conformance data, read from the directory the build names.
#pragma once

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quor::url::testing {

inline std::string testdata_path(const std::string& name) { return std::string(QUOR_URL_TESTDATA_DIR) + "/" + name; }

// The data's strings are JavaScript strings and may hold a lone surrogate ("a\ud900z"); a
// page's URL parser meets it as U+FFFD, and so does this reader (the JSON reader refuses it).
inline std::string replace_lone_surrogates(std::string text) {
  const auto surrogate_at = [&](std::size_t at, unsigned from, unsigned to) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    const unsigned value = static_cast<unsigned>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
    return value >= from && value <= to;
  };
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      text.replace(i + 2, 4, "FFFD");
      i += 5;
    } else {
      ++i;  // the escaped character, which may be a backslash
    }
  }
  return text;
}

// Nothing when the file is absent (the caller skips); a discarded value when it is not JSON.
inline std::optional<nlohmann::json> load_testdata(const std::string& name) {
  std::ifstream in(testdata_path(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

// Counts a suite's cases. A failure listed as a known difference is printed with its reason;
// any other failure fails the test, and so does a listed case that passes.
struct Tally {
  int passed = 0, failed = 0, known = 0;

  void record(const std::string& problem, const char* known_reason, const std::string& input,
              const std::string& context = {}) {
    if (problem.empty()) {
      ++passed;
      EXPECT_EQ(known_reason, nullptr) << "listed as a known difference but passes: " << input;
      return;
    }
    ++failed;
    if (known_reason) {
      ++known;
      std::printf("known difference: %s (%s)\n", nlohmann::json(input).dump().c_str(), known_reason);
      return;
    }
    ADD_FAILURE() << "input " << nlohmann::json(input).dump() << context << ": " << problem;
  }

  void print() const {
    std::printf("%d passed, %d failed\n", passed, failed);
    std::printf("(%d of the failures are listed known differences)\n", known);
  }
};

}  // namespace quor::url::testing
