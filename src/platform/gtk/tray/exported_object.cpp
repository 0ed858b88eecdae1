#include "platform/gtk/tray/exported_object.hpp"

#include <fmt/format.h>

namespace quor::platform::gtk {

Result<ExportedObject> export_object(GDBusConnection* connection, const char* path, const char* xml,
                                     const GDBusInterfaceVTable& vtable, gpointer owner) {
  GError* raw = nullptr;
  NodeInfoPtr node(g_dbus_node_info_new_for_xml(xml, &raw));
  ErrorPtr error(raw);
  if (!node) return std::unexpected(fmt::format("bad interface description: {}", error->message));
  GDBusInterfaceInfo* interface = node->interfaces ? node->interfaces[0] : nullptr;
  if (!interface) return std::unexpected("bad interface description: no interface");
  raw = nullptr;
  const guint id = g_dbus_connection_register_object(connection, path, interface, &vtable, owner, nullptr, &raw);
  error.reset(raw);
  if (id == 0) return std::unexpected(fmt::format("cannot export {} at {}: {}", interface->name, path, error->message));
  return ExportedObject{std::move(node), ObjectRegistration(connection, id)};
}

void emit_signal(GDBusConnection* connection, const char* path, const char* interface, const char* name,
                 GVariant* parameters) {
  g_dbus_connection_emit_signal(connection, nullptr, path, interface, name, parameters, nullptr);
}

}  // namespace quor::platform::gtk
