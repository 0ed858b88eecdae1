// What the updater tests run against: a test CA and two minisign key pairs made for this run
// (make_fixtures.sh), the HTTPS server of https_server.js on a free port, and release
// archives written with libarchive and signed by the minisign program.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scoped_env.hpp"

namespace quor::update::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// The user the permission cases run as when the tests run as root, for whom no mode holds.
inline constexpr uid_t unprivileged_id = 65534;

// Gives `paths` (recursively) to the unprivileged user when running as root.
inline void hand_over(const std::vector<fs::path>& paths) {
  if (::geteuid() != 0) return;
  for (const auto& p : paths) {
    if (::lchown(p.c_str(), unprivileged_id, unprivileged_id) != 0) ADD_FAILURE() << "cannot chown " << p;
    if (!fs::is_directory(p) || fs::is_symlink(p)) continue;
    for (const auto& e : fs::recursive_directory_iterator(p))
      if (::lchown(e.path().c_str(), unprivileged_id, unprivileged_id) != 0) ADD_FAILURE() << "cannot chown " << e.path();
  }
}

// Runs `body` in a child process, as the unprivileged user when running as root, and gives
// what it gives. What the child writes to standard error stays visible; what it keeps in
// memory ends with it.
inline std::string as_unprivileged(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(unprivileged_id, unprivileged_id, unprivileged_id) != 0 ||
        ::setresuid(unprivileged_id, unprivileged_id, unprivileged_id) != 0))
      ::_exit(3);
    const std::string result = body();
    std::fflush(stderr);
    if (::write(pipe_fds[1], result.data(), result.size()) != static_cast<ssize_t>(result.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "the unprivileged child failed: " << status;
  return result;
}

struct TarEntry {
  enum Kind { file, dir, symlink, hardlink, chardev };
  TarEntry(std::string p, Kind k = file, std::string c = {}, std::string t = {})
      : path(std::move(p)), kind(k), content(std::move(c)), target(std::move(t)) {}
  std::string path;
  Kind kind = file;
  std::string content;
  std::string target;  // of a link
  unsigned mode = 0755;
};

// A gzip-compressed tar archive with exactly these entries, as written.
inline std::vector<std::uint8_t> make_tar_gz(const std::vector<TarEntry>& entries, const fs::path& scratch) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  if (archive_write_open_filename(a, scratch.c_str()) != ARCHIVE_OK) ADD_FAILURE() << archive_error_string(a);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case TarEntry::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case TarEntry::chardev:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  const std::string bytes = read_text(scratch);
  return {bytes.begin(), bytes.end()};
}

// The PKI and keys of this run, and the HTTPS server answering from routes.json.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& dir) : dir_(dir) {
    const std::string source = QUOR_SOURCE_DIR;
    if (run("bash " + source + "/tests/update/make_fixtures.sh '" + dir.string() + "'") != 0) {
      ADD_FAILURE() << "make_fixtures.sh failed (openssl and minisign are installed by scripts/setup)";
      return;
    }
    // The unprivileged cases read the CA too.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "ca.pem", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    write_text(dir / "routes.json", "{}");
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      const std::string script = source + "/tests/update/https_server.js";
      const std::string cert = (dir / "server.pem").string(), key = (dir / "server.key").string();
      const std::string routes = (dir / "routes.json").string(), log = (dir / "requests.log").string();
      ::execlp("node", "node", script.c_str(), cert.c_str(), key.c_str(), routes.c_str(), log.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    std::string line;
    char c = 0;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_child[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) ADD_FAILURE() << "the HTTPS test server did not start (node is needed)";
  }
  ~UpdateServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
  std::string http_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  fs::path ca() const { return dir_ / "ca.pem"; }
  fs::path public_key(const std::string& who) const { return dir_ / (who + ".pub"); }
  fs::path secret_key(const std::string& who) const { return dir_ / (who + ".key"); }
  void set_routes(const nlohmann::json& routes) const { write_text(dir_ / "routes.json", routes.dump()); }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_text(dir_ / "requests.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The signature file minisign writes for `file`.
  std::string sign(const fs::path& file, const std::string& who, const std::string& trusted_comment) const {
    const fs::path sig = file.string() + ".minisig";
    if (run("minisign -S -s '" + secret_key(who).string() + "' -m '" + file.string() + "' -x '" + sig.string() +
            "' -c 'signature from the release key' -t '" + trusted_comment + "' >/dev/null") != 0)
      ADD_FAILURE() << "minisign could not sign";
    return read_text(sig);
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace quor::update::testing
