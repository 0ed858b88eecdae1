/*
 * Tests open_external against a fake opener script on a PATH that holds only the test's bin
 * directory. The script records its argument count and its arguments in a file, and the tests poll
 * that file. Refused URLs and argument errors must leave the file absent, and a /proc scan checks
 * that the started opener gets reaped.
 */
#include "commands/open_external.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace quor::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandTest;

// A missing file reads as empty, so polling before the opener has written anything is harmless.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits until the file ends with `marker`; gives its content.
std::string wait_for_file(const std::filesystem::path& path, const std::string& marker) {
  // 600 tries 50 ms apart give up to 30 s.
  for (int i = 0; i < 600; ++i) {
    const auto content = read_file(path);
    if (content.ends_with(marker)) return content;
    std::this_thread::sleep_for(50ms);
  }
  // On timeout the partial content is returned, so the failed expectation shows it.
  return read_file(path);
}

// Processes whose parent is this one, zombies included.
int child_count() {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  // -1 when /proc cannot be opened, which the waiting loop never takes for zero.
  if (proc == nullptr) return -1;
  while (const dirent* entry = ::readdir(proc)) {
    // Only numeric entries of /proc are processes.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')'; +2 skips it and the space after it, leaving the state and then the parent pid.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) ++count;
  }
  ::closedir(proc);
  return count;
}

class OpenExternalTest : public CommandTest {
 protected:
  std::filesystem::path record = bin.path() / "opened.txt";

  // The fake opener writes its argument count and each argument on a line, then "end".
  void install_opener(const std::string& before_end = "") const {
    // The record path is single-quoted into the script. before_end runs between the argument lines
    // and the closing end line, which lets a test hold the opener there.
    install(platform_opener,
            "printf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\n" + before_end + "printf 'end\\n' >> '" +
                record.string() + "'\n");
  }
};

TEST_F(OpenExternalTest, StartsTheOpenerWithTheUrlAlone) {
  install_opener();
  // The URLs carry query and fragment separators, non-ASCII text and shell metacharacters; the
  // record must show exactly one argument, equal to the URL.
  for (const char* url : {"https://example.com/a?b=c&d=e#f", "http://127.0.0.1:6684/report?format=md", "https://",
                          "https://b\u00fccher.example/stra\u00dfe", "https://example.com/a;b'c\"d`e$(f)|g"}) {
    SCOPED_TRACE(url);
    std::filesystem::remove(record);
    const auto call = invoke("open_external", {{"url", url}});
    EXPECT_TRUE(call.handled);
    ASSERT_TRUE(call.answered());
    EXPECT_EQ(call.wait()->dump(), "null");
    EXPECT_EQ(wait_for_file(record, "end\n"), std::string("1\n") + url + "\nend\n");
  }
}

// The scheme match is exact and case-sensitive and needs the double slash, so a leading space or
// http:/ fails it; whitespace, control and other space characters later in the URL get
// url_refused_text instead.
TEST_F(OpenExternalTest, RefusesWhatIsNotAPlainHttpAddress) {
  struct Case {
    const char* url;
    std::string_view error;
  };
  const Case cases[] = {
      {"HTTPS://example.com", only_http_text},
      {"Http://example.com", only_http_text},
      {"ftp://example.com/file", only_http_text},
      {"mailto:someone@example.com", only_http_text},
      {"http:/example.com", only_http_text},
      {"javascript:alert(1)", only_http_text},
      {" https://example.com", only_http_text},
      {"", only_http_text},
      {"https://example.com/a b", url_refused_text},
      {"https://example.com/a\tb", url_refused_text},
      {"https://example.com/a\nb", url_refused_text},
      {"https://example.com/\r", url_refused_text},
      {"https://example.com/a\u00A0b", url_refused_text},
      {"https://example.com/a\u0085b", url_refused_text},
      {"https://example.com/a\u2028b", url_refused_text},
      {"https://example.com/a\u3000b", url_refused_text},
      {"https://example.com/a\x7F" "b", url_refused_text},
      {"https://example.com/a\x01" "b", url_refused_text},
      {"https://example.com/a\u009Fb", url_refused_text},
      {"https://example.com/a\u202Fb", url_refused_text},
  };
  install_opener();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto call = invoke("open_external", {{"url", c.url}});
    ASSERT_TRUE(call.answered());
    const auto answer = call.wait();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // No refused URL started the opener.
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(OpenExternalTest, ArgumentErrorsComeFromTheBridge) {
  install_opener();
  struct Case {
    platform::Json args;
    const char* error;
  };
  // Argument names are case-sensitive, and url takes neither null nor a number.
  const Case cases[] = {
      {platform::Json::object(), "command open_external is missing its argument url"},
      {{{"URL", "https://example.com"}}, "command open_external is missing its argument url"},
      {{{"url", 5}}, "command open_external: argument url must be a string, not a number"},
      {{{"url", nullptr}}, "command open_external: argument url must be a string, not null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto answer = invoke("open_external", c.args).wait();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(OpenExternalTest, OpenerMissingFromThePathRejectsWithTheSystemText) {
  // No opener is installed and PATH holds only the bin directory, so starting one fails with
  // ENOENT's system text.
  const auto answer = invoke("open_external", {{"url", "https://example.com"}}).wait();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), std::strerror(ENOENT));
}

TEST_F(OpenExternalTest, AnswersWithoutWaitingAndLeavesNoZombie) {
  const auto release = bin.path() / "release";
  // The opener records its arguments, then loops until the release file exists before writing end.
  install_opener("while [ ! -e '" + release.string() + "' ]; do /bin/sleep 0.02; done\n");
  const auto call = invoke("open_external", {{"url", "https://example.com"}});
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(call.wait()->dump(), "null");
  // The opener has started and is still waiting for its release: the answer did not wait.
  EXPECT_EQ(wait_for_file(record, "https://example.com\n"), "1\nhttps://example.com\n");
  bin.write("release", "");
  EXPECT_EQ(wait_for_file(record, "end\n"), "1\nhttps://example.com\nend\n");
  int children = -1;
  // Polls up to 600 × 20 ms for the finished opener to be reaped; a count of zero means no zombie
  // was left.
  for (int i = 0; i < 600 && children != 0; ++i) {
    children = child_count();
    if (children != 0) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(children, 0);
}

}  // namespace
}  // namespace quor::commands
