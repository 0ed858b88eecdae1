#include "update/update_service.hpp"

#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>

#include "embedded/app_context.hpp"
#include "support/stderr_capture.hpp"
#include "update/install_tree.hpp"
#include "update/test_seam.hpp"
#include "update_fixture.hpp"

namespace quor::update::testing {
namespace {

using quor::testing::ScopedEnv;
using quor::testing::TempDir;

std::string base64_line(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

std::string line_of(const std::string& text, int n) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i <= n; ++i) std::getline(in, line);
  return line;
}

// The signature with the key id of `public_key_file_text` in place of its own.
std::string with_key_id(const std::string& signature, const std::string& public_key_file_text) {
  const std::string key = unbase64(line_of(public_key_file_text, 1));
  std::string sig = unbase64(line_of(signature, 1));
  sig.replace(2, 8, key.substr(2, 8));
  return line_of(signature, 0) + "\n" + base64_line(sig) + "\n" + line_of(signature, 2) + "\n" + line_of(signature, 3) + "\n";
}

const std::string old_program = "#!/bin/sh\necho 0.2.1\n";
const std::string new_program = "#!/bin/sh\necho 0.3.0\n";

// One release as the server publishes it, with every knob a tampering case turns.
struct Release {
  std::string version = "0.3.0";
  std::string platform = "linux-x86_64";
  std::string signer = "release";
  std::string trusted_comment = "quor-tray 0.3.0 linux-x86_64";
  // As `tar -C tree .` writes it: the tree itself first.
  std::vector<TarEntry> entries = {{"./", TarEntry::dir},
                                   {"./quor-tray", TarEntry::file, new_program},
                                   {"./share/notes.txt", TarEntry::file, "n"}};
  std::function<void(std::string& archive)> after_signing;
  std::function<void(std::string& signature)> edit_signature;
  bool forge_key_id = false;  // put the release key's id on the signer's signature
  enum class Url { https, http, redirect_to_http, missing } url = Url::https;
  std::optional<std::string> highest_installed;
  std::size_t max_archive_bytes = 1u << 20;
  std::uint64_t max_archive_entries = 10'000;
  // Entries of other platforms beside ours.
  nlohmann::json other_platforms = nlohmann::json::object();
};

class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TempDir;
    server_ = new UpdateServer(pki_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
  }

  UpdateServiceTest() {
    root = prefix.path() / "lib" / "quor-tray";
    write_text(root / "0.2.1" / "quor-tray", old_program);
    fs::permissions(root / "0.2.1" / "quor-tray", fs::perms::owner_all);
    fs::create_symlink("0.2.1", root / "current");
    fs::create_directories(prefix.path() / "bin");
    fs::create_symlink("../lib/quor-tray/current/quor-tray", prefix.path() / "bin" / "quor-tray");
  }

  void publish(const Release& r) {
    const fs::path archive_file = work.path() / "quor-tray.tar.gz";
    const auto bytes = make_tar_gz(r.entries, archive_file);
    std::string signature = server_->sign(archive_file, r.signer, r.trusted_comment);
    std::string archive(bytes.begin(), bytes.end());
    if (r.after_signing) r.after_signing(archive);
    if (r.forge_key_id) signature = with_key_id(signature, read_text(server_->public_key("release")));
    if (r.edit_signature) r.edit_signature(signature);
    write_text(archive_file, archive);

    std::string url = server_->url("/quor-tray-0.3.0.tar.gz");
    if (r.url == Release::Url::http) url = server_->http_url("/quor-tray-0.3.0.tar.gz");
    if (r.url == Release::Url::redirect_to_http) url = server_->url("/moved");
    if (r.url == Release::Url::missing) url = server_->url("/gone.tar.gz");
    nlohmann::json manifest = {{"version", r.version},
                               {"pub_date", "2026-12-16T10:00:00Z"},
                               {"platforms", {{r.platform, {{"url", url}, {"signature", signature}}}}}};
    manifest["platforms"].update(r.other_platforms);
    write_text(work.path() / "latest.json", manifest.dump());
    server_->set_routes({{"/releases/latest/latest.json", {{"file", (work.path() / "latest.json").string()},
                                                            {"type", "application/json"}}},
                         {"/quor-tray-0.3.0.tar.gz", {{"file", archive_file.string()}}},
                         {"/moved", {{"status", 302}, {"location", server_->http_url("/quor-tray-0.3.0.tar.gz")}}}});
    if (r.highest_installed) write_text(record, *r.highest_installed + "\n");
    max_archive_bytes = r.max_archive_bytes;
    max_archive_entries = r.max_archive_entries;
  }

