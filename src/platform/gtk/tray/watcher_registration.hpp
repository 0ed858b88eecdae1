// Announces the item to the session's status-notifier watcher, now and whenever a watcher
// (a panel, a desktop shell) appears later. Says once on standard error when none is there.
#pragma once

#include <string>

#include "platform/gtk/tray/gio_handles.hpp"

namespace quor::platform::gtk {

inline constexpr const char* watcher_bus_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* watcher_path = "/StatusNotifierWatcher";
inline constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
inline constexpr const char* no_host_message =
    "quor tray: no status-bar host on this session; the menu is not shown";

class WatcherRegistration {
 public:
  explicit WatcherRegistration(GDBusConnection* connection);
  ~WatcherRegistration();
  WatcherRegistration(const WatcherRegistration&) = delete;
  WatcherRegistration& operator=(const WatcherRegistration&) = delete;

  // The name the item is registered under: org.kde.StatusNotifierItem-PID-1 once owned, else
  // the connection's unique name.
  const std::string& service() const { return service_; }

 private:
  enum class NameState { pending, settled };

  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  void register_if_ready();

  GDBusConnection* connection_;
  GObjectPtr<GCancellable> cancellable_;
  std::string well_known_name_;
  std::string service_;
  NameState name_state_ = NameState::pending;
  std::string watcher_owner_;
  bool absence_told_ = false;
  bool refusal_told_ = false;
  guint own_id_ = 0;
  guint watch_id_ = 0;
};

}  // namespace quor::platform::gtk
