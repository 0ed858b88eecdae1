#include "bus_peer.hpp"

#include <optional>

#include <fmt/format.h>

namespace quor::platform::gtk::testing {
namespace {

constexpr const char* watcher_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

constexpr int call_timeout_ms = 5000;

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(g_main_context_get_thread_default(), FALSE)) g_usleep(2000);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

GObjectPtr<GDBusConnection> connect_to_bus(const std::string& address) {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> c(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  ErrorPtr error(raw);
  return c;
}

Result<VariantPtr> call(GDBusConnection* connection, const std::string& destination, const char* path,
                        const char* interface, const char* method, GVariant* parameters) {
  struct Outcome {
    bool done = false;
    VariantPtr reply;
    std::string error;
  } outcome;
  g_dbus_connection_call(
      connection, destination.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
      call_timeout_ms, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* raw = nullptr;
        o->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        ErrorPtr error(raw);
        if (error) o->error = error->message;
        o->done = true;
      },
      &outcome);
  // The call's own time-out ends the wait on failure.
  while (!outcome.done) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
  if (!outcome.reply) return std::unexpected(outcome.error);
  return std::move(outcome.reply);
}

Result<VariantPtr> get_property(GDBusConnection* connection, const std::string& destination, const char* path,
                                const char* interface, const char* name) {
  auto reply = call(connection, destination, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface, name));
  if (!reply) return std::unexpected(reply.error());
  GVariant* value = nullptr;
  g_variant_get(reply->get(), "(v)", &value);
  return VariantPtr(value);
}

FakeWatcher::FakeWatcher(GDBusConnection* connection) : connection_(connection) {
  node_.reset(g_dbus_node_info_new_for_xml(watcher_xml, nullptr));
  static const GDBusInterfaceVTable vtable{&FakeWatcher::on_call, &FakeWatcher::on_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
  own_id_ = g_bus_own_name_on_connection(
      connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = false; }, this,
      nullptr);
}

FakeWatcher::~FakeWatcher() {
  g_bus_unown_name(own_id_);
  g_dbus_connection_unregister_object(connection_, object_id_);
}

void FakeWatcher::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<FakeWatcher*>(self)->registrations_.emplace_back(service);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self) {
  const std::string_view n(name);
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& r : static_cast<FakeWatcher*>(self)->registrations_) g_variant_builder_add(&b, "s", r.c_str());
  return g_variant_builder_end(&b);
}

std::vector<MenuRow> menu_rows(GVariant* reply, std::uint32_t* revision) {
  std::uint32_t rev = 0;
  gint32 root = 0;
  GVariant* root_props = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(reply, "(u(i@a{sv}av))", &rev, &root, &root_props, &children);
  g_variant_unref(root_props);
  if (revision) *revision = rev;
  std::vector<MenuRow> rows;
  GVariant* child = nullptr;
  while (g_variant_iter_next(children, "v", &child)) {
    MenuRow row;
    GVariant* props = nullptr;
    GVariantIter* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &row.id, &props, &grandchildren);
    const gchar* s = nullptr;
    row.type = g_variant_lookup(props, "type", "&s", &s) ? s : "standard";
    if (g_variant_lookup(props, "label", "&s", &s)) row.label = s;
    gboolean b = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &b)) row.enabled = b;
    b = TRUE;
    if (g_variant_lookup(props, "visible", "b", &b)) row.visible = b;
    g_variant_iter_free(grandchildren);
    g_variant_unref(props);
    g_variant_unref(child);
    rows.push_back(std::move(row));
  }
  g_variant_iter_free(children);
  return rows;
}

SignalLog::SignalLog(GDBusConnection* connection, const char* interface, const char* member, const char* path)
    : connection_(connection) {
  id_ = g_dbus_connection_signal_subscribe(
      connection, nullptr, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer self) { static_cast<SignalLog*>(self)->received_.push_back(VariantPtr(g_variant_ref(parameters))); },
      this, nullptr);
}

SignalLog::~SignalLog() { g_dbus_connection_signal_unsubscribe(connection_, id_); }

}  // namespace quor::platform::gtk::testing
