#include "shell/tray_menu.hpp"

#include <array>

#include "shell/events.hpp"
#include "shell/window_control.hpp"
#include "text/unicode_text.hpp"

namespace quor::shell {
namespace {

struct FixedItem {
  const char* id;
  const char* text;
};

constexpr std::array actions{
    FixedItem{"open", "Open dashboard"},
    FixedItem{"today", "Today report"},
    FixedItem{"friends", "Friends"},
    FixedItem{"send", "Send now"},
};
constexpr FixedItem quit_item{"quit", "Quit quor"};

}  // namespace

platform::Result<platform::Menu> build_tray_menu(platform::App& app, const std::optional<std::string>& summary,
                                                 const std::optional<std::string>& next_report) {
  // Items made so far are plain values: returning early releases them.
  auto header = app.new_menu_item("summary", "Today \u2014 " + summary.value_or("\u2026"), false);
  if (!header) return std::unexpected(header.error());

  std::optional<platform::MenuItem> next;
  if (next_report) {
    const auto trimmed = text::trim_white_space(*next_report);
    if (!trimmed.empty()) {
      auto item = app.new_menu_item("next", std::string(trimmed), false);
      if (!item) return std::unexpected(item.error());
      next = std::move(*item);
    }
  }

  std::vector<platform::MenuItem> action_items;
  for (const auto& a : actions) {
    auto item = app.new_menu_item(a.id, a.text, true);
    if (!item) return std::unexpected(item.error());
    action_items.push_back(std::move(*item));
  }
  auto quit = app.new_menu_item(quit_item.id, quit_item.text, true);
  if (!quit) return std::unexpected(quit.error());
  auto separator_top = app.new_separator();
  if (!separator_top) return std::unexpected(separator_top.error());
  auto separator_bottom = app.new_separator();
  if (!separator_bottom) return std::unexpected(separator_bottom.error());

  std::vector<platform::MenuItem> items;
  items.push_back(std::move(*header));
  if (next) items.push_back(std::move(*next));
  items.push_back(std::move(*separator_top));
  for (auto& item : action_items) items.push_back(std::move(item));
  items.push_back(std::move(*separator_bottom));
  items.push_back(std::move(*quit));
  return app.new_menu(std::move(items));
}

std::string tray_tooltip(const std::string& summary, const std::optional<std::string>& lede) {
  std::string tooltip = "quorvalemint \u2014 today: " + summary;
  if (lede) {
    const auto trimmed = text::trim_white_space(*lede);
    if (!trimmed.empty()) tooltip.append("\n").append(trimmed);
  }
  return tooltip;
}

platform::Result<> set_tray_summary(platform::App& app, const std::string& summary,
                                    const std::optional<std::string>& lede,
                                    const std::optional<std::string>& next_report) {
  auto menu = build_tray_menu(app, summary, next_report);
  if (!menu) return std::unexpected(menu.error());
  const auto tray = app.find_tray(tray_id);
  if (!tray) return {};
  if (auto set = app.tray_set_menu(*tray, std::move(*menu)); !set) return set;
  return app.tray_set_tooltip(*tray, tray_tooltip(summary, lede));
}

void on_tray_menu_event(platform::App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "today") {
    show_main_window(app, "today");
  } else if (id == "friends") {
    show_main_window(app, "friends");
  } else if (id == "send") {
    // The page is asked for its day panel before it is asked to send.
    show_main_window(app, "today");
    (void)app.emit_event(event_send_now);
  } else if (id == "quit") {
    if (!app.request_exit(0)) app.exit_now(0);
  }
}

}  // namespace quor::shell
