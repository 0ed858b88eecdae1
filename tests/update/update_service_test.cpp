#include "update/update_service.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>

#include "embedded/app_context.hpp"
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
    const nlohmann::json manifest = {{"version", r.version},
                                     {"pub_date", "2026-12-16T10:00:00Z"},
                                     {"platforms", {{r.platform, {{"url", url}, {"signature", signature}}}}}};
    write_text(work.path() / "latest.json", manifest.dump());
    server_->set_routes({{"/releases/latest/latest.json", {{"file", (work.path() / "latest.json").string()},
                                                            {"type", "application/json"}}},
                         {"/quor-tray-0.3.0.tar.gz", {{"file", archive_file.string()}}},
                         {"/moved", {{"status", 302}, {"location", server_->http_url("/quor-tray-0.3.0.tar.gz")}}}});
    if (r.highest_installed) write_text(record, *r.highest_installed + "\n");
    max_archive_bytes = r.max_archive_bytes;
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
    return c;
  }

  // Check, then download and install when offered: the error text, or "" once installed,
  // or "no offer".
  std::string update_once() {
    UpdateService service(config());
    auto offer = service.check_update();
    if (!offer) return offer.error();
    if (!*offer) return "no offer";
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

  // The same release offered again is a replay: the record of what was installed refuses it.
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

}  // namespace
}  // namespace quor::update::testing
