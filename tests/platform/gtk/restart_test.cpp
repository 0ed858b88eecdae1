// restart_app replaces the process with the program at the path it was started from (not
// the image in memory), with the same arguments and the inherited environment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Restart, RunsTheFileNowAtTheStartPathWithTheSameArgumentsAndEnvironment) {
  const quor::testing::TempDir temp;
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "bin");
  const fs::path program = dir / "bin" / "probe";
  fs::copy_file(QUOR_RESTART_PROBE, program);
  fs::permissions(program, fs::perms::owner_all);
  const fs::path log = dir / "log";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Started by bare name through the search path, from a directory of its own.
    ::chdir(dir.c_str());
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::setenv("QUOR_PROBE_LOG", log.c_str(), 1);
    ::setenv("QUOR_PROBE_SELF", program.c_str(), 1);
    ::unsetenv("QUOR_PROBE_GEN");
    ::execlp("probe", "probe", "--flag", "two words", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  EXPECT_EQ(text.str(),
            "gen 0 [--flag] [two words]\n"
            "replaced\n"
            "gen 1 [--flag] [two words]\n"
            // Started as the script started it, so it restarts as that: the original file.
            "gen 2 [--flag] [two words]\n");
}

}  // namespace
