// GoogleTest first: X11's headers define None as a macro.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform/gtk/hotkeys/key_symbols.hpp"

#include "platform/accelerator.hpp"

namespace quor::platform::gtk {
namespace {

TEST(KeysymOf, MapsCanonicalNames) {
  const struct {
    const char* key;
    KeySym keysym;
  } cases[] = {
      {"N", XK_n},          {"A", XK_a},          {"Z", XK_z},           {"0", XK_0},
      {"9", XK_9},          {"F1", XK_F1},        {"F12", XK_F12},       {"F24", XK_F24},
      {"Space", XK_space},  {"Enter", XK_Return}, {"Escape", XK_Escape}, {"ArrowUp", XK_Up},
      {"PageDown", XK_Page_Down}, {"Plus", XK_plus}, {"Quote", XK_apostrophe}, {"Backquote", XK_grave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(keysym_of(c.key), c.keysym);
  }
  for (const char* none : {"", "F0", "F25", "n", "Hyper", "F1x"}) EXPECT_EQ(keysym_of(none), std::nullopt) << none;
}

TEST(KeysymOf, KnowsEveryKeyTheAcceleratorReaderGives) {
  std::vector<std::string> spellings{"Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert",
                                     "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right",
                                     "Plus", "Minus", "Comma", "Period", "Slash", "Backslash", "Semicolon",
                                     "Quote", "Backquote", "BracketLeft", "BracketRight", "Equal"};
  for (char c = 'a'; c <= 'z'; ++c) spellings.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) spellings.emplace_back(1, c);
  for (int f = 1; f <= 24; ++f) spellings.push_back(fmt::format("F{}", f));
  for (const auto& s : spellings) {
    SCOPED_TRACE(s);
    const auto shortcut = parse_accelerator("Ctrl+" + s);
    ASSERT_TRUE(shortcut) << shortcut.error();
    EXPECT_TRUE(keysym_of(shortcut->key));
  }
}

TEST(X11ModifierMask, MapsEachModifier) {
  EXPECT_EQ(x11_modifier_mask(mod_none), 0u);
  EXPECT_EQ(x11_modifier_mask(mod_control | mod_shift), static_cast<unsigned>(ControlMask | ShiftMask));
  EXPECT_EQ(x11_modifier_mask(mod_alt), static_cast<unsigned>(Mod1Mask));
  EXPECT_EQ(x11_modifier_mask(mod_super), static_cast<unsigned>(Mod4Mask));
}

}  // namespace
}  // namespace quor::platform::gtk
