#include "update/install_tree.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "embedded/semver.hpp"
#include "update/archive_unpack.hpp"

namespace quor::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* current_link = "current";

// Removes the staging folder unless the install took it.
struct StagingGuard {
  fs::path path;
  ~StagingGuard() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::expected<fs::path, std::string> make_temporary(const fs::path& root, const char* prefix, bool directory) {
  std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
  if (directory) {
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(fmt::format("cannot create a folder in {}: {}", root.string(), std::strerror(errno)));
    return fs::path(pattern);
  }
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(fmt::format("cannot create a file in {}: {}", root.string(), std::strerror(errno)));
  ::close(fd);
  ::unlink(pattern.c_str());
  return fs::path(pattern);
}

}  // namespace

std::optional<InstallLayout> layout_of(const fs::path& program) {
  if (program.filename() != program_name) return std::nullopt;
  const fs::path version_dir = program.parent_path();
  const fs::path root = version_dir.parent_path();
  if (root.filename() != program_name || root.parent_path().filename() != "lib") return std::nullopt;
  if (!embedded::parse_semver(version_dir.filename().string())) return std::nullopt;
  std::error_code ec;
  if (!fs::is_symlink(root / current_link, ec)) return std::nullopt;
  return InstallLayout{root, root.parent_path().parent_path() / "bin" / program_name};
}

std::optional<std::string> current_version(const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(root / current_link, ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

std::expected<void, std::string> install_version(const fs::path& root, const std::string& version_text,
                                                 std::span<const std::uint8_t> archive,
                                                 std::uint64_t max_unpacked_bytes) {
  // A version text is made of [0-9A-Za-z.+-] and is never "." or "..", so it is one file name.
  if (!embedded::parse_semver(version_text)) return std::unexpected(fmt::format("\"{}\" is not a version", version_text));
  if (current_version(root) == version_text) return std::unexpected(fmt::format("{} is already the current version", version_text));

  auto staging = make_temporary(root, ".incoming-", true);
  if (!staging) return std::unexpected(staging.error());
  StagingGuard guard{*staging};
  if (auto unpacked = unpack_archive(archive, *staging, max_unpacked_bytes); !unpacked) return unpacked;

  struct stat st {};
  const fs::path program = *staging / program_name;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::unexpected(fmt::format("the archive holds no program \"{}\" at its top", program_name));

  // A tree of this version left by an earlier attempt is not current, so it may go.
  const fs::path target = root / version_text;
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(fmt::format("cannot remove the old {}: {}", target.string(), ec.message()));
  fs::rename(*staging, target, ec);
  if (ec) return std::unexpected(fmt::format("cannot move the new tree into {}: {}", target.string(), ec.message()));
  guard.path.clear();
  sync_directory(root);

  auto link = make_temporary(root, ".current-", false);
  if (!link) return std::unexpected(link.error());
  fs::create_symlink(version_text, *link, ec);
  if (!ec) fs::rename(*link, root / current_link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*link, ignored);
    return std::unexpected(fmt::format("cannot switch {} to {}: {}", (root / current_link).string(), version_text,
                                       ec.message()));
  }
  sync_directory(root);
  return {};
}

}  // namespace quor::update
