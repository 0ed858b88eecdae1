// HotkeyHost through org.freedesktop.portal.GlobalShortcuts, with GIO's D-Bus on the GLib main
// loop: Registry.Register, a session, one shortcut bound in it, then its Activated signals.
#include "platform/gtk/hotkeys/portal_hotkey_host.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/gtk/hotkeys/glib_source.hpp"
#include "platform/gtk/hotkeys/x11_hotkey_host.hpp"
#include "platform/gtk/tray/gio_handles.hpp"
#include "platform/portal_trigger.hpp"

namespace quor::platform::gtk {
namespace {

constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* session_interface = "org.freedesktop.portal.Session";

// Presses closer together than this while the key is down are the key's auto-repeat; a press
// further apart is a new one whose release the desktop did not send.
constexpr guint64 repeat_window_ms = 1000;

// Request responses: 1 is the user cancelling, anything else not 0 the desktop ending it.
constexpr guint32 response_success = 0;
constexpr guint32 response_cancelled = 1;

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool is_error(const GError* error, GDBusError code) {
  return error != nullptr && g_error_matches(error, G_DBUS_ERROR, code);
}

// The name has no owner and nothing can start one: there is no portal on this bus.
bool means_no_portal(const GError* error) {
  return is_error(error, G_DBUS_ERROR_SERVICE_UNKNOWN) || is_error(error, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         is_error(error, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) || is_error(error, G_DBUS_ERROR_SPAWN_EXEC_FAILED);
}

// Activated and Deactivated: session, shortcut id, timestamp and, from version 2, options.
bool has_shortcut_event_shape(GVariant* p) {
  return g_variant_is_of_type(p, G_VARIANT_TYPE("(ost)")) || g_variant_is_of_type(p, G_VARIANT_TYPE("(osta{sv})"));
}

std::string seconds(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{} ms", ms.count());
}

class Binding : public std::enable_shared_from_this<Binding> {
 public:
  Binding(HotkeyHost::Delivery deliver, HotkeyHost::Hooks hooks, PortalTimings timings)
      : deliver_(std::move(deliver)), hooks_(std::move(hooks)), timings_(timings) {
    GError* raw = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (bus_) {
      // The shared connection would end the process when the bus goes.
      g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
      sender_ = g_dbus_connection_get_unique_name(bus_.get());
      if (!sender_.empty() && sender_[0] == ':') sender_.erase(0, 1);
      for (char& c : sender_)
        if (c == '.') c = '_';
    } else {
      bus_failure_ = error ? error->message : "unknown error";
    }
  }

  ~Binding() { shut_down(); }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  Result<> register_shortcut(const Shortcut& shortcut) {
    if (fallback_) return fallback_->register_shortcut(shortcut);
    if (shortcut_)
      return std::unexpected(
          fmt::format("the desktop portal holds one shortcut, {} already", describe_shortcut(*shortcut_)));
    shortcut_ = shortcut;
    configured_ = hooks_.configured_text ? hooks_.configured_text(shortcut) : describe_shortcut(shortcut);
    if (!bus_) return fall_back_now(fmt::format("no session bus ({})", bus_failure_));
    register_app();
    return {};
  }

 private:
  enum class Stage { idle, registering, probing, creating, binding, bound, over };

  using CallDone = std::function<void(Binding&, GVariant* reply, GError* error)>;
  struct PendingCall {
    std::weak_ptr<Binding> owner;
    unsigned step;
    CallDone done;
  };
  using Weak = std::weak_ptr<Binding>;

  // ---- the steps, in order ----

  void register_app() {
    stage_ = Stage::registering;
    call(registry_interface, "Register", g_variant_new("(sa{sv})", portal_app_id, nullptr), nullptr,
         [](Binding& self, GVariant*, GError* error) {
           if (means_no_portal(error)) return self.fall_back("no desktop portal on the session bus");
           if (is_error(error, G_DBUS_ERROR_NO_REPLY)) return self.fail("the desktop portal left the session bus");
           // Older portals have no registry, and a registered connection is told so again:
           // neither stops the binding, the desktop then finds the app by other means.
           self.probe_version();
         });
  }

  void probe_version() {
    stage_ = Stage::probing;
    call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", shortcuts_interface, "version"),
         G_VARIANT_TYPE("(v)"), [](Binding& self, GVariant*, GError* error) {
           if (means_no_portal(error)) return self.fall_back("no desktop portal on the session bus");
           if (is_error(error, G_DBUS_ERROR_NO_REPLY)) return self.fail("the desktop portal left the session bus");
           if (error) return self.fall_back("the desktop portal offers no global shortcuts");
           self.subscribe();
           self.create_session();
         });
  }

  void create_session() {
    stage_ = Stage::creating;
    ++sessions_;
    session_path_.clear();
    const std::string token = next_token();
    const std::string session_token = next_token();
    await_request(token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    call(shortcuts_interface, "CreateSession", g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"),
         [](Binding& self, GVariant* reply, GError* error) {
           if (!self.request_answered(reply, error)) return;
           self.arm_deadline(self.timings_.answer);
         });
  }

  void on_session_created(GVariant* results) {
    const gchar* path = nullptr;
    // Older portals give the session handle as a string, newer ones as an object path.
    if (!g_variant_lookup(results, "session_handle", "&o", &path))
      g_variant_lookup(results, "session_handle", "&s", &path);
    if (path == nullptr || !g_variant_is_object_path(path)) return fail("the desktop portal made no session");
    session_path_ = path;
    bind_shortcut();
  }

  void bind_shortcut() {
    stage_ = Stage::binding;
    const std::string token = next_token();
    await_request(token);
    const std::string trigger = portal_trigger(*shortcut_);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(portal_shortcut_description));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", portal_shortcut_id, &props);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call(shortcuts_interface, "BindShortcuts",
         g_variant_new("(oa(sa{sv})sa{sv})", session_path_.c_str(), &shortcuts, "", &options), G_VARIANT_TYPE("(o)"),
         [](Binding& self, GVariant* reply, GError* error) {
           if (!self.request_answered(reply, error)) return;
           // The desktop may now ask the user.
           self.arm_deadline(self.timings_.dialog);
         });
  }

