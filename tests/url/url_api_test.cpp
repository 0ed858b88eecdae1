// What the shared conformance data cannot show: bytes that are not UTF-8, a base given as
// text, and the failure texts callers see.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/url.hpp"

namespace quor::url {
namespace {

struct ApiCase {
  std::string input;
  std::optional<std::string> base;
  std::string expected;  // href, or the failure text
  bool fails = false;
};

const ApiCase api_cases[] = {
    // Invalid UTF-8 reads as U+FFFD, one per maximal invalid subpart, as browsers decode it.
    {"http://h/\xFF", std::nullopt, "http://h/%EF%BF%BD"},
    {"http://h/\xE0\x80" "a", std::nullopt, "http://h/%EF%BF%BD%EF%BF%BDa"},
    {"http://h/?\xF0\x9F\x98", std::nullopt, "http://h/?%EF%BF%BD"},
    {"http://h/#\xED\xA0\x80", std::nullopt, "http://h/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"http://\xC3\xA9\xFF/", std::nullopt, "invalid host", true},
    {"quor://join/\xC3", std::nullopt, "quor://join/%EF%BF%BD"},
    // A base as text.
    {"../c?x", "http://h/a/b/", "http://h/a/c?x"},
    {"c", "not a base", "invalid base URL", true},
    // Failure texts.
    {"join/abc", std::nullopt, "missing scheme", true},
    {"y", "sc:opaque", "relative URL against a base with an opaque path", true},
    {"http://h:65536/", std::nullopt, "invalid port", true},
    {"http://h:8x/", std::nullopt, "invalid port", true},
    {"http://[::1/", std::nullopt, "invalid IPv6 address", true},
    {"http://1.2.3.256/", std::nullopt, "invalid IPv4 address", true},
    {"http://a b/", std::nullopt, "invalid host", true},
    {"quor://a b/", std::nullopt, "invalid host", true},
    {"http://u@/", std::nullopt, "missing host", true},
};

TEST(UrlApi, ParsesOrNamesTheFailure) {
  for (const auto& c : api_cases) {
    const auto result = c.base ? parse(c.input, *c.base) : parse(c.input);
    if (c.fails) {
      ASSERT_FALSE(result) << c.input << " parsed as " << result->href();
      EXPECT_EQ(result.error(), c.expected) << c.input;
    } else {
      ASSERT_TRUE(result) << c.input << ": " << result.error();
      EXPECT_EQ(result->href(), c.expected) << c.input;
    }
  }
}

// A control inside a non-ASCII label fails the host: cutting the label there would give
// another host ("bank.example.attacker.example").
TEST(UrlApi, AControlInANonAsciiLabelFailsTheHost) {
  using namespace std::string_literals;
  const std::string hosts[] = {
      "bank.example%00\u00E9.attacker.example",
      "bank.example\0\u00E9.attacker.example"s,
      "\u00E9\0"s,
      "\u00E9%01x",
      "\u00E9\x1Fx",
      "\u00E9%7Fx",
      "\u00E9\u0085x",
  };
  for (const auto& host : hosts) {
    const auto result = parse("https://" + host + "/");
    EXPECT_FALSE(result) << nlohmann::json(host).dump() << " gave " << result->href();
  }
}

TEST(UrlApi, OneParsedBaseServesManyInputs) {
  const auto base = parse("quor://join/team/invite?x#y");
  ASSERT_TRUE(base);
  EXPECT_EQ(parse("other", &*base)->href(), "quor://join/team/other");
  EXPECT_EQ(parse("#z", &*base)->href(), "quor://join/team/invite?x#z");
  EXPECT_EQ(parse("//host/p", &*base)->href(), "quor://host/p");
  EXPECT_EQ(base->href(), "quor://join/team/invite?x#y");
}

}  // namespace
}  // namespace quor::url
