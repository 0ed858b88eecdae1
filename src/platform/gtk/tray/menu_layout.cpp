/*
 * Turns the shell's Menu into the flat dbusmenu tree of one root and its items, and builds the
 * GVariant answers to property and layout requests. The caller keeps one MenuIds across menus, so
 * an entry keeps its integer when a MenuLayout is rebuilt from a replacement menu. MenuLayout
 * holds the entries in menu order and serves find, properties and layout from them.
 */
#include "platform/gtk/tray/menu_layout.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quor::platform::gtk {
namespace {

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  return names.empty() || std::ranges::find(names, name) != names.end();
}

// Sinks the floating value so it can be released here whether or not it is added; the builder
// takes its own reference when it keeps the value, so a left-out property is freed, not leaked.
void add_property(GVariantBuilder& b, const std::vector<std::string>& names, const char* name, GVariant* value) {
  g_variant_ref_sink(value);
  if (wanted(names, name)) g_variant_builder_add(&b, "{sv}", name, value);
  g_variant_unref(value);
}

}  // namespace

// A key seen before gets its old id back; a new key takes next_, which then moves up, so ids start
// at 1 and never reuse the root's 0.
std::int32_t MenuIds::id_for(const std::string& key) {
  auto [it, inserted] = ids_.try_emplace(key, next_);
  if (inserted) ++next_;
  return it->second;
}

MenuLayout::MenuLayout(const Menu& menu, MenuIds& ids) {
  // An entry is known by its kind, its text id and how often that pair came before it.
  std::map<std::string, int> seen;
  for (const auto& item : menu.items) {
    // Example: two separators become separator#0 and separator#1, and two items both with id quit
    // become item:quit#0 and item:quit#1, so each gets its own integer.
    std::string key = item.kind == MenuItem::Kind::separator ? std::string("separator") : "item:" + item.id;
    key += fmt::format("#{}", seen[key]++);
    entries_.push_back({ids.id_for(key), item});
  }
}

const LayoutEntry* MenuLayout::find(std::int32_t id) const {
  const auto it = std::ranges::find(entries_, id, &LayoutEntry::id);
  return it == entries_.end() ? nullptr : &*it;
}

GVariant* MenuLayout::properties(std::int32_t id, const std::vector<std::string>& names) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == menu_root_id) {
    add_property(b, names, "children-display", g_variant_new_string("submenu"));
  } else if (const auto* entry = find(id)) {
    if (entry->item.kind == MenuItem::Kind::separator) {
      add_property(b, names, "type", g_variant_new_string("separator"));
    } else {
      add_property(b, names, "label", g_variant_new_string(dbusmenu_label(entry->item.text).c_str()));
      add_property(b, names, "enabled", g_variant_new_boolean(entry->item.enabled));
    }
    add_property(b, names, "visible", g_variant_new_boolean(true));
  }
  return g_variant_builder_end(&b);
}

std::optional<GVariant*> MenuLayout::layout(std::int32_t parent, std::int32_t depth,
                                            const std::vector<std::string>& names) const {
  if (!contains(parent)) return std::nullopt;
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children; an item's layout is the item alone.
  if (parent == menu_root_id && depth != 0) {
    for (const auto& entry : entries_) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(&children, "v",
                            g_variant_new("(i@a{sv}av)", entry.id, properties(entry.id, names), &none));
    }
  }
  return g_variant_new("(i@a{sv}av)", parent, properties(parent, names), &children);
}

std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Example: Save_As becomes Save__As, so the underscore shows as text and marks no access key.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace quor::platform::gtk
