// Every case of the web-platform-tests URL data: href and each component, or failure.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "url/url.hpp"
#include "url_testdata.hpp"

namespace quor::url {
namespace {

// Inputs (with their base) that we knowingly parse differently, and why.
struct KnownDifference {
  const char* input;
  const char* base;  // nullptr for none
  const char* reason;
};
// None at present.
constexpr std::array<KnownDifference, 0> known_differences{};

const char* find_known(const std::string& input, const nlohmann::json& base) {
  for (const auto& known : known_differences) {
    const bool same_base = known.base ? base.is_string() && base.get<std::string>() == known.base : base.is_null();
    if (input == known.input && same_base) return known.reason;
  }
  return nullptr;
}

// The first mismatch of `url` against the expected record, or "" when all agree.
std::string mismatch(const Url& url, const nlohmann::json& expected) {
  const std::pair<const char*, std::string> parts[] = {
      {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
      {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
      {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},         {"origin", url.origin()},
  };
  for (const auto& [name, got] : parts) {
    if (!expected.contains(name)) continue;
    const auto want = expected[name].get<std::string>();
    if (got != want) return std::string(name) + ": got \"" + got + "\", want \"" + want + "\"";
  }
  return "";
}

TEST(UrlConformance, EveryCaseOfTheSharedDataParsesAsExpected) {
  const auto data = testing::load_testdata("urltestdata.json");
  if (!data) GTEST_SKIP() << "no " << testing::testdata_path("urltestdata.json");
  ASSERT_TRUE(data->is_array()) << "cannot read " << testing::testdata_path("urltestdata.json");

  testing::Tally tally;
  for (const auto& test : *data) {
    if (!test.is_object()) continue;  // comments between the cases
    const auto input = test["input"].get<std::string>();
    const auto& base = test["base"];
    const auto result = base.is_string() ? parse(input, base.get<std::string>()) : parse(input);

    std::string problem;
    if (test.value("failure", false)) {
      if (result) problem = "parsed as \"" + result->href() + "\", want failure";
    } else if (!result) {
      problem = "failed (" + result.error() + "), want \"" + test["href"].get<std::string>() + "\"";
    } else {
      problem = mismatch(*result, test);
    }

    tally.record(problem, find_known(input, base), input, " base " + base.dump());
  }
  tally.print();
  EXPECT_GT(tally.passed, 0);
}

}  // namespace
}  // namespace quor::url