  void on_bound(GVariant* results) {
    GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    VariantPtr owned(list);
    const auto trigger = list ? our_trigger(list) : std::nullopt;
    if (!trigger) return fail("the desktop bound no shortcut");
    trigger_description_ = *trigger;
    stage_ = Stage::bound;
  }

  // ---- requests ----

  void await_request(const std::string& token) {
    // Subscribed before the call, so that no answer can come first.
    request_path_ = fmt::format("{}/request/{}/{}", portal_object_path, sender_, token);
  }

  // A method that answers with a request handle; false when the binding ended here.
  bool request_answered(GVariant* reply, GError* error) {
    if (error) {
      call_failed(error);
      return false;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals before 0.9 chose the handle themselves.
    request_path_ = handle;
    return true;
  }

  void on_response(const std::string& path, guint32 response, GVariant* results) {
    if (path != request_path_ || (stage_ != Stage::creating && stage_ != Stage::binding)) return;
    // A portal may answer before its method returns; that reply is then out of date.
    ++step_;
    request_path_.clear();
    deadline_.reset();
    if (response == response_cancelled) return fail("the desktop declined the shortcut");
    if (response != response_success)
      return fail(fmt::format("the desktop portal ended the request (response {})", response));
    if (stage_ == Stage::creating)
      on_session_created(results);
    else
      on_bound(results);
  }

  void call_failed(GError* error) {
    if (is_error(error, G_DBUS_ERROR_NO_REPLY) || means_no_portal(error))
      return fail("the desktop portal left the session bus");
    fail(fmt::format("the desktop portal failed: {}", error->message));
  }

  // ---- what the desktop tells afterwards ----

  void on_activated(const std::string& session, const std::string& id, guint64 timestamp, GVariant* options) {
    if (stage_ != Stage::bound || session != session_path_ || id != portal_shortcut_id) return;
    const bool repeat = down_ && timestamp >= last_press_ && timestamp - last_press_ < repeat_window_ms;
    last_press_ = timestamp;
    if (repeat) return;
    down_ = true;
    const gchar* token = nullptr;
    if (options && g_variant_lookup(options, "activation_token", "&s", &token) && token && *token &&
        hooks_.activation_token)
      hooks_.activation_token(token);
    deliver(ShortcutState::pressed);
  }

  void on_deactivated(const std::string& session, const std::string& id) {
    if (stage_ != Stage::bound || session != session_path_ || id != portal_shortcut_id || !down_) return;
    down_ = false;
    deliver(ShortcutState::released);
  }

  void on_shortcuts_changed(const std::string& session, GVariant* list) {
    if (stage_ != Stage::bound || session != session_path_) return;
    const auto trigger = our_trigger(list);
    if (!trigger || *trigger == trigger_description_) return;
    trigger_description_ = *trigger;
    // The desktop's choice stands; the configured text was only a suggestion to it.
    write_line(fmt::format("quor tray: the desktop changed the shortcut \"{}\" to \"{}\"", configured_, *trigger));
  }

  void on_session_closed(const std::string& path) {
    if (path != session_path_ || stage_ == Stage::over) return;
    session_path_.clear();
    down_ = false;
    if (sessions_ < 2) return create_session();
    fail("the desktop closed the shortcut's session again");
  }

  void on_portal_gone() {
    if (stage_ == Stage::over || stage_ == Stage::idle || stage_ == Stage::registering) return;
    if (stage_ == Stage::bound) {
      stage_ = Stage::over;
      session_path_.clear();
      write_line(fmt::format("quor tray: the desktop portal left the session bus; the shortcut \"{}\" works no more",
                             configured_));
      return;
    }
    fail("the desktop portal left the session bus");
  }

  std::optional<std::string> our_trigger(GVariant* list) const {
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      VariantPtr owned(props);
      if (std::string_view(id) != portal_shortcut_id) continue;
      const gchar* description = nullptr;
      if (!g_variant_lookup(props, "trigger_description", "&s", &description)) description = "";
      return std::string(description);
    }
    return std::nullopt;
  }

