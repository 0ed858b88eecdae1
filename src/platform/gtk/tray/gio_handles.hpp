// Owners for the GLib and GIO values the status-bar host holds, so that no early return
// leaks a reference.
#pragma once

#include <memory>

#include <gio/gio.h>

namespace quor::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
// Holds a strong reference: floating values are sunk when adopted.
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
inline VariantPtr adopt_variant(GVariant* v) { return VariantPtr(v ? g_variant_ref_sink(v) : nullptr); }

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

// An object registration on a connection, undone when the owner goes.
class ObjectRegistration {
 public:
  ObjectRegistration() = default;
  ObjectRegistration(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
  ObjectRegistration(ObjectRegistration&& o) noexcept : connection_(o.connection_), id_(o.id_) { o.id_ = 0; }
  ObjectRegistration& operator=(ObjectRegistration&& o) noexcept {
    if (this != &o) {
      reset();
      connection_ = o.connection_;
      id_ = o.id_;
      o.id_ = 0;
    }
    return *this;
  }
  ~ObjectRegistration() { reset(); }
  void reset() {
    if (id_ != 0) g_dbus_connection_unregister_object(connection_, id_);
    id_ = 0;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  guint id_ = 0;
};

}  // namespace quor::platform::gtk
