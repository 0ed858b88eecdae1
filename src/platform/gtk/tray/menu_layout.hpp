// The shell's menu as the dbusmenu protocol sees it: integer ids under the root 0, and each
// entry's properties. The text ids of the shell stay on our side.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "platform/types.hpp"

namespace quor::platform::gtk {

inline constexpr std::int32_t menu_root_id = 0;

// Gives each entry the same integer in every menu that holds it, so that a click on a menu
// the host drew just before a replacement still reaches the right item.
class MenuIds {
 public:
  std::int32_t id_for(const std::string& key);

 private:
  std::map<std::string, std::int32_t, std::less<>> ids_;
  std::int32_t next_ = menu_root_id + 1;
};

struct LayoutEntry {
  std::int32_t id = 0;
  MenuItem item;
};

class MenuLayout {
 public:
  MenuLayout() = default;
  MenuLayout(const Menu& menu, MenuIds& ids);

  const std::vector<LayoutEntry>& entries() const { return entries_; }
  // The entry with the id, or none (the root has none: it is no item).
  const LayoutEntry* find(std::int32_t id) const;
  bool contains(std::int32_t id) const { return id == menu_root_id || find(id) != nullptr; }

  // GetLayout's layout value "(ia{sv}av)" from the parent down to the depth (-1: all), with
  // only the named properties (none named: all). Empty when the parent is unknown.
  std::optional<GVariant*> layout(std::int32_t parent, std::int32_t depth,
                                  const std::vector<std::string>& names) const;
  // "a{sv}" of one id (the root included), with only the named properties.
  GVariant* properties(std::int32_t id, const std::vector<std::string>& names) const;

 private:
  std::vector<LayoutEntry> entries_;
};

// Labels carry mnemonics: an underscore marks the access key, two stand for one.
std::string dbusmenu_label(std::string_view text);

}  // namespace quor::platform::gtk
