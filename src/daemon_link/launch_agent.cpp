#include "daemon_link/launch_agent.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "daemon_link/child_process.hpp"
#include "text/unicode_text.hpp"

namespace quor::daemon_link {
namespace {

std::optional<std::string> user_id() {
  auto run = run_capturing_output({"id", "-u"});
  // id's exit status is not looked at; only what it printed.
  if (!run || !text::is_valid_utf8(run->standard_output)) return std::nullopt;
  return std::string(text::trim_white_space(run->standard_output));
}

constexpr const char* launchctl = "launchctl";

bool launchctl_succeeds(const std::vector<std::string>& argv, std::error_code* start_error) {
  auto child = spawn_inheriting(argv);
  if (!child) {
    if (start_error) *start_error = child.error();
    return false;
  }
  const auto status = child->wait();
  return status && status->success();
}

}  // namespace

std::filesystem::path launch_agent_plist_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !text::is_valid_utf8(home) || *home == '\0') return std::string(launch_agent_plist);
  return std::filesystem::path(home) / launch_agent_plist;
}

std::expected<void, std::string> kickstart_daemon() {
  const auto plist = launch_agent_plist_path();
  struct stat st{};
  if (::stat(plist.c_str(), &st) != 0) return std::unexpected(std::string(not_installed_text));

  const auto uid = user_id();
  if (!uid) return std::unexpected(std::string(cannot_resolve_uid_text));

  // -k stops a running instance first, so a running daemon is restarted.
  const auto target = fmt::format("gui/{}/{}", *uid, launch_agent_label);
  if (launchctl_succeeds({launchctl, "kickstart", "-k", target}, nullptr)) return {};

  // The path is UTF-8 already: HOME is used only when it is.
  std::error_code start_error;
  if (launchctl_succeeds({launchctl, "load", plist.string()}, &start_error)) return {};
  if (start_error) return std::unexpected(fmt::format("launchctl failed: {}", start_error.message()));
  return std::unexpected(std::string(launchctl_refused_text));
}

}  // namespace quor::daemon_link