  ServiceConfig config() const {
    ServiceConfig c;
    c.endpoint = server_->url("/releases/latest/latest.json");
    c.key = *parse_public_key(read_text(server_->public_key("release")));
    c.own_version = *embedded::parse_semver("0.2.1");
    c.install_root = root;
    c.program = root / "0.2.1" / "quor-tray";
    c.version_record = record;
    c.ca_file = server_->ca().string();
    c.max_archive_bytes = max_archive_bytes;
    c.max_unpacked_bytes = 1u << 20;
    c.max_archive_entries = max_archive_entries;
    return c;
  }

  // Check, then download and install when offered: the error text, or "" once installed,
  // or "no offer".
  std::string update_once() {
    UpdateService service(config());
    auto offer = service.check_update();
    if (!offer) return offer.error();
    if (!*offer) return "no offer";
    if ((*offer)->installed) return "installed " + (*offer)->version;
    auto installed = service.download_and_install_update(**offer);
    return installed ? "" : installed.error();
  }

  void expect_old_tree_only() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"0.2.1", "current"}));
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.1");
    EXPECT_EQ(read_text(prefix.path() / "bin" / "quor-tray"), old_program);
  }

  static TempDir* pki_;
  static UpdateServer* server_;
  TempDir prefix, work;
  fs::path root;
  fs::path record = work.path() / "state" / "quorvalemint" / "installed-version";
  std::size_t max_archive_bytes = 1u << 20;
  std::uint64_t max_archive_entries = 10'000;
};

TempDir* UpdateServiceTest::pki_ = nullptr;
UpdateServer* UpdateServiceTest::server_ = nullptr;

TEST_F(UpdateServiceTest, SignedNewerReleaseInstallsAndMovesCurrent) {
  publish({});
  EXPECT_EQ(update_once(), "");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.0");
  EXPECT_EQ(read_text(prefix.path() / "bin" / "quor-tray"), new_program);
  EXPECT_EQ(read_text(root / "0.3.0" / "share" / "notes.txt"), "n");
  EXPECT_EQ(read_text(root / "0.2.1" / "quor-tray"), old_program);  // the old tree stays whole
  EXPECT_EQ(read_text(record), "0.3.0\n");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"0.2.1", "0.3.0", "current"}));

  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["path"], "/quor-tray-0.3.0.tar.gz");
  EXPECT_EQ(requests.back()["accept"], "application/octet-stream");

  // This program (0.2.1) is now behind `current`: it is told to run that, with nothing fetched.
  const auto fetched = server_->requests().size();
  EXPECT_EQ(update_once(), "installed 0.3.0");
  EXPECT_EQ(server_->requests().size(), fetched);

  // The same release offered again is a replay: the record of what was installed refuses it,
  // even with its tree gone and `current` back.
  fs::remove_all(root / "0.3.0");
  fs::remove(root / "current");
  fs::create_symlink("0.2.1", root / "current");
  EXPECT_EQ(update_once(), "no offer");
}

// minisign signs the trusted comment, not the untrusted one, so editing that changes nothing.
TEST_F(UpdateServiceTest, EditedUntrustedCommentIsStillAccepted) {
  Release r;
  r.edit_signature = [](std::string& s) { s.replace(0, s.find('\n'), "untrusted comment: anything at all"); };
  publish(r);
  EXPECT_EQ(update_once(), "");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.0");
}

