#include "daemon_link/config_json.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_link/data_dir.hpp"
#include "text/unicode_text.hpp"

namespace quor::daemon_link {
namespace {

// The whole file as UTF-8 text, or the system's words for why it could not be read.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::strerror(err));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(content)) return std::unexpected("stream did not contain valid UTF-8");
  return content;
}

// One JSON value with only white space around it; none otherwise (a byte-order mark too).
std::optional<nlohmann::json> parse_json(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool starts_with_bom(const std::string& s) { return s.starts_with("\xEF\xBB\xBF"); }

}  // namespace

nlohmann::ordered_json to_json(const TokenReply& reply) {
  nlohmann::ordered_json out;
  out["configFound"] = reply.config_found;
  out["token"] = reply.token ? nlohmann::ordered_json(*reply.token) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string load_tray_shortcut() {
  const auto text = read_text(config_json_path());
  if (!text || starts_with_bom(*text)) return default_tray_shortcut;
  const auto value = parse_json(*text);
  if (!value || !value->is_object()) return default_tray_shortcut;
  const auto it = value->find("tray_shortcut");
  if (it == value->end() || !it->is_string()) return default_tray_shortcut;
  auto shortcut = it->get<std::string>();
  if (text::is_blank(shortcut)) return default_tray_shortcut;
  return shortcut;
}

std::expected<TokenReply, std::string> read_daemon_token() {
  const auto path = config_json_path();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return TokenReply{false, std::nullopt};
  const auto text = read_text(path);
  if (!text) return std::unexpected("cannot read config.json: " + text.error());
  const auto value = starts_with_bom(*text) ? std::nullopt : parse_json(*text);
  if (!value) return std::unexpected("config.json is not valid JSON");
  TokenReply reply{true, std::nullopt};
  if (value->is_object())
    if (const auto it = value->find("daemon_token"); it != value->end() && it->is_string())
      reply.token = it->get<std::string>();
  return reply;
}

}  // namespace quor::daemon_link
