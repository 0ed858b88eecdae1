// libFuzzer target for config.json as the application reads it: both readers' answers for the
// bytes must be ones they may give, agree with an independent reading of the JSON, and no
// failure text may carry the bytes. One input in eight also goes through a real file of a
// private data directory, so the file readers are held to the same answers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon_link/config_json.hpp"
#include "daemon_link/data_dir.hpp"
#include "text/unicode_text.hpp"

namespace {

using namespace quor;

void check(bool condition) {
  if (!condition) std::abort();
}

std::filesystem::path config_file;

void write_file(std::string_view bytes) {
  const int fd = ::open(config_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    check(n > 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system when there is one: every eighth input is written out.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string dir = (base / "quor-config-fuzz-XXXXXX").string();
  check(::mkdtemp(dir.data()) != nullptr);
  ::setenv("QUOR_DATA_DIR", dir.c_str(), 1);
  config_file = daemon_link::config_json_path();
  std::atexit([] { std::filesystem::remove_all(config_file.parent_path()); });
  return 0;
}

namespace {

void check_answers(std::string_view bytes, const std::expected<daemon_link::TokenReply, std::string>& token,
                   const std::string& shortcut) {
  // What the file holds, read independently: one JSON value of valid UTF-8, no byte-order mark.
  const bool utf8 = text::is_valid_utf8(bytes);
  const nlohmann::json value = utf8 && !bytes.starts_with("\xEF\xBB\xBF")
                                   ? nlohmann::json::parse(bytes, nullptr, false, false)
                                   : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!utf8) {
    check(!token && token.error() == "cannot read config.json: stream did not contain valid UTF-8");
  } else if (value.is_discarded()) {
    check(!token && token.error() == "config.json is not valid JSON");
  } else {
    check(token.has_value() && token->config_found);
    const bool has = value.is_object() && value.contains("daemon_token") && value["daemon_token"].is_string();
    check(token->token.has_value() == has);
    if (has) check(*token->token == value["daemon_token"].get<std::string>());
    (void)daemon_link::to_json(*token).dump();  // always sendable to the page
  }

  check(!text::is_blank(shortcut));
  if (shortcut != daemon_link::default_tray_shortcut) {
    check(value.is_object() && value.contains("tray_shortcut") && value["tray_shortcut"] == shortcut);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_answers(bytes, daemon_link::token_from_config(bytes), daemon_link::tray_shortcut_from_config(bytes));
  if (size % 8 == 0) {
    write_file(bytes);
    check_answers(bytes, daemon_link::read_daemon_token(), daemon_link::load_tray_shortcut());
  }
  return 0;
}
