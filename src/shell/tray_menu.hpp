// The status-bar menu, its tooltip and the routing of a menu choice.
#pragma once

#include <optional>
#include <string>

#include "platform/app.hpp"

namespace quor::shell {

// Header "Today — {summary}" (or "…"), an optional "next" line, then the fixed items.
platform::Result<platform::Menu> build_tray_menu(platform::App& app, const std::optional<std::string>& summary,
                                                 const std::optional<std::string>& next_report);

// Replaces the menu, then the tooltip; the error is the menu or tray service's own text.
platform::Result<> set_tray_summary(platform::App& app, const std::string& summary,
                                    const std::optional<std::string>& lede,
                                    const std::optional<std::string>& next_report);

std::string tray_tooltip(const std::string& summary, const std::optional<std::string>& lede);

void on_tray_menu_event(platform::App& app, const std::string& item_id);

inline constexpr const char* initial_tooltip = "quorvalemint";

}  // namespace quor::shell
