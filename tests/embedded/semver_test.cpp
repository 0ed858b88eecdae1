/*
 * Tests parse_semver on texts it must accept, each compared whole against major, minor, patch,
 * pre-release and build, and on texts it must refuse. It then tests compare_precedence over an
 * ascending list, checking every ordered pair, and checks that the build part is ignored. The
 * helper v turns a literal into a SemVer and reports any parse failure without stopping the loop.
 */
#include <gtest/gtest.h>

#include "embedded/semver.hpp"

namespace quor::embedded {
namespace {

TEST(ParseSemver, AcceptsTheFullGrammar) {
  struct Case {
    std::string_view text;
    SemVer version;
  };
  // The largest case, 18446744073709551615, is 2^64−1, the maximum of a 64-bit unsigned value. The
  // refused list holds 2^64, one more.
  const Case cases[] = {
      {"0.2.1", {0, 2, 1, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-rc.1", {1, 0, 0, "rc.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y.z--", {1, 0, 0, "x-y.z--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // build parts may have leading zeros
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.version) << c.text;
  }
}

TEST(ParseSemver, RefusesWhatIsNotAVersion) {
  // Refused texts include too few or too many numbers, a "v" prefix, and leading zeros in a number
  // or a numeric pre-release identifier. Also refused are empty identifiers, an underscore, a
  // second "+", surrounding spaces, a sign, and a value that overflows 64 bits.
  for (std::string_view text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                                "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b", " 1.2.3", "1.2.3 ",
                                "1.-2.3", "18446744073709551616.0.0", "1..3"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

// A failed parse records a non-fatal failure and returns a default SemVer, so the pair loop goes
// on and reports the rest.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  if (!parsed) ADD_FAILURE() << parsed.error();
  return parsed.value_or(SemVer{});
}

// Each version precedes the next one: the ordering example of semver.org and its corners.
TEST(ComparePrecedence, OrdersReleasesAndPreReleases) {
  // Numeric identifiers compare as numbers and rank below alphanumeric ones, so 2 < 10 and beta.2
  // < beta.11. A pre-release ranks below its release, and 0.2.1 < 0.10.0 numerically.
  const std::string_view ascending[] = {
      "0.2.1",       "0.2.2-rc.1",       "0.2.2",        "0.10.0",      "1.0.0-0",          "1.0.0-2",
      "1.0.0-10",    "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",     "1.0.0",        "1.0.1",       "1.1.0",            "2.0.0",
      "18446744073709551615.0.0"};
  // Positions give the expected result through i <=> j. Equal positions test equality, and each
  // pair is checked both ways: 19 entries give 361 comparisons.
  for (std::size_t i = 0; i < std::size(ascending); ++i)
    for (std::size_t j = 0; j < std::size(ascending); ++j)
      EXPECT_EQ(compare_precedence(v(ascending[i]), v(ascending[j])), i <=> j)
          << ascending[i] << " against " << ascending[j];
}

TEST(ComparePrecedence, IgnoresTheBuildPart) {
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+x"), v("1.0.0-rc.1")), std::strong_ordering::equal);
  // The build part is dropped, but the pre-release still ranks below the release.
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+zzz"), v("1.0.0")), std::strong_ordering::less);
}

}  // namespace
}  // namespace quor::embedded
