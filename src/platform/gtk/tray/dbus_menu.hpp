// The tray's menu as a com.canonical.dbusmenu object: hosts read its layout and send clicks.
// Each replacement is a new revision announced with LayoutUpdated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/tray/exported_object.hpp"
#include "platform/gtk/tray/menu_layout.hpp"

namespace quor::platform::gtk {

inline constexpr const char* dbus_menu_path = "/MenuBar";
inline constexpr const char* dbus_menu_interface = "com.canonical.dbusmenu";

class DbusMenu {
 public:
  using Click = std::function<void(const std::string& item_id)>;

  // A click on an enabled item calls `on_click` with the item's text id.
  static Result<std::unique_ptr<DbusMenu>> publish(GDBusConnection* connection, const Menu& menu, Click on_click);
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  void replace(const Menu& menu);
  std::uint32_t revision() const { return revision_; }

 private:
  DbusMenu(GDBusConnection* connection, const Menu& menu, Click on_click);

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error, gpointer self);
  void call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  // Whether the id is known; a "clicked" on an enabled item is handed on.
  bool event(std::int32_t id, const char* event_id);

  GDBusConnection* connection_;
  Click on_click_;
  MenuIds ids_;
  MenuLayout layout_;
  std::uint32_t revision_ = 1;
  ExportedObject object_;
};

}  // namespace quor::platform::gtk
