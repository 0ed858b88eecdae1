/*
 * Tests how the data directory is chosen from environment variables and how config.json inside it
 * yields the tray shortcut and the daemon token. The ConfigJsonTest fixture points QUOR_DATA_DIR
 * at a fresh temporary directory. Each table-driven test rewrites or removes config.json there
 * before every case and compares what load_tray_shortcut or read_daemon_token returns. Token
 * reading reports failures as text, while the shortcut loader falls back to "CmdOrCtrl+Shift+N" in
 * every failing case shown. The last tests cover non-regular files, the 1 MiB limit and dangling
 * symlinks, running reads on a watchdog thread so that a blocking read fails instead of hanging.
 */
#include "daemon_link/config_json.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "daemon_link/data_dir.hpp"
#include "support/scoped_env.hpp"

namespace quor::daemon_link {
namespace {

using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// The table fixes the precedence. A non-empty UTF-8 QUOR_DATA_DIR is used verbatim, even when
// relative. Otherwise HOME joined with ".quorvalemint" is used, then USERPROFILE, and finally the
// bare relative name. An empty HOME still counts as set and gives the relative ".quorvalemint",
// whereas a HOME that is not UTF-8 is skipped in favour of USERPROFILE.
TEST(DataDir, EnvironmentRules) {
  struct Case {
    const char* name;
    std::optional<std::string> data, home, profile;
    std::string expected;
  };
  const Case cases[] = {
      {"data dir as given", "/srv/quor data", "/home/u", std::nullopt, "/srv/quor data"},
      {"relative data dir stays relative", "rel/dir", "/home/u", std::nullopt, "rel/dir"},
      {"empty data dir ignored", "", "/home/u", std::nullopt, "/home/u/.quorvalemint"},
      {"data dir not UTF-8 ignored", "/x/\xFF", "/home/u", std::nullopt, "/home/u/.quorvalemint"},
      {"home with trailing slash", std::nullopt, "/home/u/", std::nullopt, "/home/u/.quorvalemint"},
      {"root home", std::nullopt, "/", std::nullopt, "/.quorvalemint"},
      {"empty home wins over profile", std::nullopt, "", "C:/Users/u", ".quorvalemint"},
      {"profile when home unset", std::nullopt, std::nullopt, "/profiles/u", "/profiles/u/.quorvalemint"},
      {"home not UTF-8 falls to profile", std::nullopt, "/home/\xFF", "/profiles/u", "/profiles/u/.quorvalemint"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, ".quorvalemint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are given for every case, with std::nullopt standing for unset, so that
    // no case inherits a variable from the one before.
    ScopedEnv d("QUOR_DATA_DIR", c.data), h("HOME", c.home), p("USERPROFILE", c.profile);
    EXPECT_EQ(data_dir().string(), c.expected);
  }
}

class ConfigJsonTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, so it is initialised after it; reversing the two members would read
  // dir.path() before the directory exists.
  ScopedEnv env{"QUOR_DATA_DIR", dir.path().string()};
};

// The shortcut is taken as written, untrimmed, but text that is only white space falls back to the
// default, including the ideographic space. So do non-string values, a top-level array, empty or
// broken JSON, a key with other capitals or one only nested deeper, and content that is not UTF-8.
TEST_F(ConfigJsonTest, TrayShortcut) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no config.json
    std::string expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "CmdOrCtrl+Shift+N"},
      {"configured", R"({"tray_shortcut": "Alt+Space"})", "Alt+Space"},
      {"padded kept untrimmed", R"({"tray_shortcut": "  Ctrl+K\t"})", "  Ctrl+K\t"},
      {"only spaces", R"({"tray_shortcut": " \u3000 "})", "CmdOrCtrl+Shift+N"},
      {"number", R"({"tray_shortcut": 5})", "CmdOrCtrl+Shift+N"},
      {"null", R"({"tray_shortcut": null})", "CmdOrCtrl+Shift+N"},
      {"array file", R"(["Alt+Space"])", "CmdOrCtrl+Shift+N"},
      {"empty file", "", "CmdOrCtrl+Shift+N"},
      {"broken JSON", R"({"tray_shortcut": "Alt+Space")", "CmdOrCtrl+Shift+N"},
      {"other capitals", R"({"Tray_Shortcut": "Alt+Space"})", "CmdOrCtrl+Shift+N"},
      {"nested only", R"({"ui": {"tray_shortcut": "Alt+Space"}})", "CmdOrCtrl+Shift+N"},
      {"not UTF-8", "{\"tray_shortcut\": \"Alt+\xFF\"}", "CmdOrCtrl+Shift+N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first is what makes the "no file" case mean no file; otherwise the previous case's
    // config.json would still be there.
    std::filesystem::remove(dir.path() / "config.json");
    if (c.file) dir.write("config.json", *c.file);
    EXPECT_EQ(load_tray_shortcut(), c.expected);
  }
}

