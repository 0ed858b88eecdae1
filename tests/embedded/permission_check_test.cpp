// The resolved grant of the dashboard window and the check of every bridge call against it.
#include <map>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "embedded/app_context.hpp"
#include "embedded/permission_check.hpp"

namespace quor::embedded {
namespace {

// Built once on first use and shared by every test here. A function-local static is initialised
// lazily and only once even with threads.
const AppContext& context() {
  static const AppContext c = build_app_context(embedded_asset_set());
  return c;
}

// Returns the text between the first ':' and the first '|', so "plugin:window|hide" gives
// "window". It assumes both characters are present, which the grant test checks for each entry.
std::string group_of(const std::string& command) {
  const auto colon = command.find(':'), bar = command.find('|');
  return command.substr(colon + 1, bar - colon - 1);
}

// The per-group counts sum to 8+4+5+22+8+1+12+4+28 = 92, the total checked below. The seen set
// rejects a repeated command, so the counts are of distinct commands.
TEST(Grant, DefaultSetOfTheBuiltInGroupsForWindowMain) {
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},  {"event", 4},     {"image", 5}, {"menu", 22},    {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
  };
  std::map<std::string, std::size_t> counts;
  std::set<std::string> seen;
  for (const auto& entry : context().grant) {
    EXPECT_TRUE(entry.command.starts_with("plugin:") && entry.command.find('|') != std::string::npos) << entry.command;
    EXPECT_TRUE(entry.local) << entry.command;
    EXPECT_EQ(entry.window, "main") << entry.command;
    EXPECT_TRUE(seen.insert(entry.command).second) << "twice: " << entry.command;
    ++counts[group_of(entry.command)];
  }
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(context().grant.size(), 92u);
}

// A command name, whether the calling page is local, the window label and the route expected for
// that combination.
struct CallCase {
  std::string_view command;
  bool local_page;
  std::string_view window;
  CallRoute route;
};

// gtest uses PrintTo to name a failing parameter, so a failure shows the command, locality and
// window.
void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.command << (c.local_page ? " local " : " remote ") << c.window;
}

class RouteCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(RouteCall, FollowsTheGrant) {
  const auto& c = GetParam();
  // route_call decides from the context's grant together with the command, page locality and
  // window label.
  EXPECT_EQ(route_call(context(), c.command, c.local_page, c.window), c.route);
}

// The cases show the rules. A plugin-prefixed command needs a grant entry matching its exact name
// and window, from a local page. Names without that prefix are own_command from a local page in
// any window, even unknown names, and not_allowed from a remote page.
INSTANTIATE_TEST_SUITE_P(
    Calls, RouteCall,
    ::testing::Values(
        // what the page uses
        CallCase{"plugin:event|listen", true, "main", CallRoute::builtin_allowed},
        CallCase{"plugin:app|version", true, "main", CallRoute::builtin_allowed},
        CallCase{"plugin:window|toggle_maximize", true, "main", CallRoute::builtin_allowed},
        // built-in commands outside the default set, and every plugin command
        CallCase{"plugin:window|hide", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:window|set_size", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:webview|create_webview_window", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:app|hide", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:updater|check", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:updater|download_and_install", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:deep-link|register", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:global-shortcut|register", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:event|nope", true, "main", CallRoute::not_allowed},
        // a granted command from another window or a page from elsewhere
        CallCase{"plugin:event|listen", true, "other", CallRoute::not_allowed},
        CallCase{"plugin:event|listen", false, "main", CallRoute::not_allowed},
        // names are exact
        CallCase{"plugin:event|listen ", true, "main", CallRoute::not_allowed},
        CallCase{"plugin:EVENT|listen", true, "main", CallRoute::not_allowed},
        // the program's own commands need no entry, from a local page only
        CallCase{"daemon_request", true, "main", CallRoute::own_command},
        CallCase{"hide_window", true, "main", CallRoute::own_command},
        CallCase{"take_pending_join", true, "other", CallRoute::own_command},
        CallCase{"no_such_command", true, "main", CallRoute::own_command},
        CallCase{"daemon_request", false, "main", CallRoute::not_allowed},
        CallCase{"no_such_command", false, "main", CallRoute::not_allowed}));

}  // namespace
}  // namespace quor::embedded
