#include "platform/portal_trigger.hpp"

#include <array>
#include <string_view>

namespace quor::platform {
namespace {

struct KeyName {
  std::string_view key;  // the accelerator reader's canonical name
  std::string_view keysym;
};

constexpr std::array key_names{
    KeyName{"Space", "space"},          KeyName{"Enter", "Return"},
    KeyName{"Tab", "Tab"},              KeyName{"Escape", "Escape"},
    KeyName{"Backspace", "BackSpace"},  KeyName{"Delete", "Delete"},
    KeyName{"Insert", "Insert"},        KeyName{"Home", "Home"},
    KeyName{"End", "End"},              KeyName{"PageUp", "Page_Up"},
    KeyName{"PageDown", "Page_Down"},   KeyName{"ArrowUp", "Up"},
    KeyName{"ArrowDown", "Down"},       KeyName{"ArrowLeft", "Left"},
    KeyName{"ArrowRight", "Right"},     KeyName{"Plus", "plus"},
    KeyName{"Minus", "minus"},          KeyName{"Comma", "comma"},
    KeyName{"Period", "period"},        KeyName{"Slash", "slash"},
    KeyName{"Backslash", "backslash"},  KeyName{"Semicolon", "semicolon"},
    KeyName{"Quote", "apostrophe"},     KeyName{"Backquote", "grave"},
    KeyName{"BracketLeft", "bracketleft"}, KeyName{"BracketRight", "bracketright"},
    KeyName{"Equal", "equal"},
};

std::string keysym_name(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  for (const auto& k : key_names)
    if (k.key == key) return std::string(k.keysym);
  // Digits and F1 to F24 are their own keysym names.
  return key;
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & mod_control) out += "CTRL+";
  if (shortcut.modifiers & mod_alt) out += "ALT+";
  if (shortcut.modifiers & mod_shift) out += "SHIFT+";
  if (shortcut.modifiers & mod_super) out += "LOGO+";
  return out + keysym_name(shortcut.key);
}

}  // namespace quor::platform
