#include "platform/gtk/tray/dbus_menu.hpp"

#include <vector>

#include <fmt/format.h>

#include "platform/gtk/tray/dbus_interfaces.hpp"

namespace quor::platform::gtk {
namespace {

constexpr std::uint32_t protocol_version = 3;
constexpr const char* click_event = "clicked";

std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, as);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<std::int32_t> int_list(GVariant* ai) {
  std::vector<std::int32_t> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, ai);
  gint32 i = 0;
  while (g_variant_iter_next(&iter, "i", &i)) out.push_back(i);
  return out;
}

void return_unknown_id(GDBusMethodInvocation* invocation, std::int32_t id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "unknown menu item id %d", id);
}

GVariant* int_array(const std::vector<std::int32_t>& ints) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
  for (auto i : ints) g_variant_builder_add(&b, "i", i);
  return g_variant_builder_end(&b);
}

}  // namespace

Result<std::unique_ptr<DbusMenu>> DbusMenu::publish(GDBusConnection* connection, const Menu& menu, Click on_click) {
  std::unique_ptr<DbusMenu> self(new DbusMenu(connection, menu, std::move(on_click)));
  static const GDBusInterfaceVTable vtable{&DbusMenu::on_method_call, &DbusMenu::on_get_property, nullptr, {}};
  auto object = export_object(connection, dbus_menu_path, dbus_menu_xml, vtable, self.get());
  if (!object) return std::unexpected(object.error());
  self->object_ = std::move(*object);
  return self;
}

DbusMenu::DbusMenu(GDBusConnection* connection, const Menu& menu, Click on_click)
    : connection_(connection), on_click_(std::move(on_click)), layout_(menu, ids_) {}

void DbusMenu::replace(const Menu& menu) {
  layout_ = MenuLayout(menu, ids_);
  ++revision_;
  emit_signal(connection_, dbus_menu_path, dbus_menu_interface, "LayoutUpdated",
              g_variant_new("(ui)", revision_, menu_root_id));
}

bool DbusMenu::event(std::int32_t id, const char* event_id) {
  if (!layout_.contains(id)) return false;
  const auto* entry = layout_.find(id);
  if (entry && entry->item.kind == MenuItem::Kind::item && entry->item.enabled &&
      std::string_view(event_id) == click_event && on_click_) {
    // Copied: the callback may replace the menu and with it this entry.
    const std::string item_id = entry->item.id;
    on_click_(item_id);
  }
  return true;
}

void DbusMenu::call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (method == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    auto layout = layout_.layout(parent, depth, string_list(names));
    g_variant_unref(names);
    if (!layout) return return_unknown_id(invocation, parent);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, *layout));
  } else if (method == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    auto wanted = int_list(ids);
    const auto property_names = string_list(names);
    g_variant_unref(ids);
    g_variant_unref(names);
    // No ids asked for: every item.
    if (wanted.empty())
      for (const auto& e : layout_.entries()) wanted.push_back(e.id);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (auto id : wanted)
      if (layout_.contains(id)) g_variant_builder_add(&b, "(i@a{sv})", id, layout_.properties(id, property_names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    if (!layout_.contains(id)) return return_unknown_id(invocation, id);
    VariantPtr props = adopt_variant(layout_.properties(id, {name}));
    GVariant* value = g_variant_lookup_value(props.get(), name, nullptr);
    if (!value)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "menu item %d has no property %s", id, name);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (method == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
    const std::string copied_event = event_id;
    // Answer first: a choice may end the process.
    if (!layout_.contains(id)) return return_unknown_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    event(id, copied_event.c_str());
  } else if (method == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<std::pair<std::int32_t, std::string>> known;
    std::vector<std::int32_t> unknown;
    gint32 id = 0;
    const gchar* event_id = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      if (layout_.contains(id)) known.emplace_back(id, event_id);
      else unknown.push_back(id);
    }
    g_variant_iter_free(events);
    if (known.empty() && !unknown.empty())
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no menu item of the group is known");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", int_array(unknown)));
    for (const auto& [event_item, name] : known) event(event_item, name.c_str());
  } else if (method == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!layout_.contains(id)) return return_unknown_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (method == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<std::int32_t> unknown;
    for (auto id : int_list(ids))
      if (!layout_.contains(id)) unknown.push_back(id);
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", int_array({}), int_array(unknown)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method.c_str());
  }
}

void DbusMenu::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<DbusMenu*>(self)->call(method, parameters, invocation);
}

GVariant* DbusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(protocol_version);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace quor::platform::gtk