  // ---- endings ----

  void fail(const std::string& reason) {
    if (stage_ == Stage::over) return;
    stage_ = Stage::over;
    ++step_;
    deadline_.reset();
    close_open_objects();
    write_line(fmt::format("quor tray: could not register \"{}\" (already taken?): {}", configured_, reason));
  }

  void fall_back(const std::string& reason) {
    stage_ = Stage::over;
    ++step_;
    deadline_.reset();
    (void)fall_back_now(reason);
  }

  // The X11 grab in the portal's place: its own failure is the registration's.
  Result<> fall_back_now(const std::string& reason) {
    stage_ = Stage::over;
    auto host = create_x11_hotkey_host(deliver_);
    Result<> registered = host ? (*host)->register_shortcut(*shortcut_) : Result<>(std::unexpected(host.error()));
    if (!registered) {
      const auto error = fmt::format("{}; and the desktop offers no other way: {}", registered.error(), reason);
      write_line(fmt::format("quor tray: could not register \"{}\" (already taken?): {}", configured_, error));
      return {};
    }
    fallback_ = std::move(*host);
    write_line(
        fmt::format("quor tray: could not register \"{}\" with the desktop: {}; it is grabbed on the X11 "
                    "display instead and works only while an X11 window has the focus",
                    configured_, reason));
    return {};
  }

