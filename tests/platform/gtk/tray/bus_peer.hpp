// The other side of the status-bar icon in tests: a fake status-notifier watcher that
// records registrations, and calls that wait on the main loop for their answers (the icon
// may live in this very process, so a blocking call would never be answered).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/tray/gio_handles.hpp"
#include "platform/types.hpp"

namespace quor::platform::gtk::testing {

// Runs the thread's default main context until `done` holds or the time is up; tells
// whether it held.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Runs the thread's default main context for the time given.
void spin_for(std::chrono::milliseconds time);

GObjectPtr<GDBusConnection> connect_to_bus(const std::string& address);

Result<VariantPtr> call(GDBusConnection* connection, const std::string& destination, const char* path,
                        const char* interface, const char* method, GVariant* parameters);
Result<VariantPtr> get_property(GDBusConnection* connection, const std::string& destination, const char* path,
                                const char* interface, const char* name);

class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* connection);
  ~FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  bool owns_name() const { return owned_; }
  // The service texts given to RegisterStatusNotifierItem, in order.
  const std::vector<std::string>& registrations() const { return registrations_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError** error, gpointer self);

  GDBusConnection* connection_;
  NodeInfoPtr node_;
  guint object_id_ = 0;
  guint own_id_ = 0;
  bool owned_ = false;
  std::vector<std::string> registrations_;
};

// One entry of a dbusmenu layout as a host reads it.
struct MenuRow {
  std::int32_t id = 0;
  std::string type;  // "standard" or "separator"
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool operator==(const MenuRow&) const = default;
};

// The root's children from GetLayout's answer "(u(ia{sv}av))"; also gives the revision.
std::vector<MenuRow> menu_rows(GVariant* get_layout_reply, std::uint32_t* revision = nullptr);

// Collects a named signal from an object path on the connection.
class SignalLog {
 public:
  SignalLog(GDBusConnection* connection, const char* interface, const char* member, const char* path);
  ~SignalLog();
  SignalLog(const SignalLog&) = delete;
  SignalLog& operator=(const SignalLog&) = delete;
  const std::vector<VariantPtr>& received() const { return received_; }

 private:
  GDBusConnection* connection_;
  guint id_ = 0;
  std::vector<VariantPtr> received_;
};

}  // namespace quor::platform::gtk::testing
