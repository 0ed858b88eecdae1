#include "platform/portal_trigger.hpp"

#include <gtest/gtest.h>

#include "platform/accelerator.hpp"

namespace quor::platform {
namespace {

struct Case {
  const char* accelerator;
  const char* trigger;
};

void expect_triggers(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    const auto parsed = parse_accelerator(c.accelerator);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(portal_trigger(*parsed), c.trigger);
  }
}

TEST(PortalTrigger, EveryModifierSpellingBecomesTheDesktopsName) {
  expect_triggers({
      {"CmdOrCtrl+Shift+N", "CTRL+SHIFT+n"},
      {"CommandOrControl+N", "CTRL+n"},
      {"CmdOrControl+N", "CTRL+n"},
      {"CommandOrCtrl+N", "CTRL+n"},
      {"Ctrl+N", "CTRL+n"},
      {"control+N", "CTRL+n"},
      {"Shift+N", "SHIFT+n"},
      {"Alt+N", "ALT+n"},
      {"Option+N", "ALT+n"},
      {"Super+N", "LOGO+n"},
      {"Cmd+N", "LOGO+n"},
      {"Command+N", "LOGO+n"},
      {"Meta+N", "LOGO+n"},
      // Whatever order the text gives, the trigger has one.
      {"Shift+Super+Alt+Ctrl+N", "CTRL+ALT+SHIFT+LOGO+n"},
      {" ctrl + shift + n ", "CTRL+SHIFT+n"},
  });
}

TEST(PortalTrigger, KeysAreNamedAsOnTheBaseLayer) {
  expect_triggers({
      {"Ctrl+a", "CTRL+a"},
      {"Ctrl+Z", "CTRL+z"},
      {"Ctrl+KeyB", "CTRL+b"},
      {"Ctrl+0", "CTRL+0"},
      {"Ctrl+Digit7", "CTRL+7"},
      {"F1", "F1"},
      {"Alt+f12", "ALT+F12"},
      {"Ctrl+F24", "CTRL+F24"},
      {"Super+Space", "LOGO+space"},
      {"Ctrl+Enter", "CTRL+Return"},
      {"Ctrl+Return", "CTRL+Return"},
      {"Ctrl+Tab", "CTRL+Tab"},
      {"Ctrl+Escape", "CTRL+Escape"},
      {"Ctrl+Esc", "CTRL+Escape"},
      {"Ctrl+Backspace", "CTRL+BackSpace"},
      {"Ctrl+Delete", "CTRL+Delete"},
      {"Ctrl+Del", "CTRL+Delete"},
      {"Ctrl+Insert", "CTRL+Insert"},
      {"Ctrl+Home", "CTRL+Home"},
      {"Ctrl+End", "CTRL+End"},
      {"Ctrl+PageUp", "CTRL+Page_Up"},
      {"Ctrl+PageDown", "CTRL+Page_Down"},
      {"Ctrl+Up", "CTRL+Up"},
      {"Ctrl+ArrowUp", "CTRL+Up"},
      {"Ctrl+Down", "CTRL+Down"},
      {"Ctrl+ArrowDown", "CTRL+Down"},
      {"Ctrl+Left", "CTRL+Left"},
      {"Ctrl+ArrowLeft", "CTRL+Left"},
      {"Ctrl+Right", "CTRL+Right"},
      {"Ctrl+ArrowRight", "CTRL+Right"},
  });
}

TEST(PortalTrigger, PunctuationByNameOrSignGetsItsKeysymName) {
  expect_triggers({
      {"Ctrl+Plus", "CTRL+plus"},         {"Ctrl++", "CTRL+plus"},
      {"+", "plus"},                      {"Ctrl+Minus", "CTRL+minus"},
      {"Ctrl+-", "CTRL+minus"},           {"Ctrl+Comma", "CTRL+comma"},
      {"Ctrl+,", "CTRL+comma"},           {"Ctrl+Period", "CTRL+period"},
      {"Ctrl+.", "CTRL+period"},          {"Ctrl+Slash", "CTRL+slash"},
      {"Ctrl+/", "CTRL+slash"},           {"Ctrl+Backslash", "CTRL+backslash"},
      {"Ctrl+\\", "CTRL+backslash"},      {"Ctrl+Semicolon", "CTRL+semicolon"},
      {"Ctrl+;", "CTRL+semicolon"},       {"Ctrl+Quote", "CTRL+apostrophe"},
      {"Ctrl+'", "CTRL+apostrophe"},      {"Ctrl+Backquote", "CTRL+grave"},
      {"Ctrl+`", "CTRL+grave"},           {"Ctrl+BracketLeft", "CTRL+bracketleft"},
      {"Ctrl+[", "CTRL+bracketleft"},     {"Ctrl+BracketRight", "CTRL+bracketright"},
      {"Ctrl+]", "CTRL+bracketright"},    {"Ctrl+Equal", "CTRL+equal"},
      {"Ctrl+=", "CTRL+equal"},
  });
}

}  // namespace
}  // namespace quor::platform
