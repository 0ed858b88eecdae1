#include "platform/gtk/hotkeys/key_symbols.hpp"

#include <X11/keysym.h>

#include "platform/types.hpp"

namespace quor::platform::gtk {
namespace {

struct NamedKeysym {
  std::string_view key;
  KeySym keysym;
};

constexpr std::array named_keysyms{
    NamedKeysym{"Space", XK_space},         NamedKeysym{"Enter", XK_Return},
    NamedKeysym{"Tab", XK_Tab},             NamedKeysym{"Escape", XK_Escape},
    NamedKeysym{"Backspace", XK_BackSpace}, NamedKeysym{"Delete", XK_Delete},
    NamedKeysym{"Insert", XK_Insert},       NamedKeysym{"Home", XK_Home},
    NamedKeysym{"End", XK_End},             NamedKeysym{"PageUp", XK_Page_Up},
    NamedKeysym{"PageDown", XK_Page_Down},  NamedKeysym{"ArrowUp", XK_Up},
    NamedKeysym{"ArrowDown", XK_Down},      NamedKeysym{"ArrowLeft", XK_Left},
    NamedKeysym{"ArrowRight", XK_Right},    NamedKeysym{"Plus", XK_plus},
    NamedKeysym{"Minus", XK_minus},         NamedKeysym{"Comma", XK_comma},
    NamedKeysym{"Period", XK_period},       NamedKeysym{"Slash", XK_slash},
    NamedKeysym{"Backslash", XK_backslash}, NamedKeysym{"Semicolon", XK_semicolon},
    NamedKeysym{"Quote", XK_apostrophe},    NamedKeysym{"Backquote", XK_grave},
    NamedKeysym{"BracketLeft", XK_bracketleft}, NamedKeysym{"BracketRight", XK_bracketright},
    NamedKeysym{"Equal", XK_equal},
};

constexpr int last_function_key = 24;

}  // namespace

std::optional<KeySym> keysym_of(std::string_view key) {
  if (key.size() == 1) {
    // Letters grab their lower-case keysym: that is what the key sends without Shift.
    if (key[0] >= 'A' && key[0] <= 'Z') return XK_a + static_cast<KeySym>(key[0] - 'A');
    if (key[0] >= '0' && key[0] <= '9') return XK_0 + static_cast<KeySym>(key[0] - '0');
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // XK_F1 to XK_F24 follow each other.
    if (n >= 1 && n <= last_function_key && key[1] != '0') return XK_F1 + static_cast<KeySym>(n - 1);
    return std::nullopt;
  }
  for (const auto& k : named_keysyms)
    if (k.key == key) return k.keysym;
  return std::nullopt;
}

unsigned int x11_modifier_mask(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & mod_shift) mask |= ShiftMask;
  if (modifiers & mod_control) mask |= ControlMask;
  if (modifiers & mod_alt) mask |= Mod1Mask;
  if (modifiers & mod_super) mask |= Mod4Mask;
  return mask;
}

}  // namespace quor::platform::gtk
