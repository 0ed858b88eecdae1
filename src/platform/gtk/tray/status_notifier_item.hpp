// The status-bar icon as an org.kde.StatusNotifierItem object: hosts read its icon, tooltip
// and menu path from its properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/tray/exported_object.hpp"
#include "platform/gtk/tray/notifier_values.hpp"

namespace quor::platform::gtk {

// The object path where the item is exported, and the interface its NewToolTip signal is sent on.
inline constexpr const char* status_notifier_item_path = "/StatusNotifierItem";
inline constexpr const char* status_notifier_item_interface = "org.kde.StatusNotifierItem";

// Everything the item shows; icon_argb32 holds icon_width x icon_height x 4 bytes in A, R, G, B
// order, as argb32_network_order makes them.
struct ItemLook {
  std::string id;
  std::string title;
  std::int32_t icon_width = 0;
  std::int32_t icon_height = 0;
  std::vector<std::uint8_t> icon_argb32;
  TooltipParts tooltip;
  // Served as ItemIsMenu; the host sets it from the builder's menu_on_left_click.
  bool item_is_menu = true;
};

class StatusNotifierItem {
 public:
  static Result<std::unique_ptr<StatusNotifierItem>> publish(GDBusConnection* connection, ItemLook look);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_tooltip(TooltipParts tooltip);

 private:
  // Private: items are made only through publish, which also exports them.
  StatusNotifierItem(GDBusConnection* connection, ItemLook look);

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error, gpointer self);
  GVariant* property(std::string_view name) const;
  GVariant* icon_pixmap() const;

  // Not owned: the item takes no reference to the connection, which must outlive it.
  GDBusConnection* connection_;
  ItemLook look_;
  ExportedObject object_;
};

}  // namespace quor::platform::gtk
