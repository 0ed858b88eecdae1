// A parsed shortcut in the desktop portal's trigger format: the modifiers CTRL, ALT, SHIFT and
// LOGO, then the key's xkb keysym name, joined by "+" ("CTRL+SHIFT+n").
#pragma once

#include <string>

#include "platform/types.hpp"

namespace quor::platform {

// Keys are named as on the keyboard's base layer: letters in lower case, "+" as "plus".
std::string portal_trigger(const Shortcut& shortcut);

}  // namespace quor::platform
