#include "update/version_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace quor::update {

namespace fs = std::filesystem;

std::optional<fs::path> default_version_record() {
  fs::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && fs::path(state).is_absolute()) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return base / "quorvalemint" / "installed-version";
}

RecordReading read_record(const fs::path& record) {
  RecordReading reading;
  const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return reading;
    reading.problem = fmt::format("cannot read {}: {}", record.string(), std::strerror(errno));
    reading.replaceable = false;
    return reading;
  }
  std::string text;
  char buffer[256];
  struct stat st {};
  bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (ssize_t n = 0; readable && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 || text.size() > 4096) {
      readable = n >= 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!readable) {
    reading.problem = fmt::format("cannot read {}: {}", record.string(),
                                  S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a plain file");
    reading.replaceable = false;
    return reading;
  }
  const std::string line = text.substr(0, text.find('\n'));
  auto version = embedded::parse_semver(line);
  if (!version) {
    reading.problem = fmt::format("{} holds no version", record.string());
    return reading;
  }
  reading.version = std::move(*version);
  return reading;
}

std::expected<void, std::string> record_installed(const fs::path& record, const std::string& version_text) {
  auto version = embedded::parse_semver(version_text);
  if (!version) return std::unexpected(version.error());
  const RecordReading old = read_record(record);
  if (!old.replaceable) return std::unexpected(fmt::format("{}, so it is left as it is", *old.problem));
  if (old.version && embedded::compare_precedence(*old.version, *version) >= 0) return {};
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", record.parent_path().string(), ec.message()));
  const fs::path partial = record.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << version_text << '\n';
    if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", partial.string()));
  }
  fs::rename(partial, record, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(fmt::format("cannot replace {}: {}", record.string(), ec.message()));
  }
  return {};
}

}  // namespace quor::update
