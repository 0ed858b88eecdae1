// TrayHost over D-Bus: one status-notifier item with its dbusmenu on the session bus. With
// no bus or no watcher the tray still exists and takes every change, unseen.
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/status_notifier_item.hpp"
#include "platform/gtk/tray/tray_host.hpp"
#include "platform/gtk/tray/watcher_registration.hpp"

namespace quor::platform::gtk {
namespace {

class StatusNotifierHost final : public TrayHost {
 public:
  explicit StatusNotifierHost(MenuChoice on_choice) : on_choice_(std::move(on_choice)) {}
  ~StatusNotifierHost() override {
    if (!tray_) return;
    // The registration goes first, so the watcher never sees a half-removed item; the flush
    // sends a menu click's answer before the process ends.
    tray_->registration.reset();
    tray_->menu.reset();
    tray_->item.reset();
    if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

  Result<> build(const TrayBuilder& b) override {
    if (tray_) return std::unexpected(fmt::format("the status-bar icon \"{}\" is up already", tray_->id));
    auto pixels = argb32_network_order(b.icon);
    if (!pixels) return std::unexpected(pixels.error());

    Tray tray{b.id, {}, {}, {}};
    if (GDBusConnection* bus = session_bus()) {
      ItemLook look;
      look.id = b.id;
      look.tooltip = split_tooltip(b.tooltip);
      // Hosts show the title where there is no icon; the tooltip's first line names the app.
      look.title = b.title.value_or(look.tooltip.title);
      look.icon_width = static_cast<std::int32_t>(b.icon.width);
      look.icon_height = static_cast<std::int32_t>(b.icon.height);
      look.icon_argb32 = std::move(*pixels);
      look.item_is_menu = b.menu_on_left_click;

      auto menu = DbusMenu::publish(bus, b.menu, [this, id = b.id](const std::string& item) {
        if (on_choice_) on_choice_(id, item);
      });
      if (!menu) return std::unexpected(menu.error());
      auto item = StatusNotifierItem::publish(bus, std::move(look));
      if (!item) return std::unexpected(item.error());
      tray.menu = std::move(*menu);
      tray.item = std::move(*item);
      tray.registration = std::make_unique<WatcherRegistration>(bus);
    }
    tray_ = std::move(tray);
    return {};
  }

  bool has(std::string_view tray_id) const override { return tray_ && tray_->id == tray_id; }

  Result<> set_menu(std::string_view tray_id, const Menu& menu) override {
    if (!has(tray_id)) return std::unexpected(fmt::format("no status-bar icon \"{}\"", tray_id));
    if (tray_->menu) tray_->menu->replace(menu);
    return {};
  }

  Result<> set_tooltip(std::string_view tray_id, const std::string& tooltip) override {
    if (!has(tray_id)) return std::unexpected(fmt::format("no status-bar icon \"{}\"", tray_id));
    if (tray_->item) tray_->item->set_tooltip(split_tooltip(tooltip));
    return {};
  }

 private:
  struct Tray {
    std::string id;
    std::unique_ptr<DbusMenu> menu;
    std::unique_ptr<StatusNotifierItem> item;
    std::unique_ptr<WatcherRegistration> registration;
  };

  // The session bus, or null after one line on standard error saying why there is none.
  GDBusConnection* session_bus() {
    if (!bus_ && !bus_failure_told_) {
      GError* raw = nullptr;
      bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
      ErrorPtr error(raw);
      if (!bus_) {
        bus_failure_told_ = true;
        std::fprintf(stderr, "quor tray: no session bus (%s); the menu is not shown\n",
                     error ? error->message : "unknown error");
      } else {
        // The shared connection would end the process when the bus goes; the window and the
        // shortcut need no bus, so only the icon goes with it.
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
      }
    }
    return bus_.get();
  }

  MenuChoice on_choice_;
  GObjectPtr<GDBusConnection> bus_;
  bool bus_failure_told_ = false;
  std::optional<Tray> tray_;
};

}  // namespace

std::unique_ptr<TrayHost> TrayHost::create(MenuChoice on_choice) {
  return std::make_unique<StatusNotifierHost>(std::move(on_choice));
}

}  // namespace quor::platform::gtk
