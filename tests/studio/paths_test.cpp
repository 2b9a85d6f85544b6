// tests/studio/paths_test.cpp — the studio folder and taking root-relative paths apart.

#include <gtest/gtest.h>

#include "studio/projects.h"
#include "tests/support/studio_fixture.h"

namespace zv {
namespace {

struct PathCase {
  const char* path;
  const char* expected;
};

TEST(Paths, BaseName) {
  const PathCase cases[] = {
      {"hello/notes/a.zv", "a.zv"}, {"hello", "hello"}, {"hello/", ""}, {"", ""}, {"/x", "x"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(base_name(c.path), c.expected) << c.path;
}

TEST(Paths, ParentFolder) {
  const PathCase cases[] = {
      {"hello/notes/a.zv", "hello/notes"},
      {"hello", ""},
      {"hello/", "hello"},
      {"/x/y", "x"},     // the leading "/" is lost
      {"a//b", "a/"},    // an empty part after a real one keeps its "/"
      {"//a/b", "a"},
      {"a///b/c", "a///b"},
      {"", ""},
      {"/", ""},
  };
  for (const PathCase& c : cases) EXPECT_EQ(parent_folder(c.path), c.expected) << c.path;
}

TEST(Paths, SplitPath) {
  const PathCase cases[] = {
      {"hello/notes/a.zv", "hello"}, {"hello", "hello"}, {"", ""}, {"/x", ""}, {"a//b", "a"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(split_path(c.path), c.expected) << c.path;
}

TEST(Paths, VisibleName) {
  EXPECT_TRUE(visible_name("hello"));
  EXPECT_TRUE(visible_name("a.zv"));
  EXPECT_FALSE(visible_name(""));
  EXPECT_FALSE(visible_name(".zovr"));
  EXPECT_FALSE(visible_name("."));
}

using StudioFolder = test::StudioTest;

TEST_F(StudioFolder, RootAndPathsFollowHome) {
  std::string home = this->home().string();
  EXPECT_EQ(studio_root(), home + "/Desktop/Zovra Studio");
  EXPECT_EQ(old_projects_folder(), home + "/Zovra Projects");
  EXPECT_EQ(studio_path("hello/main.zv"), home + "/Desktop/Zovra Studio/hello/main.zv");
  EXPECT_EQ(studio_path(""), home + "/Desktop/Zovra Studio/");
  // Not normalised: what the caller gives is what the path holds.
  EXPECT_EQ(studio_path("a/../b"), home + "/Desktop/Zovra Studio/a/../b");
}

}  // namespace
}  // namespace zv
