// Menus, the status-bar icon and the global shortcut, through their hosts on the main thread.
#include "platform/gtk/gtk_application.hpp"

#include "platform/accelerator.hpp"
#include "update/update_service.hpp"

namespace quor::platform::gtk {

// ---- tray and menus ----

Result<MenuItem> GtkApp::new_menu_item_impl(std::string id, std::string text, bool enabled) {
  return MenuItem{MenuItem::Kind::item, std::move(id), std::move(text), enabled};
}

Result<MenuItem> GtkApp::new_separator_impl() { return MenuItem{MenuItem::Kind::separator, {}, {}, true}; }

Result<Menu> GtkApp::new_menu_impl(std::vector<MenuItem> items) { return Menu{std::move(items)}; }

Result<> GtkApp::build_tray_icon_impl(TrayBuilder builder) {
  return on_main(
      [&]() -> Result<> {
        if (!tray_) return std::unexpected("the status-bar host is not running");
        if (auto built = tray_->build(builder); !built) return built;
        tray_handlers_[builder.id] = builder.on_menu_event;
        return {};
      },
      Result<>(std::unexpected(loop_not_running)));
}

std::optional<Tray> GtkApp::find_tray_impl(std::string_view id) {
  return on_main(
      [&]() -> std::optional<Tray> {
        if (!tray_ || !tray_->has(id)) return std::nullopt;
        return Tray{std::string(id)};
      },
      std::optional<Tray>());
}

Result<> GtkApp::tray_set_menu_impl(const Tray& t, Menu menu) {
  return on_main(
      [&]() -> Result<> {
        if (!tray_) return std::unexpected("the status-bar host is not running");
        return tray_->set_menu(t.id, menu);
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<> GtkApp::tray_set_tooltip_impl(const Tray& t, std::string text) {
  return on_main(
      [&]() -> Result<> {
        if (!tray_) return std::unexpected("the status-bar host is not running");
        return tray_->set_tooltip(t.id, text);
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<Image> GtkApp::decode_icon_impl(std::span<const std::uint8_t> png) { return decode_png_rgba(png); }

// ---- the global shortcut ----

Result<> GtkApp::add_shortcut_plugin_impl(GlobalShortcutPlugin plugin) {
  return on_main(
      [&]() -> Result<> {
        HotkeyHost::Hooks hooks;
        hooks.configured_text = [this](const Shortcut& s) { return configured_text(s); };
        hooks.activation_token = [this](const std::string& token) { activation_token_ = token; };
        auto host = HotkeyHost::create(
            [this](const Shortcut& s, ShortcutState state) {
              if (shortcut_plugin_ && shortcut_plugin_->handler)
                shortcut_plugin_->handler(*this, s, ShortcutEvent{s.id, state});
              // A token is good for the one press it came with.
              activation_token_.clear();
            },
            std::move(hooks));
        if (!host) return std::unexpected(host.error());
        hotkeys_ = std::move(*host);
        shortcut_plugin_ = std::move(plugin);
        return {};
      },
      Result<>(std::unexpected(loop_not_running)));
}

Result<Shortcut> GtkApp::parse_shortcut_impl(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (parsed) {
    std::lock_guard lock(accelerators_mutex_);
    accelerator_texts_[parsed->id] = std::string(accelerator);
  }
  return parsed;
}

std::string GtkApp::configured_text(const Shortcut& s) const {
  std::lock_guard lock(accelerators_mutex_);
  const auto found = accelerator_texts_.find(s.id);
  return found != accelerator_texts_.end() ? found->second : describe_shortcut(s);
}

Result<> GtkApp::register_shortcut_impl(const Shortcut& s) {
  return on_main(
      [&]() -> Result<> {
        if (!hotkeys_) return std::unexpected("the global shortcut plugin is not added");
        return hotkeys_->register_shortcut(s);
      },
      Result<>(std::unexpected(loop_not_running)));
}

// ---- updates ----

Result<std::unique_ptr<Updater>> GtkApp::build_updater_impl() {
  if (!context_) return std::unexpected(loop_not_running);
  const auto settings = context_->plugins.find("updater");
  if (settings == context_->plugins.end()) return std::unexpected("the configuration has no updater settings");
  return update::build_updater(*settings, context_->version);
}

}  // namespace quor::platform::gtk
