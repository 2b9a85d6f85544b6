// tests/studio/library_test.cpp — preparing the studio folder: moving the older projects folder
// in (also across file systems), the first project and new projects.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "runtime/state.h"
#include "studio/projects.h"
#include "tests/support/studio_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class Library : public test::StudioTest {
 protected:
  fs::path old() const { return home() / "Zovra Projects"; }

  // The older folder of the edge case: folders p1, p2 and .cache and a plain file a.txt.
  void make_old_folder() const {
    test::write_bytes(old() / "p1/main.zv", "old p1");
    test::write_bytes(old() / "p2/main.zv", "old p2");
    test::write_bytes(old() / "p2/notes/idea.md", "idea");
    test::write_bytes(old() / ".cache/x", "x");
    test::write_bytes(old() / "a.txt", "a");
  }

  // Direct entries only, hidden ones included, sorted because a directory is listed in no fixed
  // order. A folder that doesn't exist throws, so it can't pass for an empty one.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Makes the Desktop a link to a folder on another file system, when this machine has one.
  bool desktop_on_another_file_system() {
    struct stat home_info{}, shm_info{};
    if (::stat(home().c_str(), &home_info) != 0 || ::stat("/dev/shm", &shm_info) != 0) return false;
    // The same device number means the same file system, where a move would be a plain rename and
    // the copying would go untested.
    if (home_info.st_dev == shm_info.st_dev) return false;
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string; afterwards it
    // holds the real path.
    std::string pattern = "/dev/shm/zovra-desktop-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    other_ = pattern;
    fs::create_symlink(other_, home() / "Desktop");
    return true;
  }

  // The folder lies outside the home, which holds only a link to it, so it is removed here by its
  // own path.
  void TearDown() override {
    if (!other_.empty()) fs::remove_all(other_);
    test::StudioTest::TearDown();
  }

 private:
  // Stays empty unless desktop_on_another_file_system() made a folder, which tells TearDown
  // whether there is one to remove.
  fs::path other_;
};

TEST_F(Library, FirstProgramTemplateIs280Bytes) {
  EXPECT_EQ(kFirstProgram.size(), 280u);
  EXPECT_EQ(kFirstProgram.back(), '\n');
}

TEST_F(Library, OldFolderBecomesTheRootWhenThereIsNone) {
  make_old_folder();
  prepare_library();
  // With no root yet the old folder is taken over whole, so the hidden folder and the plain file
  // come along; the next test shows that an existing root gets neither.
  EXPECT_EQ(names(root()), (std::vector<std::string>{".cache", "a.txt", "p1", "p2"}));
  EXPECT_EQ(disk("p2/notes/idea.md"), "idea");
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_EQ(state_get("tabs"), "");  // projects were there: no "hello"
}

