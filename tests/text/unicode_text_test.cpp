#include "text/unicode_text.hpp"

#include <gtest/gtest.h>

namespace quor::text {
namespace {

struct TrimCase {
  const char* input;
  const char* trimmed;
};

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  const TrimCase cases[] = {
      {"", ""},
      {"   \t", ""},
      {"  next report at 18:00 \n", "next report at 18:00"},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u0085\v\f\r", "x"},
      {"inner  space kept", "inner  space kept"},
      {"\u200Bzero-width is not white space\u200B", "\u200Bzero-width is not white space\u200B"},
      {"\xFF bad byte stays", "\xFF bad byte stays"},
      {" caf\u00E9 ", "caf\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  EXPECT_EQ(utf8_lossy("ok \u00E9"), "ok \u00E9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\uFFFD" "x");
  // Surrogates and overlong forms are invalid.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
}

TEST(IsValidUtf8, RejectsWhatALossyReadWouldReplace) {
  EXPECT_TRUE(is_valid_utf8("plain \u00E9\U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

}  // namespace
}  // namespace quor::text
