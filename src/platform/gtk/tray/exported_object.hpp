// Puts one D-Bus interface, described by introspection XML, on a connection at a path.
#pragma once

#include <string>

#include "platform/gtk/tray/gio_handles.hpp"
#include "platform/types.hpp"

namespace quor::platform::gtk {

struct ExportedObject {
  NodeInfoPtr node;
  ObjectRegistration registration;
};

// The vtable's user data is `owner`; it must outlive the registration.
Result<ExportedObject> export_object(GDBusConnection* connection, const char* path, const char* xml,
                                     const GDBusInterfaceVTable& vtable, gpointer owner);

// Emits a signal of the interface from the path to every listener; a failure is dropped, as a
// host that misses a signal rereads the properties when it next draws.
void emit_signal(GDBusConnection* connection, const char* path, const char* interface, const char* name,
                 GVariant* parameters);

}  // namespace quor::platform::gtk
