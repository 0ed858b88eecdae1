// The parts of the build step whose faults would reach the served policy or the grant.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inline_scripts.hpp"
#include "permission_resolver.hpp"
#include "policy_hash.hpp"

namespace quor::embed {
namespace {

// Pins the exact text of the hash for two inputs, an empty span and the three bytes of "abc", so
// any change to the quotes, the "sha256-" prefix or the Base64 form shows up here.
TEST(PolicyHash, IsTheBase64Sha256InQuotes) {
  const std::string abc = "abc";
  EXPECT_EQ(policy_hash({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The string's characters are viewed as bytes without a copy, because policy_hash takes a span
  // of uint8_t.
  const auto h = policy_hash(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
  EXPECT_EQ(h, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // The text has the fixed length policy_hash_length whatever the input, so code that sizes
  // buffers from that constant matches the real output.
  EXPECT_EQ(h.size(), policy_hash_length);
}

// Each case pairs an HTML text with the script bodies expected in document order. An empty list
// means nothing counts: a script with src, an empty body, a script inside a comment, or a tag that
// only starts with "script".
TEST(InlineScripts, FindsTheContentOfScriptElements) {
  struct Case {
    std::string_view html;
    std::vector<std::string_view> scripts;
  };
  const Case cases[] = {
      {R"(<script src="app.js"></script>)", {}},
      {"<script></script><p>x</p>", {}},
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=module>b()</Script >", {"b()"}},
      {R"(<script data-x="a>b">c()</script>)", {"c()"}},
      {"<script>\n</script>", {"\n"}},
      {"<!-- <script>gone()</script> --><script>kept()</script>", {"kept()"}},
      {"<scripts>no</scripts><noscript>no</noscript>", {}},
      {"<script>if (a < b) x('<p>')</script>", {"if (a < b) x('<p>')"}},
      {"<script>one()</script><div></div><script>two()</script>", {"one()", "two()"}},
      {"<script>unclosed()", {"unclosed()"}},
  };
  // The HTML is streamed after a failure so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

// Fields go in name, commands, sets order, matching PermissionGroup's aggregate layout.
PermissionGroup group(std::string name, std::vector<std::string> commands,
                      std::map<std::string, std::vector<std::string>> sets) {
  return {std::move(name), std::move(commands), std::move(sets)};
}

// The sets nest. core:default pulls in event:default and window:default, and window:default pulls
// in event:default a second time. A member without a colon names an entry of its own group, and
// one with a colon names group:set.
std::vector<PermissionGroup> sample_groups() {
  return {
      group("event", {"plugin:event|listen", "plugin:event|emit_to"}, {{"default", {"allow-listen", "allow-emit-to"}}}),
      group("window", {"plugin:window|title", "plugin:window|hide"}, {{"default", {"allow-title", "event:default"}}}),
      group("core", {}, {{"default", {"event:default", "window:default"}}}),
  };
}

// event:default is reached twice, directly and through window:default, yet each command appears
// once per window. Windows come in capability order, and plugin:window|hide, which no set names,
// is left out.
TEST(ResolveGrant, ExpandsNestedSetsOncePerCommandAndWindow) {
  const auto groups = sample_groups();
  const std::vector<Capability> capabilities = {{"cap", {"main", "second"}, true, {"core:default"}}};
  const auto grant = resolve_grant(groups, capabilities);
  ASSERT_TRUE(grant) << grant.error();
  std::vector<std::string> got;
  // The capability's third field is true, so every entry is local and no " remote" suffix appears.
  for (const auto& e : *grant) got.push_back(e.window + " " + e.command + (e.local ? "" : " remote"));
  EXPECT_EQ(got, (std::vector<std::string>{"main plugin:event|listen", "main plugin:event|emit_to",
                                           "main plugin:window|title", "second plugin:event|listen",
                                           "second plugin:event|emit_to", "second plugin:window|title"}));
}

// Each case lists the capability's permissions, sets added to the window group, and a fragment the
// error text must contain.
TEST(ResolveGrant, RefusesWhatItCannotResolve) {
  struct Case {
    std::vector<std::string> permissions;
    std::map<std::string, std::vector<std::string>> extra_sets;
    std::string error_part;
  };
  const Case cases[] = {
      {{"window:allow-close"}, {}, "unknown permission \"window:allow-close\""},
      {{"updater:default"}, {}, "unknown permission group \"updater\""},
      {{"default"}, {}, "names no group"},
      {{"window:loop"}, {{"loop", {"again"}}, {"again", {"loop"}}}, "includes itself"},
  };
  for (const auto& c : cases) {
    auto groups = sample_groups();
    // groups[1] is "window" in sample_groups order. The last case adds loop→again→loop, so
    // expansion would cycle without the self-inclusion check.
    for (const auto& [name, members] : c.extra_sets) groups[1].sets[name] = members;
    const std::vector<Capability> capabilities = {{"cap", {"main"}, true, c.permissions}};
    const auto grant = resolve_grant(groups, capabilities);
    ASSERT_FALSE(grant) << c.error_part;
    EXPECT_NE(grant.error().find(c.error_part), std::string::npos) << grant.error();
  }
}

// A group is refused for a command of another plugin ("plugin:app|hide" in group window) and for
// the same command listed twice.
TEST(ReadPermissionGroup, CommandsMustBelongToTheGroupOnce) {
  using Json = nlohmann::ordered_json;
  const Json foreign = {{"group", "window"}, {"commands", {"plugin:app|hide"}}, {"sets", Json::object()}};
  const Json twice = {{"group", "window"}, {"commands", {"plugin:window|hide", "plugin:window|hide"}},
                      {"sets", Json::object()}};
  EXPECT_FALSE(read_permission_group(foreign));
  EXPECT_FALSE(read_permission_group(twice));
}

}  // namespace
}  // namespace quor::embed