TEST_F(Library, OnlyNewProjectFoldersMoveIntoAnExistingRoot) {
  make_old_folder();
  put("p1/main.zv", "root p1");
  prepare_library();
  // Only p2 moves: p1 is already taken in the root, .cache is hidden and a.txt is not a folder.
  // What stays behind is left as it was.
  EXPECT_EQ(names(root()), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(disk("p1/main.zv"), "root p1");
  EXPECT_EQ(disk("p2/notes/idea.md"), "idea");
  EXPECT_EQ(names(old()), (std::vector<std::string>{".cache", "a.txt", "p1"}));

  prepare_library();  // again at the next start: nothing more moves, nothing breaks
  EXPECT_EQ(names(old()), (std::vector<std::string>{".cache", "a.txt", "p1"}));
}

// A rename can't cross file systems, so the contents have to be copied and then removed from the
// old folder. No ".zovr-migrate" folder may be left on the Desktop afterwards.
TEST_F(Library, MigrationCopiesAcrossFileSystems) {
  if (!desktop_on_another_file_system()) GTEST_SKIP() << "no second file system here";
  make_old_folder();
  prepare_library();
  EXPECT_EQ(names(root()), (std::vector<std::string>{".cache", "a.txt", "p1", "p2"}));
  EXPECT_EQ(disk("p2/notes/idea.md"), "idea");
  EXPECT_TRUE(names(old()).empty());  // a direct entry of home is emptied, not deleted
  EXPECT_FALSE(fs::exists(home() / "Desktop/.Zovra Studio.zovr-migrate"));

  // Now the root exists, so the second run goes project by project: p3 is new and crosses over,
  // while the new p1 stays behind because the root has one from the first run.
  test::write_bytes(old() / "p3/main.zv", "old p3");
  test::write_bytes(old() / "p1/main.zv", "second p1");
  prepare_library();
  EXPECT_EQ(disk("p3/main.zv"), "old p3");
  EXPECT_EQ(disk("p1/main.zv"), "old p1");
  EXPECT_EQ(names(old()), (std::vector<std::string>{"p1"}));
  EXPECT_EQ(names(root()), (std::vector<std::string>{".cache", "a.txt", "p1", "p2", "p3"}));
}

TEST_F(Library, EmptyRootGetsHello) {
  // Neither a hidden folder nor a plain file counts as a project, so this root is still treated as
  // empty and gets "hello", opened in the editor.
  put(".zovr/settings.txt", "theme=Dark\n");
  put("stray.txt", "not a project");
  prepare_library();
  EXPECT_EQ(disk("hello/main.zv"), kFirstProgram);
  EXPECT_EQ(state_get("open:hello"), "1");
  EXPECT_EQ(state_get("file"), "hello/main.zv");
  EXPECT_EQ(state_get("buf:hello/main.zv"), kFirstProgram);
}

TEST_F(Library, NoRootAndNoOldFolderGivesRootWithHello) {
  prepare_library();
  EXPECT_EQ(names(root()), (std::vector<std::string>{"hello"}));
}

TEST_F(Library, RootWithAProjectGetsNothing) {
  put("x/main.zv", "x");
  prepare_library();
  EXPECT_EQ(names(root()), (std::vector<std::string>{"x"}));
  EXPECT_EQ(state_get("tabs"), "");
}

TEST_F(Library, NewProjectOpensItsMainFile) {
  put("other/main.zv", "");
  // Starts out empty, so the "1" checked below can only come from new_project().
  state_set("open:demo", "");
  new_project("demo");
  EXPECT_EQ(disk("demo/main.zv"), kFirstProgram);
  EXPECT_EQ(state_get("open:demo"), "1");
  EXPECT_EQ(state_get("file"), "demo/main.zv");
  EXPECT_EQ(state_get("proj"), "demo");
  EXPECT_EQ(state_get("selected"), "demo/main.zv");
  EXPECT_EQ(state_get("view"), "editor");
  EXPECT_EQ(open_tabs().back(), "demo/main.zv");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Project demo created"});
}

TEST_F(Library, NewProjectRefusesEmptyUsedAndHiddenNames) {
  put("hello/main.zv", "mine");
  put("file-named", "a plain file");
  put(".zovr/settings.txt", "");
  // Names are trimmed before they are checked: " hello " meets the existing project and " .hidden"
  // starts with a dot. A plain file of the same name blocks a project as well.
  const char* refused[] = {"   ", "", "hello", " hello ", "file-named", ".zovr", ".claude",
                           " .hidden", "."};
  for (const char* name : refused) new_project(name);
  EXPECT_EQ(names(root()), (std::vector<std::string>{".zovr", "file-named", "hello"}));
  EXPECT_EQ(disk("hello/main.zv"), "mine");
  EXPECT_EQ(state_get("tabs"), "");
  EXPECT_TRUE(toasts().empty());  // refused without a word, as an empty name is
}

TEST_F(Library, NewProjectCleansTheName) {
  put("x/main.zv", "");
  new_project("  a/b  ");
  EXPECT_EQ(disk("a-b/main.zv"), kFirstProgram);
  // The cleaning comes before the check for a leading dot, so ".." is accepted as "-", whereas the
  // single "." in the test above is refused.
  new_project("..");  // becomes "-", an ordinary name
  EXPECT_TRUE(fs::exists(root() / "-/main.zv"));
}

// A name the system can't take is a notice, not the end of the Studio.
TEST_F(Library, NewProjectWithAnImpossibleNameDoesNothing) {
  put("x/main.zv", "");
  // Common file systems take at most 255 bytes in a name, so making the folder fails; no entry,
  // tab or half-made project may remain.
  new_project(std::string(300, 'n'));
  EXPECT_EQ(names(root()), (std::vector<std::string>{"x"}));
  EXPECT_EQ(state_get("tabs"), "");
  std::vector<std::string> shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  // rfind from position 0 matches only at the start, so this checks the beginning of the notice
  // and leaves the rest of its text open.
  EXPECT_EQ(shown[0].rfind("Couldn't create the project: make_dir ", 0), 0u) << shown[0];
}

}  // namespace
}  // namespace zv
