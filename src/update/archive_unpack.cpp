#include "update/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include <fmt/format.h>

namespace quor::update {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  void operator()(archive* a) const { ::archive_read_free(a); }
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A relative path of plain parts: no empty part, ".", or "..".
std::expected<fs::path, std::string> checked_entry_path(std::string_view name) {
  if (name.empty()) return std::unexpected("the archive holds an entry without a name");
  if (name.front() == '/') return std::unexpected(fmt::format("the archive holds an absolute path \"{}\"", name));
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return std::unexpected(fmt::format("the archive holds a path with \"..\": \"{}\"", name));
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  if (out.empty()) return std::unexpected(fmt::format("the archive holds an entry without a name: \"{}\"", name));
  return out;
}

bool names_the_tree_itself(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name))
    if (!part.empty() && part != ".") return false;
  return true;
}

// Whether a link at `link` (relative to the tree) pointing at `target` ends inside the tree.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : link.parent_path() / fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

bool passes_through(const fs::path& path, const std::set<fs::path>& links) {
  for (fs::path prefix = path.parent_path(); !prefix.empty(); prefix = prefix.parent_path())
    if (links.contains(prefix)) return true;
  return false;
}

std::expected<void, std::string> write_file(archive* a, const fs::path& target, mode_t mode, std::uint64_t& budget,
                                            std::uint64_t bound) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", target.string(), std::strerror(errno)));
  FdCloser closer{fd};
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  std::uint64_t written_end = 0;
  while (true) {
    const int r = ::archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(fmt::format("the archive is damaged: {}", ::archive_error_string(a)));
    const auto end = static_cast<std::uint64_t>(offset) + size;
    if (end > written_end) {
      if (end - written_end > budget) return std::unexpected(fmt::format("the archive unpacks to more than {} bytes", bound));
      budget -= end - written_end;
      written_end = end;
    }
    const char* p = static_cast<const char*>(block);
    std::size_t left = size;
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
      const ssize_t n = ::pwrite(fd, p, left, at);
      if (n < 0) return std::unexpected(fmt::format("cannot write {}: {}", target.string(), std::strerror(errno)));
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (::ftruncate(fd, static_cast<off_t>(written_end)) != 0 || ::fsync(fd) != 0)
    return std::unexpected(fmt::format("cannot write {}: {}", target.string(), std::strerror(errno)));
  return {};
}

}  // namespace

std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> bytes, const fs::path& into,
                                                std::uint64_t max_unpacked_bytes, std::uint64_t max_entries) {
  std::unique_ptr<archive, ArchiveDeleter> reader(::archive_read_new());
  archive* a = reader.get();
  ::archive_read_support_format_tar(a);
  ::archive_read_support_format_gnutar(a);
  ::archive_read_support_filter_gzip(a);
  ::archive_read_support_filter_xz(a);
  if (::archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("the archive cannot be read: {}", ::archive_error_string(a)));

  std::uint64_t budget = max_unpacked_bytes;
  std::set<fs::path> links;
  bool any = false;
  std::uint64_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int r = ::archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(fmt::format("the archive is damaged: {}", ::archive_error_string(a)));
    // Each entry costs a file system call or more, however small it is.
    if (++entries > max_entries) return std::unexpected(fmt::format("the archive holds more than {} entries", max_entries));
    const char* raw_name = ::archive_entry_pathname(entry);
    // "./", as tar writes the folder it packs, is the tree itself.
    if (raw_name && ::archive_entry_filetype(entry) == AE_IFDIR && names_the_tree_itself(raw_name)) continue;
    auto path = checked_entry_path(raw_name ? raw_name : "");
    if (!path) return std::unexpected(path.error());
    if (passes_through(*path, links))
      return std::unexpected(fmt::format("the archive writes through a link: \"{}\"", path->string()));
    if (::archive_entry_hardlink(entry) != nullptr)
      return std::unexpected(fmt::format("the archive holds a hard link \"{}\"", path->string()));
    const fs::path target = into / *path;
    const mode_t mode = ::archive_entry_perm(entry) & 0755;
    any = true;

    switch (::archive_entry_filetype(entry)) {
      case AE_IFDIR: {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec || fs::is_symlink(target))
          return std::unexpected(fmt::format("cannot create {}: {}", target.string(), ec.message()));
        break;
      }
      case AE_IFREG: {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
        if (auto written = write_file(a, target, mode, budget, max_unpacked_bytes); !written) return written;
        break;
      }
      case AE_IFLNK: {
        const char* link_target = ::archive_entry_symlink(entry);
        const std::string_view to = link_target ? link_target : "";
        if (!link_stays_inside(*path, to))
          return std::unexpected(fmt::format("the archive holds a link leaving its tree: \"{}\" -> \"{}\"",
                                             path->string(), to));
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec || ::symlink(std::string(to).c_str(), target.c_str()) != 0)
          return std::unexpected(fmt::format("cannot create the link {}: {}", target.string(), std::strerror(errno)));
        links.insert(*path);
        break;
      }
      default:
        return std::unexpected(fmt::format("the archive holds a device, pipe or socket \"{}\"", path->string()));
    }
  }
  if (!any) return std::unexpected("the archive is empty");

  // A target may run through another link of the tree, so each link is judged once all exist.
  std::error_code ec;
  const fs::path root = fs::canonical(into, ec);
  if (ec) return std::unexpected(fmt::format("cannot resolve {}: {}", into.string(), ec.message()));
  for (const auto& link : links) {
    const fs::path resolved = fs::weakly_canonical(into / link, ec);
    const auto [end, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (ec || end != root.end())
      return std::unexpected(fmt::format("the archive holds a link leaving its tree: \"{}\"", link.string()));
  }
  return {};
}

}  // namespace quor::update
