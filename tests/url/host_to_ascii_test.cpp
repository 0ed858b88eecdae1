// The shared host-to-ASCII cases, through the parser as a page would meet them:
// "https://" + input + "/x" gives the expected host, or fails where none is expected.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "url/url.hpp"
#include "url_testdata.hpp"

namespace quor::url {
namespace {

// Hosts that libidn2 answers differently from UTS #46 as the URL Standard applies it.
struct KnownDifference {
  const char* input;
  const char* reason;
};
constexpr const char* checks_hyphens = "libidn2 always checks hyphens in U-labels (CheckHyphens is off)";
constexpr const char* checks_length = "libidn2 always limits a label to 63 bytes (VerifyDnsLength is off)";
constexpr const char* older_tables = "libidn2's UTS #46 tables are older than the data's, which map or ignore it";
constexpr KnownDifference known_differences[] = {
    {"a\u2020--", checks_hyphens},
    {"-\u2020", checks_hyphens},
    {"x01234567890123456789012345678901234567890123456789012345678901\u2020", checks_length},
    {"look\u180Eout.net", older_tables},  // ignored now
    {"look\u206Bout.net", older_tables},  // ignored now
    {"\u04C0.com", older_tables},         // maps to U+04CF now
    {"\U0002F868.com", older_tables},     // maps to U+36FC now
    {"\u2183.com", older_tables},         // maps to U+2184 now
    {"\u1E9E.com", older_tables},         // maps to U+00DF now, "ss" before
    {"\u1E9E.foo.com", older_tables},
};

const KnownDifference* find_known(const std::string& input) {
  for (const auto& known : known_differences)
    if (input == known.input) return &known;
  return nullptr;
}

TEST(HostToAscii, EveryCaseOfTheSharedDataGivesTheExpectedHost) {
  const auto data = testing::load_testdata("toascii.json");
  ASSERT_TRUE(data.is_array()) << "cannot read " << testing::testdata_path("toascii.json");

  testing::Tally tally;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    const auto input = test["input"].get<std::string>();
    const auto result = parse("https://" + input + "/x");
    std::string problem;
    if (test["output"].is_null()) {
      if (result) problem = "gave host \"" + result->host() + "\", want failure";
    } else if (!result) {
      problem = "failed, want \"" + test["output"].get<std::string>() + "\"";
    } else if (result->host() != test["output"].get<std::string>() || result->pathname() != "/x") {
      problem = "gave \"" + result->href() + "\", want host \"" + test["output"].get<std::string>() + "\"";
    }
    tally.record(problem, find_known(input), input);
  }
  tally.print();
  EXPECT_GT(tally.passed, 0);
}

}  // namespace
}  // namespace quor::url
