// The check the platform runs on every call a page makes through the native bridge, before
// the call runs.
#pragma once

#include <string_view>

#include "embedded/app_context.hpp"

namespace quor::embedded {

enum class CallRoute {
  own_command,      // hand it to the program's invoke handler, which may still not know it
  builtin_allowed,  // a built-in or plugin command the grant allows
  not_allowed,      // refuse with the not-allowed error naming the command
};

// Built-in and plugin commands are named "plugin:<group>|<command>" and need a grant entry for
// the calling window and a local page. Every other name is one of the program's own, which a
// local page may always call and no other page may call at all.
CallRoute route_call(const AppContext& context, std::string_view command, bool local_page,
                     std::string_view window_label);

}  // namespace quor::embedded
