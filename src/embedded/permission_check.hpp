// The check of every bridge call of a page against the grant.
// (Stand-in declaration until the embedded configuration lands; same interface.)
#pragma once

#include <string_view>

#include "embedded/app_context.hpp"

namespace quor::embedded {

enum class CallRoute { own_command, builtin_allowed, not_allowed };

CallRoute route_call(const AppContext& context, std::string_view command, bool local_page,
                     std::string_view window_label);

}  // namespace quor::embedded