void flip_byte(std::string& archive) { archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 1); }

// Line `n` (from 0) of a signature file.
void edit_line(std::string& s, int n, const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  edit(lines.at(static_cast<std::size_t>(n)));
  s.clear();
  for (const auto& l : lines) s += l + "\n";
}

struct TamperCase {
  const char* name;
  std::function<void(Release&)> tamper;
  const char* refusal;  // part of the error text, or "no offer"
};

const TamperCase tamper_cases[] = {
    {"flipped archive byte", [](Release& r) { r.after_signing = flip_byte; }, "does not match the archive"},
    {"signed by another key", [](Release& r) { r.signer = "stranger"; }, "not with the trusted key"},
    {"another key's signature under our key id",
     [](Release& r) {
       r.signer = "stranger";
       r.forge_key_id = true;
     },
     "does not match the archive"},
    {"edited trusted comment",
     [](Release& r) {
       r.edit_signature = [](std::string& s) {
         edit_line(s, 2, [](std::string& l) { l = "trusted comment: quor-tray 0.3.0 linux-x86_64 extra"; });
       };
     },
     "trusted comment does not match its signature"},
    {"trusted comment of another version", [](Release& r) { r.trusted_comment = "quor-tray 0.3.1 linux-x86_64"; },
     "vouches for \"quor-tray 0.3.1 linux-x86_64\""},
    {"trusted comment of another platform", [](Release& r) { r.trusted_comment = "quor-tray 0.3.0 windows-x86_64"; },
     "vouches for \"quor-tray 0.3.0 windows-x86_64\""},
    {"trusted comment as minisign writes it by default",
     [](Release& r) { r.trusted_comment = "timestamp:1765880000\tfile:quor-tray.tar.gz"; }, "vouches for"},
    {"older version", [](Release& r) { r.version = "0.2.0"; r.trusted_comment = "quor-tray 0.2.0 linux-x86_64"; },
     "no offer"},
    {"same version", [](Release& r) { r.version = "0.2.1"; r.trusted_comment = "quor-tray 0.2.1 linux-x86_64"; },
     "no offer"},
    {"pre-release of our version",
     [](Release& r) { r.version = "0.2.1-rc.1"; r.trusted_comment = "quor-tray 0.2.1-rc.1 linux-x86_64"; }, "no offer"},
    {"below the highest installed", [](Release& r) { r.highest_installed = "0.4.0"; }, "no offer"},
    {"equal to the highest installed", [](Release& r) { r.highest_installed = "0.3.0"; }, "no offer"},
    {"only another platform's entry", [](Release& r) { r.platform = "windows-x86_64"; },
     "has no build for linux-x86_64"},
    {"oversize archive",
     [](Release& r) {
       r.max_archive_bytes = 200;
       r.entries[1].content.append(4096, 'x');
       for (std::size_t i = 0; i < 4096; ++i) r.entries[1].content[i % r.entries[1].content.size()] ^= static_cast<char>(i * 31);
     },
     "larger than 200 bytes"},
    {"truncated signature",
     [](Release& r) { r.edit_signature = [](std::string& s) { s.resize(s.size() / 2); }; }, "minisign format"},
    {"truncated signature line",
     [](Release& r) { r.edit_signature = [](std::string& s) { edit_line(s, 1, [](std::string& l) { l.resize(40); }); }; },
     "signature line is damaged"},
    {"archive over http", [](Release& r) { r.url = Release::Url::http; }, "not offered over https"},
    {"redirect to http", [](Release& r) { r.url = Release::Url::redirect_to_http; }, "Protocol \"http\" not supported"},
    {"download answers 404", [](Release& r) { r.url = Release::Url::missing; }, "answered with status 404"},
    {"path with ..",
     [](Release& r) { r.entries.push_back({"share/../../escaped", TarEntry::file, "x"}); }, "path with \"..\""},
    {"absolute path", [](Release& r) { r.entries.push_back({"/tmp/quor-escaped", TarEntry::file, "x"}); },
     "absolute path"},
    {"link leaving the tree",
     [](Release& r) { r.entries.push_back({"share/out", TarEntry::symlink, "", "../../.."}); }, "link leaving its tree"},
    {"absolute link", [](Release& r) { r.entries.push_back({"share/etc", TarEntry::symlink, "", "/etc"}); },
     "link leaving its tree"},
    {"link through a link",
     [](Release& r) {
       r.entries.push_back({"up", TarEntry::symlink, "", "."});
       r.entries.push_back({"share/away", TarEntry::symlink, "", "../up/.."});
     },
     "link leaving its tree"},
    {"file written through a link",
     [](Release& r) {
       r.entries.push_back({"share/here", TarEntry::symlink, "", "."});
       r.entries.push_back({"share/here/x", TarEntry::file, "x"});
     },
     "writes through a link"},
    {"hard link", [](Release& r) { r.entries.push_back({"share/hard", TarEntry::hardlink, "", "/etc/passwd"}); },
     "hard link"},
    {"device file", [](Release& r) { r.entries.push_back({"share/null", TarEntry::chardev}); }, "device"},
    {"unpacks larger than the bound",
     [](Release& r) { r.entries.push_back({"share/big", TarEntry::file, std::string(2u << 20, '\0')}); },
     "unpacks to more than"},
    {"more entries than the bound",
     [](Release& r) {
       r.max_archive_entries = 5;
       for (int i = 0; i < 5; ++i) r.entries.push_back({"share/f" + std::to_string(i), TarEntry::file, "x"});
     },
     "holds more than 5 entries"},
    {"no program at the top",
     [](Release& r) { r.entries = {{"bin/quor-tray", TarEntry::file, new_program}}; }, "holds no program"},
};

