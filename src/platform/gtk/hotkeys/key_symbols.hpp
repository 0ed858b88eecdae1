// The X11 side of a parsed shortcut: its key as a keysym, its modifiers as a state mask.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <X11/X.h>

namespace quor::platform::gtk {

// The keysym of a canonical key name ("N", "5", "F12", "Space", "ArrowUp", ...), or none.
std::optional<KeySym> keysym_of(std::string_view key);

// Shift, Control, Alt (Mod1) and Super (Mod4) of the shortcut's modifier bits.
unsigned int x11_modifier_mask(std::uint32_t modifiers);

// Caps Lock and Num Lock change the state a key arrives with; a grab is made for each mix of
// them so that the shortcut works whatever the lock keys show.
inline constexpr std::array<unsigned int, 4> lock_variants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// The modifiers that tell shortcuts apart; lock keys and the rest of the state are not among them.
inline constexpr unsigned int significant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

}  // namespace quor::platform::gtk
