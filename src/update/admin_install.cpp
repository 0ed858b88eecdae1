#include "update/admin_install.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "text/one_line.hpp"
#include "update/install_tree.hpp"
#include "update/release_check.hpp"
#include "update/update_service.hpp"

extern char** environ;

namespace quor::update {
namespace {

namespace fs = std::filesystem;

// pkexec's own statuses: the user dismissed the dialog or is not allowed.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorised = 127;

struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

bool write_whole(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& file, std::size_t max_bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > max_bytes) return std::nullopt;
  }
  return bytes;
}

}  // namespace

platform::Result<> install_as_administrator(const fs::path& pkexec, const fs::path& program,
                                            std::span<const std::uint8_t> archive, const std::string& signature,
                                            const std::string& version_text) {
  std::string pattern = (fs::temp_directory_path() / "quor-tray-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(fmt::format("cannot make a folder for the install step: {}", std::strerror(errno)));
  TempFolder folder{pattern};
  const fs::path archive_file = folder.path / "archive";
  const fs::path signature_file = folder.path / "signature";
  if (!write_whole(archive_file, archive) ||
      !write_whole(signature_file, std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size())))
    return std::unexpected("cannot hand the archive to the install step");

  const std::vector<std::string> args = {pkexec.string(), program.string(), std::string(install_step_argument),
                                         archive_file.string(), signature_file.string(), version_text};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int e = ::posix_spawn(&pid, pkexec.c_str(), nullptr, nullptr, argv.data(), environ); e != 0)
    return std::unexpected(fmt::format("the prefix is not writable and {} cannot run: {}", pkexec.string(),
                                       std::strerror(e)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && (WEXITSTATUS(status) == pkexec_dismissed || WEXITSTATUS(status) == pkexec_not_authorised))
    return std::unexpected("the prefix is not writable and administrator rights were refused");
  return std::unexpected(fmt::format("the install step with administrator rights failed ({})",
                                     WIFEXITED(status) ? fmt::format("status {}", WEXITSTATUS(status))
                                                       : fmt::format("signal {}", WTERMSIG(status))));
}

int run_install_step(const std::vector<std::string>& args, const nlohmann::json& settings,
                     const embedded::SemVer& own_version) {
  const auto fail = [](const std::string& text) {
    std::fprintf(stderr, "quor updater: install step failed: %s\n", text::one_line(text).c_str());
    return 1;
  };
  if (args.size() != 3) return fail("expected the archive, the signature and the version");
  auto config = shipped_config(settings, own_version);
  if (!config) return fail(config.error());
  const auto archive = read_whole(args[0], config->max_archive_bytes);
  const auto signature = read_whole(args[1], 1 << 16);
  if (!archive || !signature) return fail("cannot read the archive or its signature");
  const std::string& version_text = args[2];
  auto version = embedded::parse_semver(version_text);
  if (!version) return fail(version.error());
  if (embedded::compare_precedence(*version, config->own_version) <= 0)
    return fail(fmt::format("{} is not newer than this program", version_text));
  const std::string signature_text(signature->begin(), signature->end());
  if (auto checked = check_release(*archive, signature_text, config->key, version_text); !checked)
    return fail(checked.error());
  if (auto installed = install_version(config->install_root, version_text, *archive,
                                      {config->max_unpacked_bytes, config->max_archive_entries});
      !installed)
    return fail(installed.error());
  return 0;
}

}  // namespace quor::update