TEST_F(UpdateServiceTest, TamperedReleasesAreRefusedWithNothingInstalled) {
  for (const auto& c : tamper_cases) {
    SCOPED_TRACE(c.name);
    Release r;
    c.tamper(r);
    publish(r);
    const std::string outcome = update_once();
    EXPECT_NE(outcome, "");
    EXPECT_NE(outcome.find(c.refusal), std::string::npos) << outcome;
    expect_old_tree_only();
    EXPECT_FALSE(fs::exists("/tmp/quor-escaped"));
    std::error_code ec;
    fs::remove(record, ec);
  }
}

// The shipped service trusts the system's store only: the variables that point OpenSSL or
// curl at other certificates change nothing, so the test server's certificate is refused.
TEST_F(UpdateServiceTest, WithoutTheTestSeamTheSystemStoreDecides) {
  publish({});
  ScopedEnv file("SSL_CERT_FILE", server_->ca().string());
  ScopedEnv dir("SSL_CERT_DIR", server_->ca().parent_path().string());
  ScopedEnv curl("CURL_CA_BUNDLE", server_->ca().string());
  ServiceConfig c = config();
  c.ca_file.reset();
  UpdateService service(c);
  const auto offer = service.check_update();
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().find("certificate"), std::string::npos) << offer.error();
}

