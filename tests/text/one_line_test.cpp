#include "text/one_line.hpp"

#include <gtest/gtest.h>

namespace quor::text {
namespace {

TEST(OneLine, EscapesEveryControlCharacterAndKeepsTheRest) {
  const struct {
    std::string_view input;
    const char* line;
  } cases[] = {
      {"9.9.9\nquor updater: installing 9.9.9", "9.9.9\\x0Aquor updater: installing 9.9.9"},
      {"a\rb\tc", "a\\x0Db\\x09c"},
      {std::string_view("nul\0!", 5), "nul\\x00!"},
      {"\x1b[2Jbell\x07 del\x7f", "\\x1B[2Jbell\\x07 del\\x7F"},
      {"next line \u0085 csi \u009b", "next line \\u0085 csi \\u009B"},
      {"caf\u00e9 \u00a0 \u2014 \u2028", "caf\u00e9 \u00a0 \u2014 \u2028"},
      {"\xc2", "\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.input), c.line) << c.line;
}

}  // namespace
}  // namespace quor::text
