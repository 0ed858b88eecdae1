// The two values the application reads from the daemon's config.json. The file is read
// afresh on every call and never written; the token is never logged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quor::daemon_link {

inline constexpr const char* default_tray_shortcut = "CmdOrCtrl+Shift+N";

struct TokenReply {
  bool config_found = false;
  std::optional<std::string> token;
};

// {"configFound": ..., "token": ...} with the keys in this order.
nlohmann::ordered_json to_json(const TokenReply& reply);

// The configured tray_shortcut, untrimmed, or the default when it is missing or blank.
std::string load_tray_shortcut();

// Fails only with "cannot read config.json: {}" or "config.json is not valid JSON".
std::expected<TokenReply, std::string> read_daemon_token();

// What the two readers make of the file's bytes once read.
std::string tray_shortcut_from_config(std::string_view bytes);
std::expected<TokenReply, std::string> token_from_config(std::string_view bytes);

}  // namespace quor::daemon_link