// A shipped build ignores update-test.json beside the program: endpoint, key, CA and version
// stay what the configuration compiled in.
TEST_F(UpdateServiceTest, AShippedBuildIgnoresTheTestSettingsFile) {
#ifdef QUOR_UPDATE_TEST_SEAM_ON
  GTEST_SKIP() << "built with QUOR_UPDATE_TEST_SEAM, which reads the file on purpose";
#endif
  write_text(work.path() / "update-test.json",
             nlohmann::json{{"endpoint", "https://elsewhere.example/latest.json"},
                            {"pubkey", read_text(server_->public_key("stranger"))},
                            {"ca_file", server_->ca().string()},
                            {"pkexec", "/tmp/any-pkexec"},
                            {"version", "0.0.1"}}
                 .dump());
  ServiceConfig c = config();
  c.ca_file.reset();
  const ServiceConfig before = c;
  ASSERT_TRUE(apply_test_seam(c, work.path()));
  EXPECT_EQ(c.endpoint, before.endpoint);
  EXPECT_EQ(c.key.key, before.key.key);
  EXPECT_FALSE(c.ca_file);
  EXPECT_EQ(c.own_version, before.own_version);
  EXPECT_EQ(c.pkexec, before.pkexec);
}

// The compiled-in settings build an updater only for a program in an installed tree.
TEST_F(UpdateServiceTest, CompiledInSettingsNeedAnInstalledTree) {
  const auto context = embedded::build_app_context(embedded::embedded_asset_set());
  const auto built = build_updater(context.plugins.at("updater"), context.version);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("does not run from an installed tree"), std::string::npos) << built.error();

  nlohmann::json bad = context.plugins.at("updater");
  bad["pubkey"] = "not a key";
  EXPECT_EQ(build_updater(bad, context.version).error(), "the public key is not base64");
  bad = context.plugins.at("updater");
  bad["endpoints"] = {"http://downloads.example/latest.json"};
  EXPECT_EQ(build_updater(bad, context.version).error(), "the update endpoint http://downloads.example/latest.json is not https");
}

TEST(InstallLayout, FindsTheTreeAndTheStableEntry) {
  TempDir prefix;
  const fs::path root = prefix.path() / "lib" / "quor-tray";
  write_text(root / "0.2.1" / "quor-tray", old_program);
  EXPECT_FALSE(layout_of(root / "0.2.1" / "quor-tray")) << "no current link yet";
  fs::create_symlink("0.2.1", root / "current");
  const auto layout = layout_of(root / "0.2.1" / "quor-tray");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->root, root);
  EXPECT_EQ(layout->stable_entry, prefix.path() / "bin" / "quor-tray");
  EXPECT_FALSE(layout_of(prefix.path() / "build" / "src" / "main" / "quor-tray"));
  EXPECT_FALSE(layout_of(root / "not-a-version" / "quor-tray"));
}

// Where the prefix is not ours, pkexec runs the install step; its refusal is a failure.
TEST_F(UpdateServiceTest, RefusedAdministratorRightsAreAnInstallFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every prefix is writable, so pkexec is never asked";
  publish({});
  const fs::path fake_pkexec = work.write("pkexec", "#!/bin/sh\nexit 126\n");
  fs::permissions(fake_pkexec, fs::perms::owner_all);
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  ServiceConfig c = config();
  c.pkexec = fake_pkexec;
  UpdateService service(c);
  const auto offer = service.check_update();
  ASSERT_TRUE(offer && *offer);
  const auto installed = service.download_and_install_update(**offer);
  fs::permissions(root, fs::perms::owner_all);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the prefix is not writable and administrator rights were refused");
  expect_old_tree_only();
}


TarEntry with_mode(TarEntry e, unsigned mode) {
  e.mode = mode;
  return e;
}

std::set<std::string> leftovers_in(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().starts_with(".")) out.insert(e.path().filename().string());
  return out;
}

