/*
 * Serves the status-bar icon's org.kde.StatusNotifierItem object: publish exports it with a vtable
 * whose user data is the item itself, and GDBus then calls on_get_property and on_method_call for
 * each request. Every property is computed from look_ when it is read, so set_tooltip only has to
 * replace the tooltip and emit NewToolTip for hosts to read it again. The item holds no reference
 * to the connection.
 */
#include "platform/gtk/tray/status_notifier_item.hpp"

#include "platform/gtk/tray/dbus_interfaces.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"

namespace quor::platform::gtk {
namespace {

constexpr const char* category = "ApplicationStatus";
constexpr const char* status_active = "Active";

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::publish(GDBusConnection* connection,
                                                                        ItemLook look) {
  // The constructor is private, so publish is the only way to make an item, and the object is
  // exported only once self exists.
  std::unique_ptr<StatusNotifierItem> self(new StatusNotifierItem(connection, std::move(look)));
  static const GDBusInterfaceVTable vtable{&StatusNotifierItem::on_method_call,
                                           &StatusNotifierItem::on_get_property, nullptr, {}};
  auto object = export_object(connection, status_notifier_item_path, status_notifier_item_xml, vtable, self.get());
  if (!object) return std::unexpected(object.error());
  self->object_ = std::move(*object);
  return self;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, ItemLook look)
    : connection_(connection), look_(std::move(look)) {}

void StatusNotifierItem::set_tooltip(TooltipParts tooltip) {
  look_.tooltip = std::move(tooltip);
  // The signal carries no arguments; hosts fetch ToolTip again and get the new parts.
  emit_signal(connection_, status_notifier_item_path, status_notifier_item_interface, "NewToolTip", nullptr);
}

GVariant* StatusNotifierItem::icon_pixmap() const {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, look_.icon_argb32.data(),
                                              look_.icon_argb32.size(), 1);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  // One pixmap only, at the icon's own size; the byte array must already hold width x height x 4
  // bytes in A, R, G, B order.
  g_variant_builder_add(&b, "(ii@ay)", look_.icon_width, look_.icon_height, bytes);
  return g_variant_builder_end(&b);
}

GVariant* StatusNotifierItem::property(std::string_view name) const {
  if (name == "Category") return g_variant_new_string(category);
  if (name == "Id") return g_variant_new_string(look_.id.c_str());
  if (name == "Title") return g_variant_new_string(look_.title.c_str());
  if (name == "Status") return g_variant_new_string(status_active);
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return icon_pixmap();
  // Empty arrays and empty strings answer the properties the item has no value for.
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  // The tooltip's icon name is empty and its pixmaps none; title and description come from the
  // split tooltip.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), look_.tooltip.title.c_str(),
                         look_.tooltip.description.c_str());
  if (name == "ItemIsMenu") return g_variant_new_boolean(look_.item_is_menu);
  if (name == "Menu") return g_variant_new_object_path(dbus_menu_path);
  // An unknown name yields null, which on_get_property turns into an UnknownProperty error.
  return nullptr;
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  // The icon only opens its menu, which the host draws from /MenuBar; clicks, scrolls and
  // context-menu requests have nothing else to do.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer self) {
  // self is the item that publish passed to export_object.
  GVariant* value = static_cast<const StatusNotifierItem*>(self)->property(property);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

}  // namespace quor::platform::gtk