// Three outcomes are told apart. No file gives configFound false. A parsed file without a string
// daemon_token gives configFound true with a null token. Content that does not parse as exactly
// one JSON value returns the error text instead. Surrounding white space is accepted, but a
// leading byte-order mark is not, and an empty token stays "" rather than null.
TEST_F(ConfigJsonTest, TokenReading) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string expected_json;  // the reply as the page gets it, or the failure text
  };
  const Case cases[] = {
      {"no file", std::nullopt, R"({"configFound":false,"token":null})"},
      {"token", R"({"daemon_token": "t+/=\u00e9", "port": 6684})", R"({"configFound":true,"token":"t+/=é"})"},
      {"token not trimmed", R"({"daemon_token": " t "})", R"({"configFound":true,"token":" t "})"},
      {"empty token stays empty", R"({"daemon_token": ""})", R"({"configFound":true,"token":""})"},
      {"number", R"({"daemon_token": 42})", R"({"configFound":true,"token":null})"},
      {"key absent", R"({"tray_shortcut": "Alt+K"})", R"({"configFound":true,"token":null})"},
      {"other capitals", R"({"Daemon_Token": "t"})", R"({"configFound":true,"token":null})"},
      {"array", R"(["t"])", R"({"configFound":true,"token":null})"},
      {"surrounding white space", " \n{\"daemon_token\":\"t\"}\n\t", R"({"configFound":true,"token":"t"})"},
      {"unclosed object", R"({"daemon_token": "t")", "config.json is not valid JSON"},
      {"two objects", R"({"daemon_token": "a"}{"daemon_token": "b"})", "config.json is not valid JSON"},
      {"byte-order mark", "\xEF\xBB\xBF{\"daemon_token\": \"t\"}", "config.json is not valid JSON"},
      {"empty file", "", "config.json is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "config.json");
    if (c.file) dir.write("config.json", *c.file);
    const auto reply = read_daemon_token();
    // reply is an expected-like value, so one column holds either the page's JSON, with
    // configFound before token, or the failure text.
    EXPECT_EQ(reply ? to_json(*reply).dump() : reply.error(), c.expected_json);
  }
}

// A directory in place of the file fails with the prefix followed by the system's own message,
// which must be non-empty. The shortcut still falls back to its default.
TEST_F(ConfigJsonTest, UnreadableFilesFailWithTheSystemsWords) {
  std::filesystem::create_directory(dir.path() / "config.json");
  const auto as_directory = read_daemon_token();
  ASSERT_FALSE(as_directory);
  EXPECT_TRUE(as_directory.error().starts_with("cannot read config.json: ")) << as_directory.error();
  EXPECT_GT(as_directory.error().size(), std::string("cannot read config.json: ").size());
  EXPECT_EQ(load_tray_shortcut(), "CmdOrCtrl+Shift+N");
  std::filesystem::remove(dir.path() / "config.json");

  // Bytes that the reader refuses inside a JSON string count as a read failure with the same
  // prefix, not as "not valid JSON".
  dir.write("config.json", "{\"daemon_token\": \"\xC3\x28\"}");
  EXPECT_TRUE(read_daemon_token().error().starts_with("cannot read config.json: "));
}