// Whatever modes the archive carries, and whoever unpacks it, the tree that becomes current is
// everyone's to run: a package manager's modes, owned by the prefix's owner.
TEST_F(UpdateServiceTest, InstalledTreeGetsPackageModesOwnedByThePrefixOwner) {
  Release r;
  r.entries = {with_mode({"./", TarEntry::dir}, 0700),
               with_mode({"./quor-tray", TarEntry::file, new_program}, 0700),
               with_mode({"./libquor-update-io.so", TarEntry::file, "module"}, 0600),
               with_mode({"./share", TarEntry::dir}, 0700),
               with_mode({"./share/notes.txt", TarEntry::file, "n"}, 0600),
               with_mode({"./share/tool", TarEntry::file, "#!/bin/sh\n"}, 0711),
               {"./share/link", TarEntry::symlink, "", "notes.txt"}};
  publish(r);
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown(root.c_str(), unprivileged_id, unprivileged_id), 0);
  }
  ASSERT_EQ(update_once(), "");
  const std::pair<const char*, unsigned> modes[] = {
      {"", 0755}, {"quor-tray", 0755}, {"libquor-update-io.so", 0755}, {"share", 0755},
      {"share/notes.txt", 0644}, {"share/tool", 0755}};
  for (const auto& [name, mode] : modes) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::lstat((root / "0.3.0" / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (as_root) {
      EXPECT_EQ(st.st_uid, unprivileged_id);
    }
  }
  struct stat link {};
  ASSERT_EQ(::lstat((root / "0.3.0" / "share" / "link").c_str(), &link), 0);
  if (as_root) {
    EXPECT_EQ(link.st_uid, unprivileged_id);
  }
}

// Other platforms' entries are theirs: a broken one does not void ours.
TEST_F(UpdateServiceTest, OtherPlatformsEntriesAreNotJudged) {
  Release r;
  r.other_platforms = {{"windows-x86_64", "not an object"}, {"darwin-aarch64", {{"url", 5}}}};
  publish(r);
  EXPECT_EQ(update_once(), "");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.0");
}

void add_tree(const fs::path& root, const std::string& version) {
  write_text(root / version / "quor-tray", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(root / version / "quor-tray", fs::perms::owner_all);
}

void point_current(const fs::path& root, const std::string& version) {
  fs::remove(root / "current");
  fs::create_symlink(version, root / "current");
}

// Several installs share the prefix: an offer is judged against the version `current` names
// and every tree present as well, and an older instance is told to run the newer install.
TEST_F(UpdateServiceTest, NeverBackwardsFromWhatThePrefixHolds) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prefix;
    const char* outcome;  // "installed X": nothing to download, run X
  } cases[] = {
      {"current is newer than this program",
       [](const fs::path& r) {
         add_tree(r, "0.4.0");
         point_current(r, "0.4.0");
       },
       "installed 0.4.0"},
      {"a newer tree is present, current is this program's",
       [](const fs::path& r) { add_tree(r, "0.4.0"); }, "no offer"},
      {"current names a newer version whose program is gone",
       [](const fs::path& r) {
         fs::create_directories(r / "0.4.0");
         point_current(r, "0.4.0");
       },
       "no offer"},
  };
  publish({});  // a stale manifest offering 0.3.0
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prefix(root);
    const auto requests_before = server_->requests().size();
    UpdateService service(config());
    const auto offer = service.check_update();
    ASSERT_TRUE(offer) << offer.error();
    std::string outcome = "no offer";
    if (*offer) outcome = ((*offer)->installed ? "installed " : "offer ") + (*offer)->version;
    EXPECT_EQ(outcome, c.outcome);
    if (*offer && (*offer)->installed) {
      EXPECT_EQ(server_->requests().size(), requests_before) << "nothing is fetched";
    }
    EXPECT_FALSE(fs::exists(root / "0.3.0"));
    fs::remove_all(root / "0.4.0");
    point_current(root, "0.2.1");
  }
}

// The check passed, then another install moved `current` higher: the switch, under the lock,
// refuses to move it back.
TEST_F(UpdateServiceTest, TheSwitchNeverMovesCurrentLower) {
  Release r;
  publish(r);
  UpdateService service(config());
  const auto offer = service.check_update();
  ASSERT_TRUE(offer && *offer);
  add_tree(root, "0.4.0");
  point_current(root, "0.4.0");
  const auto installed = service.download_and_install_update(**offer);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "0.3.0 is not newer than the current version 0.4.0");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.4.0");
  EXPECT_FALSE(fs::exists(root / "0.3.0"));
  EXPECT_EQ(leftovers_in(root), std::set<std::string>{});
}

