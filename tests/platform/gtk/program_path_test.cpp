#include "platform/gtk/program_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/scoped_env.hpp"

namespace quor::platform::gtk {
namespace {

namespace fs = std::filesystem;

TEST(ProgramPath, ResolvesAsTheShellStartedIt) {
  const quor::testing::TempDir temp;
  const fs::path& root = temp.path();
  fs::create_directories(root / "bin1");
  fs::create_directories(root / "bin2");
  fs::create_directories(root / "work");
  for (const fs::path& p : {root / "bin2" / "quor", root / "bin1" / "notexec", root / "work" / "quor"}) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), p.filename() == "notexec" ? 0644 : 0755);
  }
  const std::string path = (root / "bin1").string() + ":" + (root / "bin2").string();

  struct Case {
    std::string argv0;
    std::string search_path;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/opt/quor/bin/quor", path, fs::path("/opt/quor/bin/quor")},
      {"./quor", path, root / "work" / "quor"},
      {"../work/./quor", path, root / "work" / "quor"},
      {"quor", path, root / "bin2" / "quor"},
      {"notexec", path, std::nullopt},
      {"quor", "", root / "work" / "quor"},  // an empty entry is the current directory
      {"quor", (root / "bin1").string(), std::nullopt},
      {"", path, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_program_path(c.argv0, root / "work", c.search_path), c.expected) << c.argv0 << " in " << c.search_path;
}

}  // namespace
}  // namespace quor::platform::gtk