// Runs the read on a thread of its own, so that a read that blocks fails the test instead of
// hanging it (the stuck thread is left behind).
template <class F>
std::optional<std::invoke_result_t<F>> within_two_seconds(F read) {
  using R = std::invoke_result_t<F>;
  // The promise is shared with the detached thread, so it stays alive for a late set_value after
  // this function has given up and returned.
  auto done = std::make_shared<std::promise<R>>();
  auto answer = done->get_future();
  std::thread([done, read] { done->set_value(read()); }).detach();
  // After two seconds the result is dropped and nullopt tells the caller that the read blocked.
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

TEST_F(ConfigJsonTest, RefusesWhatIsNotASmallRegularFileAtOnceAndNeverEchoesIt) {
  namespace fs = std::filesystem;
  // It holds both a token and a shortcut, so a refused read can be seen to return neither value,
  // and the exact failure texts prove that the token never appears in them.
  const std::string secret = R"({"daemon_token": "s3cret-token", "tray_shortcut": "Alt+K"})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string expected;  // the reply as the page gets it, or the failure text
  };
  // The limit is 1 << 20 = 1,048,576 bytes and inclusive. The secret padded with spaces, which are
  // legal trailing JSON white space, to exactly that size is accepted, while 1,048,577 bytes are
  // refused. A FIFO with no writer and a symlink to /dev/zero must be refused without opening a
  // read that would block or never end.
  const Case cases[] = {
      {"a FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "cannot read config.json: not a regular file"},
      {"an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "cannot read config.json: not a regular file"},
      {"200 MB that begin with a token",
       [&](const fs::path& p) {
         // The temporary stream is flushed and closed at the end of this statement, before
         // resize_file grows the file.
         std::ofstream(p, std::ios::binary) << secret;
         // The file now starts with a valid token but is 200,000,000 bytes long, so only checking
         // the size first refuses it.
         fs::resize_file(p, 200'000'000);
       },
       "cannot read config.json: larger than 1 MiB"},
      {"one byte over 1 MiB",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << secret << std::string((1 << 20) + 1 - secret.size(), ' '); },
       "cannot read config.json: larger than 1 MiB"},
      {"exactly 1 MiB",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << secret << std::string((1 << 20) - secret.size(), ' '); },
       R"({"configFound":true,"token":"s3cret-token"})"},
  };
  const fs::path file = dir.path() / "config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    c.make(file);
    const auto reply = within_two_seconds([] { return read_daemon_token(); });
    ASSERT_TRUE(reply) << "the token reading blocked";
    // reply is an optional around the expected: *reply tests success and **reply reaches the token
    // reply itself.
    EXPECT_EQ(*reply ? to_json(**reply).dump() : reply->error(), c.expected);
    const auto shortcut = within_two_seconds([] { return load_tray_shortcut(); });
    ASSERT_TRUE(shortcut) << "the shortcut reading blocked";
    // Both readings follow the same verdict: a refused file gives the default shortcut, and an
    // accepted one gives "Alt+K" from the secret.
    EXPECT_EQ(*shortcut, c.expected.starts_with("cannot") ? "CmdOrCtrl+Shift+N" : "Alt+K");
  }
}

// A symlink whose target is missing is not a read failure: the reply succeeds, with config_found
// false.
TEST_F(ConfigJsonTest, DanglingSymlinkCountsAsMissing) {
  std::filesystem::create_symlink(dir.path() / "elsewhere.json", dir.path() / "config.json");
  const auto reply = read_daemon_token();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->config_found);
}

// With QUOR_DATA_DIR unset, both the path and the token come from HOME/.quorvalemint/config.json.
TEST(DataDirHome, ConfigPathUnderHome) {
  TempDir home;
  ScopedEnv d("QUOR_DATA_DIR", std::nullopt), h("HOME", home.path().string());
  home.write(".quorvalemint/config.json", R"({"daemon_token": "from-home"})");
  EXPECT_EQ(config_json_path(), home.path() / ".quorvalemint" / "config.json");
  EXPECT_EQ(read_daemon_token()->token, "from-home");
}

}  // namespace
}  // namespace quor::daemon_link