  void close_open_objects() {
    if (!bus_) return;
    // Neither answer matters: the portal drops both with our connection anyway.
    if (!request_path_.empty())
      g_dbus_connection_call(bus_.get(), portal_bus_name, request_path_.c_str(), request_interface, "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    if (!session_path_.empty())
      g_dbus_connection_call(bus_.get(), portal_bus_name, session_path_.c_str(), session_interface, "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    request_path_.clear();
    session_path_.clear();
    // The flush holds the connection until the calls are out, should ours be its last reference.
    g_dbus_connection_flush(
        bus_.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          (void)g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
        },
        nullptr);
  }

  void shut_down() {
    deadline_.reset();
    if (cancel_) g_cancellable_cancel(cancel_.get());
    if (stage_ != Stage::over) close_open_objects();
    if (bus_) {
      for (guint* id : {&response_sub_, &activated_sub_, &deactivated_sub_, &changed_sub_, &closed_sub_}) {
        if (*id != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), *id);
        *id = 0;
      }
    }
    if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
    name_watch_ = 0;
  }

  // ---- plumbing ----

  void deliver(ShortcutState state) {
    const Shortcut copy = *shortcut_;
    if (deliver_) deliver_(copy, state);
  }

  std::string next_token() { return fmt::format("quor_{}_{}", g_random_int(), ++tokens_); }

