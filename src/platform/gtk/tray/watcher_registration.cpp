/*
 * Registers the item with the status-notifier watcher once two things are settled: the outcome of
 * claiming the item's well-known bus name, and the watcher's current owner. The constructor starts
 * a name claim and a name watch; their callbacks update service_, name_state_ and watcher_owner_
 * and each calls register_if_ready, so registration happens whichever answer comes last, and again
 * each time a watcher appears. The destructor cancels any registration call before dropping the
 * claim and the watch.
 */
#include "platform/gtk/tray/watcher_registration.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <unistd.h>

namespace quor::platform::gtk {
namespace {

// The name a host expects of an item: the process id, then the item's number in the process.
std::string item_bus_name() { return fmt::format("org.kde.StatusNotifierItem-{}-1", getpid()); }

// A registration call with no reply in ten seconds fails with a timeout and is reported once, like
// any refusal.
constexpr int registration_timeout_ms = 10'000;

}  // namespace

WatcherRegistration::WatcherRegistration(GDBusConnection* connection)
    : connection_(connection),
      cancellable_(g_cancellable_new()),
      well_known_name_(item_bus_name()),
      service_(g_dbus_connection_get_unique_name(connection)) {
  // DO_NOT_QUEUE: if another connection holds the name, on_name_lost runs instead of waiting for
  // it.
  own_id_ = g_bus_own_name_on_connection(connection, well_known_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                         &WatcherRegistration::on_name_acquired, &WatcherRegistration::on_name_lost,
                                         this, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(connection, watcher_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &WatcherRegistration::on_watcher_appeared,
                                             &WatcherRegistration::on_watcher_vanished, this, nullptr);
}

WatcherRegistration::~WatcherRegistration() {
  // Cancelling first makes a registration call still in flight finish as cancelled, which
  // on_registered leaves alone.
  g_cancellable_cancel(cancellable_.get());
  g_bus_unwatch_name(watch_id_);
  g_bus_unown_name(own_id_);
}

void WatcherRegistration::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* me = static_cast<WatcherRegistration*>(self);
  me->service_ = me->well_known_name_;
  me->name_state_ = NameState::settled;
  me->register_if_ready();
}

void WatcherRegistration::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
  // Not granted (or taken away): the unique name serves just as well.
  auto* me = static_cast<WatcherRegistration*>(self);
  const gchar* unique = g_dbus_connection_get_unique_name(me->connection_);
  // A closed connection has no unique name; the empty service then keeps register_if_ready from
  // calling.
  me->service_ = unique ? unique : "";
  me->name_state_ = NameState::settled;
  me->register_if_ready();
}

void WatcherRegistration::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* me = static_cast<WatcherRegistration*>(self);
  me->watcher_owner_ = owner;
  me->register_if_ready();
}

void WatcherRegistration::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* me = static_cast<WatcherRegistration*>(self);
  // GDBus also calls this when no watcher is there as the watch starts, so the message appears at
  // start-up on a session without one.
  me->watcher_owner_.clear();
  if (!me->absence_told_) {
    me->absence_told_ = true;
    std::fprintf(stderr, "%s\n", no_host_message);
  }
}

void WatcherRegistration::register_if_ready() {
  if (name_state_ != NameState::settled || watcher_owner_.empty() || service_.empty()) return;
  // The call goes to the watcher's unique owner, so a watcher that replaces another gets its own
  // registration.
  g_dbus_connection_call(connection_, watcher_owner_.c_str(), watcher_path, watcher_interface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, registration_timeout_ms, cancellable_.get(),
                         &WatcherRegistration::on_registered, this);
}

void WatcherRegistration::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  ErrorPtr error(raw);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // Cancelled means the registration is gone: `self` must not be touched.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* me = static_cast<WatcherRegistration*>(self);
  if (!me->refusal_told_) {
    me->refusal_told_ = true;
    std::fprintf(stderr, "quor tray: the status-bar host did not take the icon: %s\n", error->message);
  }
}

}  // namespace quor::platform::gtk
