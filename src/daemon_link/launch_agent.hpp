// Starting the daemon's per-user launch agent through launchctl. The agent is installed by
// the daemon's own tooling; nothing here writes, installs or edits anything.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quor::daemon_link {

inline constexpr std::string_view launch_agent_label = "dev.quorvalemint.daemon";
inline constexpr std::string_view launch_agent_plist = "Library/LaunchAgents/dev.quorvalemint.daemon.plist";

inline constexpr std::string_view not_installed_text =
    "not-installed: quor's always-on layer has not been set up on this Mac";
inline constexpr std::string_view cannot_resolve_uid_text = "cannot resolve uid";
inline constexpr std::string_view launchctl_refused_text =
    "launchctl could not start the daemon \u2014 run: quor daemon start";

// HOME (when set and UTF-8, even empty) joined with the agent's definition file.
std::filesystem::path launch_agent_plist_path();

// Kickstarts gui/{uid}/dev.quorvalemint.daemon, falling back to loading the definition.
// Blocking: waits for id and launchctl.
std::expected<void, std::string> kickstart_daemon();

}  // namespace quor::daemon_link
