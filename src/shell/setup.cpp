#include "shell/setup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "daemon_link/config_json.hpp"
#include "embedded/icons.hpp"
#include "shell/deep_link_intake.hpp"
#include "shell/events.hpp"
#include "shell/tray_menu.hpp"
#include "shell/update_task.hpp"
#include "shell/window_control.hpp"
#include "text/unicode_text.hpp"

namespace quor::shell {
namespace {

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

void install_shortcut(platform::App& app) {
  const std::string accelerator = daemon_link::load_tray_shortcut();
  auto shortcut = app.parse_shortcut(accelerator);
  if (!shortcut) {
    print_line(fmt::format("quor tray: cannot parse tray_shortcut \"{}\": {}", accelerator, shortcut.error()));
    return;
  }
  if (auto added = app.add_plugin_at_runtime(platform::GlobalShortcutPlugin{on_tray_shortcut}); !added) {
    print_line(fmt::format("quor tray: global shortcut plugin unavailable: {}", added.error()));
    return;
  }
  if (auto registered = app.register_shortcut(*shortcut); !registered)
    print_line(fmt::format("quor tray: could not register \"{}\" (already taken?): {}", accelerator,
                           registered.error()));
}

}  // namespace

bool starts_hidden(const std::vector<std::string>& args) {
  if (std::ranges::find(args, std::string_view("--hidden")) != args.end()) return true;
  const char* hidden = std::getenv("QUOR_TRAY_HIDDEN");
  return hidden != nullptr && text::is_valid_utf8(hidden);
}

platform::Result<> setup_app(platform::App& app) {
  (void)app.set_activation_policy(platform::ActivationPolicy::accessory);

  if (!starts_hidden(app.args())) show_main_window(app);

  auto menu = build_tray_menu(app, std::nullopt, std::nullopt);
  if (!menu) return std::unexpected(menu.error());
  auto icon = app.decode_icon(embedded::tray_icon_png());
  if (!icon) return std::unexpected(icon.error());
  platform::TrayBuilder tray;
  tray.id = tray_id;
  tray.icon = std::move(*icon);
  tray.icon_is_template = false;
  tray.tooltip = initial_tooltip;
  tray.menu = std::move(*menu);
  tray.menu_on_left_click = true;
  tray.on_menu_event = on_tray_menu_event;
  if (auto built = app.build_tray_icon(std::move(tray)); !built) return built;

  install_shortcut(app);

  app.listen_event(platform::deep_link_event, on_deep_link_urls);
  app.spawn_task([&app]() { return update_loop(app); });
  return {};
}

}  // namespace quor::shell
