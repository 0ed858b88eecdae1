#include "update/install_tree.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "update/archive_unpack.hpp"
#include "update/io_module.hpp"

namespace quor::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* current_link = "current";
constexpr const char* staging_prefix = ".incoming-";
constexpr const char* link_prefix = ".current-";
// An install holds the lock for an unpack and two renames; one that waits longer gives up.
constexpr auto lock_patience = std::chrono::seconds(120);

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

// The modes a package manager gives: folders 0755, the program, the module and whatever the
// archive marks executable 0755, the rest 0644; everything owned by the root's owner. The
// staging folder starts as 0700 and an unpack follows the archive's bits, so without this a
// tree installed with administrator rights would be root's alone.
std::expected<void, std::string> settle_modes(const fs::path& tree, const fs::path& root) {
  struct stat owner {};
  if (::stat(root.c_str(), &owner) != 0)
    return std::unexpected(fmt::format("cannot read {}: {}", root.string(), std::strerror(errno)));
  // Only root can give files away; anyone else's files are already theirs.
  const bool give_away = ::geteuid() == 0;
  const auto settle = [&](const fs::path& p) -> std::expected<void, std::string> {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
      return std::unexpected(fmt::format("cannot read {}: {}", p.string(), std::strerror(errno)));
    if (give_away && ::lchown(p.c_str(), owner.st_uid, owner.st_gid) != 0)
      return std::unexpected(fmt::format("cannot give {} to the prefix's owner: {}", p.string(), std::strerror(errno)));
    if (S_ISLNK(st.st_mode)) return {};
    mode_t mode = 0644;
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) != 0) mode = 0755;
    if (p.parent_path() == tree && (p.filename() == program_name || p.filename() == io_module_file)) mode = 0755;
    if (::chmod(p.c_str(), mode) != 0)
      return std::unexpected(fmt::format("cannot set the mode of {}: {}", p.string(), std::strerror(errno)));
    return {};
  };
  if (auto done = settle(tree); !done) return done;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (auto done = settle(it->path()); !done) return done;
  if (ec) return std::unexpected(fmt::format("cannot walk {}: {}", tree.string(), ec.message()));
  return {};
}

std::optional<embedded::SemVer> version_named(const std::string& text) {
  auto parsed = embedded::parse_semver(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<InstallLock, std::string> lock_install_root(const fs::path& root, bool wait) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", root.string(), std::strerror(errno)));
  InstallLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + lock_patience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(fmt::format("cannot lock {}: {}", root.string(), std::strerror(errno)));
    if (!wait || std::chrono::steady_clock::now() > deadline)
      return std::unexpected(fmt::format("another install into {} is running", root.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return lock;
}

void remove_stale_leftovers(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(staging_prefix) && !name.starts_with(link_prefix)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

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

std::optional<PresentVersion> highest_version_present(const fs::path& root) {
  std::optional<PresentVersion> highest;
  const auto consider = [&](const std::string& text) {
    auto version = version_named(text);
    if (version && (!highest || embedded::compare_precedence(*version, highest->version) > 0))
      highest = PresentVersion{text, std::move(*version)};
  };
  if (auto current = current_version(root)) consider(*current);
  std::error_code ec;
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) consider(it->path().filename().string());
  }
  return highest;
}

std::expected<void, std::string> install_version(const fs::path& root, const std::string& version_text,
                                                 std::span<const std::uint8_t> archive, const UnpackLimits& limits) {
  // A version text is made of [0-9A-Za-z.+-] and is never "." or "..", so it is one file name.
  const auto version = version_named(version_text);
  if (!version) return std::unexpected(fmt::format("\"{}\" is not a version", version_text));

  auto lock = lock_install_root(root, true);
  if (!lock) return std::unexpected(lock.error());
  remove_stale_leftovers(root);
  // Another process may have moved `current` since this one checked: never move it back.
  if (const auto current = current_version(root)) {
    if (*current == version_text) return std::unexpected(fmt::format("{} is already the current version", version_text));
    if (const auto at = version_named(*current); at && embedded::compare_precedence(*version, *at) <= 0)
      return std::unexpected(fmt::format("{} is not newer than the current version {}", version_text, *current));
  }

  auto staging = make_temporary(root, staging_prefix, true);
  if (!staging) return std::unexpected(staging.error());
  StagingGuard guard{*staging};
  if (auto unpacked = unpack_archive(archive, *staging, limits.max_bytes, limits.max_entries); !unpacked)
    return unpacked;

  struct stat st {};
  const fs::path program = *staging / program_name;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::unexpected(fmt::format("the archive holds no program \"{}\" at its top", program_name));
  if (auto settled = settle_modes(*staging, root); !settled) return settled;

  // A tree of this version left by an earlier attempt is not current, so it may go.
  const fs::path target = root / version_text;
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(fmt::format("cannot remove the old {}: {}", target.string(), ec.message()));
  fs::rename(*staging, target, ec);
  if (ec) return std::unexpected(fmt::format("cannot move the new tree into {}: {}", target.string(), ec.message()));
  guard.path.clear();
  sync_directory(root);

  auto link = make_temporary(root, link_prefix, false);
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

RestartProgram restart_program(const InstallLayout& layout) {
  std::error_code ec;
  if (fs::exists(layout.stable_entry, ec)) return {layout.stable_entry, std::nullopt};
  const fs::path own = layout.root / current_version(layout.root).value_or(current_link) / program_name;
  return {own, fmt::format("{} is missing, so the restart runs {}", layout.stable_entry.string(), own.string())};
}

}  // namespace quor::update
