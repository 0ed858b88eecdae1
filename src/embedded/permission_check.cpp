#include "embedded/permission_check.hpp"

#include <algorithm>

namespace quor::embedded {
namespace {

constexpr std::string_view builtin_prefix = "plugin:";

}  // namespace

CallRoute route_call(const AppContext& context, std::string_view command, bool local_page,
                     std::string_view window_label) {
  if (command.starts_with(builtin_prefix)) {
    const bool granted = std::ranges::any_of(context.grant, [&](const GrantEntry& entry) {
      return entry.command == command && entry.local == local_page && entry.window == window_label;
    });
    return granted ? CallRoute::builtin_allowed : CallRoute::not_allowed;
  }
  // The application declares no permissions of its own, so its commands need no entry, but
  // a page from elsewhere would need one and there is none.
  return local_page ? CallRoute::own_command : CallRoute::not_allowed;
}

}  // namespace quor::embedded
