#include "fake_portal.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace quor::e2e {
namespace {

constexpr const char* bus_name = "org.freedesktop.portal.Desktop";
constexpr const char* desktop_path = "/org/freedesktop/portal/desktop";
constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* session_interface = "org.freedesktop.portal.Session";

constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// ":1.42" as a path element: "1_42".
std::string path_element(std::string name) {
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

std::string text_option(GVariant* options, const char* key) {
  const gchar* value = nullptr;
  return g_variant_lookup(options, key, "&s", &value) ? value : "";
}

}  // namespace

FakePortal::FakePortal(Options options) : options_(std::move(options)) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  node_ = g_dbus_node_info_new_for_xml(introspection, nullptr);
  thread_ = std::thread([this, a = std::string(address)] { run(a); });
  std::unique_lock lock(mutex_);
  ready_changed_.wait(lock, [&] { return ready_; });
}

FakePortal::~FakePortal() {
  if (!thread_.joinable()) return;
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_dbus_node_info_unref(node_);
}

void FakePortal::run(const std::string& address) {
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_) {
    if (options_.registry) export_object(desktop_path, registry_interface);
    if (options_.global_shortcuts) export_object(desktop_path, shortcuts_interface);
    // The stand-in before this one may still be leaving the bus.
    for (int attempt = 0; attempt < 100 && !owned_; ++attempt) {
      if (attempt > 0) g_usleep(20'000);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", bus_name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (!reply) break;
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;
      g_variant_unref(reply);
    }
  } else {
    g_error_free(error);
  }
  // Ready once the loop runs, so that a quit from the destructor cannot come before it.
  GSource* started = g_idle_source_new();
  g_source_set_callback(
      started,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<FakePortal*>(data);
        {
          std::lock_guard lock(self->mutex_);
          self->ready_ = true;
        }
        self->ready_changed_.notify_all();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(started, context_);
  g_source_unref(started);
  g_main_loop_run(loop_);

  std::lock_guard lock(mutex_);
  for (auto* invocation : held_)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "the test is over");
  held_.clear();
  if (connection_) {
    for (guint id : objects_) g_dbus_connection_unregister_object(connection_, id);
    // Closed, not only dropped: the name must be free for the next stand-in at once.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_context_pop_thread_default(context_);
}

void FakePortal::export_object(const std::string& path, const char* interface) {
  static const GDBusInterfaceVTable vtable{&FakePortal::on_call, &FakePortal::on_property, nullptr, {}};
  const guint id = g_dbus_connection_register_object(connection_, path.c_str(),
                                                     g_dbus_node_info_lookup_interface(node_, interface), &vtable,
                                                     this, nullptr, nullptr);
  if (id != 0) objects_.push_back(id);
}

void FakePortal::on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                         gpointer self) {
  static_cast<FakePortal*>(self)->handle(sender, path, interface, method, parameters, invocation);
}

GVariant* FakePortal::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                  const gchar* name, GError**, gpointer self) {
  static_cast<FakePortal*>(self)->record(fmt::format("Get {}.{}", interface, name));
  return g_variant_new_uint32(std::string_view(interface) == shortcuts_interface ? 2 : 1);
}

