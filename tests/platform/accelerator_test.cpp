/*
 * Tests parse_accelerator, which turns text such as "Ctrl+Shift+N" into a modifier bit mask, a
 * canonical key name and an id. Accepted cases show case-insensitive names, aliases that fold onto
 * one modifier or key, and spaces around parts. Refused cases check the exact error text for each
 * kind of fault.
 */
#include "platform/accelerator.hpp"

#include <gtest/gtest.h>

namespace quor::platform {
namespace {

struct Valid {
  const char* text;
  std::uint32_t modifiers;
  const char* key;
};

// Short names for the modifier bits so the expected masks read like the shortcuts.
constexpr std::uint32_t ctrl = mod_control, shift = mod_shift, alt = mod_alt, super = mod_super;

TEST(ParseAccelerator, ReadsModifiersAndKeys) {
  // CmdOrCtrl, CommandOrControl and Control map to ctrl, Option to alt, and Cmd and Meta to super.
  // Digit7 and KeyB reduce to "7" and "B", Return to Enter, Esc to Escape and Up to ArrowUp.
  // Letters come out upper case. "+" on its own, or after a final "+", is the Plus key.
  const Valid cases[] = {
      {"CmdOrCtrl+Shift+N", ctrl | shift, "N"},
      {"cmdorctrl+shift+n", ctrl | shift, "N"},
      {"CommandOrControl+Q", ctrl, "Q"},
      {"Ctrl+Alt+Delete", ctrl | alt, "Delete"},
      {"Control+Option+T", ctrl | alt, "T"},
      {"Super+Space", super, "Space"},
      {"Cmd+K", super, "K"},
      {"Meta+Shift+F12", super | shift, "F12"},
      {"Alt+F1", alt, "F1"},
      {"Ctrl+F24", ctrl, "F24"},
      {"Ctrl+5", ctrl, "5"},
      {"Ctrl+Digit7", ctrl, "7"},
      {"Ctrl+KeyB", ctrl, "B"},
      {"Shift+Return", shift, "Enter"},
      {"Ctrl+Esc", ctrl, "Escape"},
      {"Ctrl+Up", ctrl, "ArrowUp"},
      {"Ctrl+ArrowLeft", ctrl, "ArrowLeft"},
      {"Ctrl+PageDown", ctrl, "PageDown"},
      {"Ctrl+Plus", ctrl, "Plus"},
      {"Ctrl++", ctrl, "Plus"},
      {"+", mod_none, "Plus"},
      {"Ctrl+,", ctrl, "Comma"},
      {"Ctrl+/", ctrl, "Slash"},
      {"Ctrl+[", ctrl, "BracketLeft"},
      {"Ctrl+-", ctrl, "Minus"},
      {"F5", mod_none, "F5"},
      {" Ctrl + Shift + N ", ctrl | shift, "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
}

// The id follows the combination, not its spelling or the order of modifiers.
TEST(ParseAccelerator, SameCombinationGetsSameIdAndOthersDiffer) {
  const auto a = parse_accelerator("CmdOrCtrl+Shift+N");
  const auto b = parse_accelerator("shift+ctrl+n");
  const auto c = parse_accelerator("Ctrl+Shift+M");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id, b->id);
  EXPECT_NE(a->id, c->id);
}

struct Invalid {
  const char* text;
  const char* error;
};

TEST(ParseAccelerator, RejectsWithATextThatNamesTheFault) {
  // Blank text is "empty". A single trailing "+" is reported apart from an empty leading or middle
  // part, and an unknown part is quoted alone. Function keys run only from F1 to F24. A second
  // key, a modifier after the key, and the same modifier twice (even as CmdOrCtrl then Ctrl) each
  // have their own text.
  const Invalid cases[] = {
      {"", "the shortcut is empty"},
      {"   ", "the shortcut is empty"},
      {"Ctrl+Shift", "\"Ctrl+Shift\" names no key, only modifiers"},
      {"Shift+", "\"Shift+\" ends with + and names no key"},
      {"+N", "\"+N\" has an empty part before or between +"},
      {"Ctrl++N", "\"Ctrl++N\" has an empty part before or between +"},
      {"Ctrl+Foo", "\"Foo\" is not a modifier or key"},
      {"Ctrl+é", "\"é\" is not a modifier or key"},
      {"Hyper+N", "\"Hyper\" is not a modifier or key"},
      {"Ctrl+F25", "\"F25\" is not a function key (they go from F1 to F24)"},
      {"Ctrl+F0", "\"F0\" is not a function key (they go from F1 to F24)"},
      {"Ctrl+A+B", "\"Ctrl+A+B\" names two keys, \"A\" and \"B\"; only one may follow the modifiers"},
      {"N+Ctrl", "\"N+Ctrl\": the modifier \"Ctrl\" comes after the key \"N\""},
      {"Ctrl+Shift+Shift+N", "\"Ctrl+Shift+Shift+N\": the modifier \"Shift\" repeats an earlier one"},
      {"CmdOrCtrl+Ctrl+N", "\"CmdOrCtrl+Ctrl+N\": the modifier \"Ctrl\" repeats an earlier one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace quor::platform
