// The URL Standard's shared conformance data, read from the directory the build names.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quor::url::testing {

// Null when the file is missing or is not JSON; the caller fails with the path.
inline nlohmann::json load_testdata(const std::string& name) {
  std::ifstream in(std::string(QUOR_URL_TESTDATA_DIR) + "/" + name, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

inline std::string testdata_path(const std::string& name) { return std::string(QUOR_URL_TESTDATA_DIR) + "/" + name; }

// Counts a suite's cases. A failure listed as a known difference is printed with its reason;
// any other failure fails the test, and so does a listed case that passes.
struct Tally {
  int passed = 0, failed = 0, known = 0;

  template <class Known>
  void record(const std::string& problem, const Known* known_case, const std::string& input,
              const std::string& context = {}) {
    if (problem.empty()) {
      ++passed;
      EXPECT_EQ(known_case, nullptr) << "listed as a known difference but passes: " << input;
      return;
    }
    ++failed;
    if (known_case) {
      ++known;
      std::printf("known difference: %s (%s)\n", nlohmann::json(input).dump().c_str(), known_case->reason);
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