void FakePortal::handle(const std::string& sender, const std::string&, const std::string& interface,
                        const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (interface == registry_interface) {
    const gchar* app_id = nullptr;
    g_variant_get(parameters, "(&sa{sv})", &app_id, nullptr);
    record(fmt::format("Register {}", app_id));
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (interface == request_interface || interface == session_interface) {
    record(fmt::format("{}.Close", interface == request_interface ? "Request" : "Session"));
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (method == "CreateSession") {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    const std::string request =
        fmt::format("{}/request/{}/{}", desktop_path, path_element(sender), text_option(options, "handle_token"));
    const std::string session = fmt::format("{}/session/{}/{}", desktop_path, path_element(sender),
                                            text_option(options, "session_handle_token"));
    g_variant_unref(options);
    {
      std::lock_guard lock(mutex_);
      client_ = sender;
      if (options_.create == Answer::accept) {
        session_ = session;
        ++sessions_;
      }
    }
    if (options_.create == Answer::accept) export_object(session, session_interface);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Portals give the handle as a string, for the sake of their first clients.
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    // Recorded once answered, so that a test that sees the call may send what follows it.
    answer(options_.create, invocation, request, g_variant_builder_end(&results));
    record("CreateSession");
    return;
  }
  if (method == "BindShortcuts") {
    const gchar *session = nullptr, *parent = nullptr;
    GVariant *shortcuts = nullptr, *options = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
    std::string call = fmt::format("BindShortcuts session={}", session == session_ ? "current" : session);
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      call += fmt::format(" [{} description=\"{}\" preferred_trigger=\"{}\"]", id, text_option(props, "description"),
                          text_option(props, "preferred_trigger"));
      g_variant_unref(props);
    }
    call += fmt::format(" parent_window=\"{}\"", parent);
    const std::string request =
        fmt::format("{}/request/{}/{}", desktop_path, path_element(sender), text_option(options, "handle_token"));
    GVariantBuilder props_out;
    g_variant_builder_init(&props_out, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props_out, "{sv}", "description",
                          g_variant_new_string(("Show or hide the quorvalemint dashboard")));
    g_variant_builder_add(&props_out, "{sv}", "trigger_description",
                          g_variant_new_string(options_.trigger_description.c_str()));
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&bound, "(sa{sv})", "toggle-dashboard", &props_out);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    g_variant_unref(shortcuts);
    g_variant_unref(options);
    answer(options_.bind, invocation, request, g_variant_builder_end(&results));
    record(call);
    return;
  }
  record(method);
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "not here");
}

void FakePortal::answer(Answer how, GDBusMethodInvocation* invocation, const std::string& request,
                        GVariant* results) {
  g_variant_ref_sink(results);
  switch (how) {
    case Answer::silent: {
      std::lock_guard lock(mutex_);
      held_.push_back(invocation);
      break;
    }
    case Answer::pending:
      export_object(request, request_interface);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      break;
    case Answer::leave:
      // Gone before it answers, as a portal that crashes.
      g_object_unref(invocation);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      break;
    case Answer::accept:
    case Answer::decline:
    case Answer::end: {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      const guint32 response = how == Answer::accept ? 0 : how == Answer::decline ? 1 : 2;
      GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
      g_dbus_connection_emit_signal(connection_, g_dbus_method_invocation_get_sender(invocation), request.c_str(),
                                    request_interface, "Response",
                                    g_variant_new("(u@a{sv})", response, how == Answer::accept ? results : empty),
                                    nullptr);
      break;
    }
  }
  g_variant_unref(results);
}

void FakePortal::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakePortal::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakePortal::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

void FakePortal::emit(const char* member, GVariant* parameters) {
  std::string client, session;
  {
    std::lock_guard lock(mutex_);
    client = client_;
    session = session_;
  }
  g_dbus_connection_emit_signal(connection_, client.c_str(), desktop_path, shortcuts_interface, member, parameters,
                                nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakePortal::activate(std::uint64_t timestamp, const std::string& activation_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  if (!activation_token.empty())
    g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(activation_token.c_str()));
  std::string session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  emit("Activated", g_variant_new("(osta{sv})", session.c_str(), "toggle-dashboard",
                                  static_cast<guint64>(timestamp), &options));
}

void FakePortal::deactivate(std::uint64_t timestamp) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  emit("Deactivated", g_variant_new("(osta{sv})", session.c_str(), "toggle-dashboard",
                                    static_cast<guint64>(timestamp), nullptr));
}

void FakePortal::change_trigger(const std::string& trigger_description) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "description",
                        g_variant_new_string("Show or hide the quorvalemint dashboard"));
  g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger_description.c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(sa{sv})", "toggle-dashboard", &props);
  std::string session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  emit("ShortcutsChanged", g_variant_new("(oa(sa{sv}))", session.c_str(), &list));
}

void FakePortal::close_session() {
  std::string client, session;
  {
    std::lock_guard lock(mutex_);
    client = client_;
    session = session_;
  }
  g_dbus_connection_emit_signal(connection_, client.c_str(), session.c_str(), session_interface, "Closed",
                                g_variant_new("(a{sv})", nullptr), nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

}  // namespace quor::e2e