// 0.4.0 was installed before and `current` is back at 0.2.1 (a reinstall by hand), the 0.4.0
// tree still there. However the record is damaged, nothing at or below 0.4.0 is installed, a
// line says when the record could not be used, and the record is never lowered.
TEST_F(UpdateServiceTest, ADamagedRecordNeverLetsAnOlderVersionIn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& record)> damage;
    const char* check_line;  // part of the line at the check, "" for none
    const char* record_after;  // the record's text after installing 0.5.0, or "(folder)"
    bool write_line;
  } cases[] = {
      {"deleted", [](const fs::path&) {}, "", "0.5.0\n", false},
      {"empty", [](const fs::path& f) { write_text(f, ""); }, "holds no version", "0.5.0\n", false},
      {"garbage", [](const fs::path& f) { write_text(f, "\x01garbage\n"); }, "holds no version", "0.5.0\n", false},
      {"a folder", [](const fs::path& f) { fs::create_directories(f); }, "it is a folder", "(folder)", true},
      {"unreadable",
       [](const fs::path& f) {
         write_text(f, "0.4.0\n");
         fs::permissions(f, fs::perms::none);
       },
       "Permission denied", "0.4.0\n", true},
      {"unwritable",
       [](const fs::path& f) {
         write_text(f, "0.4.0\n");
         fs::permissions(f.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       },
       "", "0.4.0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_tree(root, "0.4.0");
    fs::create_directories(record.parent_path());
    hand_over({prefix.path(), work.path()});
    c.damage(record);

    publish({});
    quor::testing::StderrCapture check_err;
    EXPECT_EQ(as_unprivileged([&] { return update_once(); }), "no offer");
    const std::string check_lines = check_err.take();
    if (*c.check_line) {
      EXPECT_NE(check_lines.find("quor updater: the record of installed versions cannot be used: "), std::string::npos);
      EXPECT_NE(check_lines.find(c.check_line), std::string::npos) << check_lines;
      EXPECT_EQ(std::count(check_lines.begin(), check_lines.end(), '\n'), 1) << check_lines;
    } else {
      EXPECT_EQ(check_lines, "");
    }
    EXPECT_FALSE(fs::exists(root / "0.3.0"));

    Release newer;
    newer.version = "0.5.0";
    newer.trusted_comment = "quor-tray 0.5.0 linux-x86_64";
    publish(newer);
    quor::testing::StderrCapture install_err;
    EXPECT_EQ(as_unprivileged([&] { return update_once(); }), "");
    const std::string install_lines = install_err.take();
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.5.0");
    EXPECT_EQ(install_lines.find("quor updater: the record of installed versions cannot be written: ") !=
                  std::string::npos,
              c.write_line)
        << install_lines;
    fs::permissions(record.parent_path(), fs::perms::owner_all);
    if (std::string_view(c.record_after) == "(folder)") {
      EXPECT_TRUE(fs::is_directory(record));
    } else {
      fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(read_text(record), c.record_after);
    }

    fs::remove_all(record.parent_path());
    fs::remove_all(root / "0.4.0");
    fs::remove_all(root / "0.5.0");
    point_current(root, "0.2.1");
  }
}

// An install killed half-way (here by the file-size limit, mid-write) leaves its staging
// folder; the next check, with nothing to install, clears it.
TEST_F(UpdateServiceTest, AnInstallKilledWhileUnpackingLeavesNothingAfterTheNextCheck) {
  const auto archive =
      make_tar_gz({{"./quor-tray", TarEntry::file, new_program}, {"./share/big", TarEntry::file, std::string(4u << 20, 'x')}},
                  work.path() / "big.tar.gz");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit size{1u << 20, 1u << 20}, core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::setrlimit(RLIMIT_FSIZE, &size);
    (void)install_version(root, "0.3.0", archive, {1u << 30, 100});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  ASSERT_EQ(leftovers_in(root).size(), 1u);
  EXPECT_TRUE(leftovers_in(root).begin()->starts_with(".incoming-"));

  Release r;
  r.highest_installed = "0.3.0";
  publish(r);
  EXPECT_EQ(update_once(), "no offer");
  EXPECT_EQ(leftovers_in(root), std::set<std::string>{});
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.1");
}

// A root-owned prefix seen by a user: with no pkexec nothing is downloaded and the check says
// so once; a declined pkexec is asked once. Neither comes back for that version.
TEST_F(UpdateServiceTest, AnAdministratorInstallThatCannotHappenIsTriedOncePerVersion) {
  publish({});
  const fs::path asked = work.path() / "asked";
  const fs::path declining = work.write("pkexec", "#!/bin/sh\necho \"$@\" >> '" + asked.string() + "'\nexit 126\n");
  fs::permissions(declining, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  hand_over({work.path()});
  // The prefix stays its owner's, readable by all.
  fs::permissions(prefix.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const bool unprivileged_by_mode = ::geteuid() != 0;
  if (unprivileged_by_mode) fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    fs::path pkexec;
    const char* first;
    int downloads;
  } cases[] = {
      {"no pkexec", "/nonexistent/pkexec",
       "the prefix is not writable and /nonexistent/pkexec cannot run: No such file or directory", 0},
      {"declined", declining, "the prefix is not writable and administrator rights were refused", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto downloads = [] {
      return std::ranges::count_if(server_->requests(), [](const auto& r) { return r["path"] == "/quor-tray-0.3.0.tar.gz"; });
    };
    const auto before = downloads();
    ServiceConfig config_now = config();
    config_now.pkexec = c.pkexec;
    const std::string outcomes = as_unprivileged([&] {
      std::string out;
      for (int attempt = 0; attempt < 3; ++attempt) {
        UpdateService service(config_now);
        auto offer = service.check_update();
        if (!offer) out += offer.error();
        else if (!*offer) out += "no offer";
        else if (auto installed = service.download_and_install_update(**offer); !installed) out += installed.error();
        else out += "installed";
        out += "|";
      }
      return out;
    });
    EXPECT_EQ(outcomes, std::string(c.first) + "|no offer|no offer|");
    EXPECT_EQ(downloads() - before, c.downloads);
    expect_old_tree_only();
  }
  const std::string asks = read_text(asked);
  EXPECT_EQ(std::count(asks.begin(), asks.end(), '\n'), 1) << "asked once: " << asks;
  fs::permissions(root, fs::perms::owner_all);
}

TEST(InstallLayout, RestartRunsTheStableEntryOrElseTheCurrentVersionsOwnProgram) {
  TempDir prefix;
  const fs::path root = prefix.path() / "lib" / "quor-tray";
  add_tree(root, "0.3.0");
  fs::create_symlink("0.3.0", root / "current");
  fs::create_directories(prefix.path() / "bin");
  fs::create_symlink("../lib/quor-tray/current/quor-tray", prefix.path() / "bin" / "quor-tray");
  const auto layout = layout_of(root / "0.3.0" / "quor-tray");
  ASSERT_TRUE(layout);
  const auto normal = restart_program(*layout);
  EXPECT_EQ(normal.program, prefix.path() / "bin" / "quor-tray");
  EXPECT_FALSE(normal.note);

  fs::remove(prefix.path() / "bin" / "quor-tray");
  const auto fallback = restart_program(*layout);
  EXPECT_EQ(fallback.program, root / "0.3.0" / "quor-tray");
  ASSERT_TRUE(fallback.note);
  EXPECT_EQ(*fallback.note, (prefix.path() / "bin" / "quor-tray").string() + " is missing, so the restart runs " +
                                (root / "0.3.0" / "quor-tray").string());
}

}  // namespace
}  // namespace quor::update::testing