  void arm_deadline(std::chrono::milliseconds limit) {
    deadline_.reset(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<Weak*>(data)->lock()) {
            self->deadline_.release();
            self->fail(fmt::format("the desktop portal did not answer within {}", seconds(self->deadline_limit_)));
          }
          return G_SOURCE_REMOVE;
        },
        new Weak(weak_from_this()), [](gpointer data) { delete static_cast<Weak*>(data); }));
    deadline_limit_ = limit;
  }

  // A method of the portal's desktop object; the deadline, not GDBus, decides when to stop waiting.
  void call(const char* interface, const char* method, GVariant* params, const GVariantType* reply_type,
            CallDone done) {
    if (!cancel_) cancel_.reset(g_cancellable_new());
    arm_deadline(timings_.answer);
    auto* pending = new PendingCall{weak_from_this(), ++step_, std::move(done)};
    g_dbus_connection_call(
        bus_.get(), portal_bus_name, portal_object_path, interface, method, params, reply_type, G_DBUS_CALL_FLAGS_NONE,
        G_MAXINT, cancel_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PendingCall> answered(static_cast<PendingCall*>(data));
          GError* raw = nullptr;
          VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          ErrorPtr error(raw);
          auto self = answered->owner.lock();
          if (!self || answered->step != self->step_ || self->stage_ == Stage::over) return;
          self->deadline_.reset();
          answered->done(*self, reply.get(), error.get());
        },
        pending);
  }

  // Signals of the portal, for the whole life of the host.
  void subscribe() {
    if (response_sub_ != 0) return;
    response_sub_ = subscribe_to(request_interface, "Response", nullptr, &Binding::read_response);
    activated_sub_ = subscribe_to(shortcuts_interface, "Activated", portal_object_path, &Binding::read_activated);
    deactivated_sub_ = subscribe_to(shortcuts_interface, "Deactivated", portal_object_path, &Binding::read_deactivated);
    changed_sub_ = subscribe_to(shortcuts_interface, "ShortcutsChanged", portal_object_path, &Binding::read_changed);
    closed_sub_ = subscribe_to(session_interface, "Closed", nullptr,
                               [](Binding& self, const char* path, GVariant*) { self.on_session_closed(path); });
    name_watch_ = g_bus_watch_name_on_connection(
        bus_.get(), portal_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          if (auto self = static_cast<Weak*>(data)->lock()) self->portal_seen_ = true;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto self = static_cast<Weak*>(data)->lock();
          if (self && self->portal_seen_) self->on_portal_gone();
        },
        new Weak(weak_from_this()), [](gpointer data) { delete static_cast<Weak*>(data); });
  }

  // What the signals carry, checked before it is read.
  static void read_response(Binding& self, const char* path, GVariant* p) {
    if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(p, "(u@a{sv})", &response, &results);
    VariantPtr owned(results);
    self.on_response(path, response, results);
  }

  static void read_activated(Binding& self, const char*, GVariant* p) {
    if (!has_shortcut_event_shape(p)) return;
    const gchar *session = nullptr, *id = nullptr;
    guint64 timestamp = 0;
    g_variant_get_child(p, 0, "&o", &session);
    g_variant_get_child(p, 1, "&s", &id);
    g_variant_get_child(p, 2, "t", &timestamp);
    VariantPtr options;
    if (g_variant_n_children(p) > 3) options.reset(g_variant_get_child_value(p, 3));
    self.on_activated(session, id, timestamp, options.get());
  }

  static void read_deactivated(Binding& self, const char*, GVariant* p) {
    if (!has_shortcut_event_shape(p)) return;
    const gchar *session = nullptr, *id = nullptr;
    g_variant_get_child(p, 0, "&o", &session);
    g_variant_get_child(p, 1, "&s", &id);
    self.on_deactivated(session, id);
  }

  static void read_changed(Binding& self, const char*, GVariant* p) {
    if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* session = nullptr;
    GVariant* list = nullptr;
    g_variant_get(p, "(&o@a(sa{sv}))", &session, &list);
    VariantPtr owned(list);
    self.on_shortcuts_changed(session, list);
  }

  using SignalDone = void (*)(Binding&, const char* path, GVariant* parameters);
  struct Subscription {
    Weak owner;
    SignalDone done;
  };

  guint subscribe_to(const char* interface, const char* member, const char* path, SignalDone done) {
    return g_dbus_connection_signal_subscribe(
        bus_.get(), portal_bus_name, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          auto* sub = static_cast<Subscription*>(data);
          if (auto self = sub->owner.lock()) sub->done(*self, object_path, parameters);
        },
        new Subscription{weak_from_this(), done}, [](gpointer data) { delete static_cast<Subscription*>(data); });
  }

  HotkeyHost::Delivery deliver_;
  HotkeyHost::Hooks hooks_;
  PortalTimings timings_;
  GObjectPtr<GDBusConnection> bus_;
  std::string bus_failure_;
  std::string sender_;
  GObjectPtr<GCancellable> cancel_;

  std::optional<Shortcut> shortcut_;
  std::string configured_;
  std::unique_ptr<HotkeyHost> fallback_;

  Stage stage_ = Stage::idle;
  // Bumped by every call, answer and ending, so that a reply the binding has gone past is dropped.
  unsigned step_ = 0;
  int sessions_ = 0;
  unsigned tokens_ = 0;
  std::string request_path_;
  std::string session_path_;
  std::string trigger_description_;
  bool down_ = false;
  guint64 last_press_ = 0;
  bool portal_seen_ = false;

  SourceId deadline_;
  std::chrono::milliseconds deadline_limit_{0};
  guint response_sub_ = 0, activated_sub_ = 0, deactivated_sub_ = 0, changed_sub_ = 0, closed_sub_ = 0;
  guint name_watch_ = 0;
};

class PortalHotkeyHost final : public HotkeyHost {
 public:
  explicit PortalHotkeyHost(std::shared_ptr<Binding> binding) : binding_(std::move(binding)) {}
  Result<> register_shortcut(const Shortcut& shortcut) override { return binding_->register_shortcut(shortcut); }

 private:
  std::shared_ptr<Binding> binding_;
};

}  // namespace

Result<std::unique_ptr<HotkeyHost>> create_portal_hotkey_host(HotkeyHost::Delivery deliver, HotkeyHost::Hooks hooks,
                                                              PortalTimings timings) {
  return std::make_unique<PortalHotkeyHost>(std::make_shared<Binding>(std::move(deliver), std::move(hooks), timings));
}

}  // namespace quor::platform::gtk
