// tests/studio/project_walks_test.cpp — every walk of a project folder, side by side on one
// project whose links lead inside it, to another project, to the home and to "/": each follows
// a link only to what lies inside the project. A link to "/" once walked /proc and /sys without
// end; links to the home or another project sent or swept other people's files.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "studio/core_client.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "tests/support/space_test_fixture.h"

#include <gtest/gtest.h>

namespace zv::test {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
  }
  return lines;
}

TEST_F(SpaceSyncTest, EveryProjectWalkStaysInsideTheProject) {
  const std::string proj = shared_project("walks");
  const std::string other = fresh_project("secret");  // every name reached through it says "secret"
  // A pid past the kernel's largest belongs to no process: the temporary file of a killed write.
  const std::string stale = ".a.md.zovr-99999999.tmp";
  put(proj, "main.zv", "fn main():\n");
  put(proj, "lib/util.zv", "u");
  put(proj, "notes/plan.md", "p");
  put(proj, "lib/" + stale, "half");
  put(other, "secret.zv", "s");
  put(other, "notes/secret.md", "s");
  put(other, stale, "another project's");
  const fs::path p = root() / proj;
  fs::create_directory_symlink("/", p / "outside");
  fs::create_directory_symlink("../" + other, p / "linked");
  fs::create_directory_symlink(home.path(), p / "home");
  fs::create_directory_symlink("lib", p / "same");  // inside, by another name: followed

  const struct {
    const char* caller;
    std::function<std::string()> walk;  // what the walk reached, one a line
    std::vector<std::string> reached;
  } walks[] = {
      {"Check's and Preview's files object", [&] { return project_files_object(proj).str(); },
       {"\"lib/util.zv\"", "\"main.zv\"", "\"same/util.zv\""}},
      {"the fix lesson's code", [&] { return folder_files_object(proj).str(); },
       {"\"lib/util.zv\"", "\"main.zv\"", "\"same/util.zv\""}},
      {"Co-Op's synced files", [&] { return project_files(proj).str(); },
       {"lib/util.zv", "main.zv", "notes/plan.md", "same/util.zv"}},
      {"Publish's change list", [&] { return folder_files(proj, "", "").str(); },
       {"lib/util.zv", "main.zv", "notes/plan.md", "same/util.zv"}},
      {"the first pull's sweep of temporary files",
       [&] {
         apply_pull(proj, R"({"here":[],"members":[],"changed":[],"seq":1})", 200);
         std::string swept;
         if (!disk(proj, "lib/" + stale)) swept += "lib/" + stale + "\n";
         if (!disk(other, stale)) swept += other + "/" + stale + "\n";
         return swept;
       },
       {"lib/" + stale}},
  };
  for (const auto& w : walks) {
    SCOPED_TRACE(w.caller);
    const std::string reached = w.walk();
    for (const std::string& expected : w.reached) EXPECT_NE(reached.find(expected), std::string::npos) << expected;
    for (const std::string& line : lines_of(reached)) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(reached.find("outside/"), std::string::npos) << reached;
    EXPECT_EQ(reached.find("home/"), std::string::npos) << reached;
  }
}

}  // namespace
}  // namespace zv::test
