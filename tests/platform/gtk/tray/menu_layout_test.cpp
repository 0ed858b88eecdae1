#include "platform/gtk/tray/menu_layout.hpp"

#include <set>

#include <gtest/gtest.h>

#include "bus_peer.hpp"

namespace quor::platform::gtk {
namespace {

using testing::MenuRow;

MenuItem item(const char* id, const char* text, bool enabled = true) {
  return {MenuItem::Kind::item, id, text, enabled};
}
MenuItem separator() { return {MenuItem::Kind::separator, "", "", true}; }

// The tray menu as the shell builds it with a summary and a next-report line.
Menu tray_menu(const char* header, std::optional<const char*> next) {
  Menu m;
  m.items.push_back(item("summary", header, false));
  if (next) m.items.push_back(item("next", *next, false));
  m.items.push_back(separator());
  for (auto [id, text] : {std::pair{"open", "Open dashboard"}, {"today", "Today report"}, {"friends", "Friends"},
                          {"send", "Send now"}})
    m.items.push_back(item(id, text));
  m.items.push_back(separator());
  m.items.push_back(item("quit", "Quit quor"));
  return m;
}

std::vector<MenuRow> rows_of(const MenuLayout& layout, std::int32_t depth = -1,
                             const std::vector<std::string>& names = {}) {
  auto value = layout.layout(menu_root_id, depth, names);
  EXPECT_TRUE(value);
  VariantPtr reply = adopt_variant(g_variant_new("(u@(ia{sv}av))", 1u, *value));
  return testing::menu_rows(reply.get());
}

std::vector<MenuRow> without_ids(std::vector<MenuRow> rows) {
  for (auto& r : rows) r.id = 0;
  return rows;
}

TEST(MenuLayout, HoldsEveryEntryWithItsLabelEnabledFlagAndKind) {
  MenuIds ids;
  const MenuLayout layout(tray_menu("Today \u2014 \u2026", std::nullopt), ids);
  const std::vector<MenuRow> expected{
      {0, "standard", "Today \u2014 \u2026", false, true}, {0, "separator", "", true, true},
      {0, "standard", "Open dashboard", true, true},      {0, "standard", "Today report", true, true},
      {0, "standard", "Friends", true, true},             {0, "standard", "Send now", true, true},
      {0, "separator", "", true, true},                   {0, "standard", "Quit quor", true, true},
  };
  const auto rows = rows_of(layout);
  EXPECT_EQ(without_ids(rows), expected);

  std::set<std::int32_t> distinct;
  for (const auto& r : rows) {
    EXPECT_GT(r.id, menu_root_id);
    distinct.insert(r.id);
    // Every id leads back to the shell's entry.
    ASSERT_NE(layout.find(r.id), nullptr);
  }
  EXPECT_EQ(distinct.size(), rows.size());
  EXPECT_EQ(layout.find(rows[2].id)->item.id, "open");
  EXPECT_EQ(layout.find(rows[7].id)->item.id, "quit");
}

TEST(MenuLayout, KeepsTheIdsOfEntriesAcrossReplacements) {
  MenuIds ids;
  const MenuLayout before(tray_menu("Today \u2014 \u2026", std::nullopt), ids);
  const MenuLayout after(tray_menu("Today \u2014 2h 5m", "next report at 18:00"), ids);
  auto id_of = [](const MenuLayout& l, const std::string& text_id) {
    for (const auto& e : l.entries())
      if (e.item.id == text_id && e.item.kind == MenuItem::Kind::item) return e.id;
    return -1;
  };
  for (const char* id : {"summary", "open", "today", "friends", "send", "quit"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(id_of(before, id), id_of(after, id));
  }
  EXPECT_NE(id_of(after, "next"), -1);
  EXPECT_EQ(before.find(id_of(after, "next")), nullptr);
  const auto rows = rows_of(after);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[1], (MenuRow{id_of(after, "next"), "standard", "next report at 18:00", false, true}));
}

TEST(MenuLayout, AnswersDepthParentAndPropertyFilters) {
  MenuIds ids;
  const MenuLayout layout(tray_menu("Today \u2014 \u2026", std::nullopt), ids);
  EXPECT_TRUE(rows_of(layout, 0).empty());
  EXPECT_EQ(rows_of(layout, 1).size(), 8u);
  EXPECT_FALSE(layout.layout(999, -1, {}));

  // Only "label" asked for: the flags are absent and read as their defaults.
  const auto labels_only = rows_of(layout, -1, {"label"});
  EXPECT_EQ(labels_only[0].label, "Today \u2014 \u2026");
  EXPECT_TRUE(labels_only[0].enabled);

  // One item's own layout has no children.
  const auto open_id = layout.entries()[2].id;
  VariantPtr one = adopt_variant(*layout.layout(open_id, -1, {}));
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(one.get(), "(i@a{sv}av)", &id, &props, &children);
  EXPECT_EQ(id, open_id);
  EXPECT_EQ(g_variant_iter_n_children(children), 0u);
  g_variant_iter_free(children);
  g_variant_unref(props);
}

TEST(MenuLayout, DoublesUnderscoresSoTheyShowAndMarkNoAccessKey) {
  EXPECT_EQ(dbusmenu_label("Today \u2014 my_project 2h"), "Today \u2014 my__project 2h");
  EXPECT_EQ(dbusmenu_label("__"), "____");
  EXPECT_EQ(dbusmenu_label("plain"), "plain");
}

}  // namespace
}  // namespace quor::platform::gtk
