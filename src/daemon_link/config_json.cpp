#include "daemon_link/config_json.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_link/data_dir.hpp"
#include "platform/unique_fd.hpp"
#include "text/unicode_text.hpp"

namespace quor::daemon_link {
namespace {

// The daemon writes a few hundred bytes; a file past this is not its config and is not read.
constexpr std::size_t max_config_bytes = 1024 * 1024;
constexpr const char* not_regular_text = "not a regular file";
constexpr const char* too_large_text = "larger than 1 MiB";

std::string system_text(int error) { return std::strerror(error); }

// The whole file, or the words for why it could not be read. Opened without
// blocking and checked before reading: a FIFO or a device in the file's place must not hold
// the thread that delivers the page's commands, nor an endless file fill its memory.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(system_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_text);
  if (static_cast<std::uintmax_t>(st.st_size) > max_config_bytes) return std::unexpected(too_large_text);
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    content.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (content.size() > max_config_bytes) return std::unexpected(too_large_text);
  }
  return content;
}

// One JSON value with only white space around it; none otherwise (a byte-order mark too).
std::optional<nlohmann::json> parse_json(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool starts_with_bom(std::string_view s) { return s.starts_with("\xEF\xBB\xBF"); }

constexpr const char* not_utf8_text = "stream did not contain valid UTF-8";

}  // namespace

nlohmann::ordered_json to_json(const TokenReply& reply) {
  nlohmann::ordered_json out;
  out["configFound"] = reply.config_found;
  out["token"] = reply.token ? nlohmann::ordered_json(*reply.token) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string tray_shortcut_from_config(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes) || starts_with_bom(bytes)) return default_tray_shortcut;
  const auto value = parse_json(bytes);
  if (!value || !value->is_object()) return default_tray_shortcut;
  const auto it = value->find("tray_shortcut");
  if (it == value->end() || !it->is_string()) return default_tray_shortcut;
  auto shortcut = it->get<std::string>();
  if (text::is_blank(shortcut)) return default_tray_shortcut;
  return shortcut;
}

std::expected<TokenReply, std::string> token_from_config(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return std::unexpected(std::string("cannot read config.json: ") + not_utf8_text);
  const auto value = starts_with_bom(bytes) ? std::nullopt : parse_json(bytes);
  if (!value) return std::unexpected("config.json is not valid JSON");
  TokenReply reply{true, std::nullopt};
  if (value->is_object())
    if (const auto it = value->find("daemon_token"); it != value->end() && it->is_string())
      reply.token = it->get<std::string>();
  return reply;
}

std::string load_tray_shortcut() {
  const auto bytes = read_text(config_json_path());
  if (!bytes) return default_tray_shortcut;
  return tray_shortcut_from_config(*bytes);
}

std::expected<TokenReply, std::string> read_daemon_token() {
  const auto path = config_json_path();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return TokenReply{false, std::nullopt};
  const auto bytes = read_text(path);
  if (!bytes) return std::unexpected("cannot read config.json: " + bytes.error());
  return token_from_config(*bytes);
}

}  // namespace quor::daemon_link
