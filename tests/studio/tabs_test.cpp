// tests/studio/tabs_test.cpp — editor tabs and their buffers against files in a temporary HOME.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "studio_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class Tabs : public testing::StudioTest {
 protected:
  static std::string buf(const std::string& p) { return state_get("buf:" + p).str(); }
  static void type(const std::string& p, const std::string& text) { state_set("buf:" + p, text); }
};

TEST_F(Tabs, OpeningReadsOnceAndMakesTheTabCurrent) {
  put("hello/a.zv", "one\r\n");
  open_tab("hello/a.zv");
  EXPECT_EQ(buf("hello/a.zv"), "one\r\n");  // bytes as they are, no line-ending change
  EXPECT_FALSE(is_dirty("hello/a.zv"));
  EXPECT_EQ(state_get("file"), "hello/a.zv");
  EXPECT_EQ(state_get("proj"), "hello");
  EXPECT_EQ(state_get("selected"), "hello/a.zv");
  EXPECT_EQ(state_get("view"), "editor");

  type("hello/a.zv", "edited");
  put("hello/a.zv", "changed outside");
  state_set("view", "settings");
  open_tab("hello/a.zv");
  EXPECT_EQ(state_get("tabs"), "hello/a.zv\n");
  EXPECT_EQ(buf("hello/a.zv"), "edited");  // not reread, the edit survives
  EXPECT_EQ(state_get("view"), "editor");
}

TEST_F(Tabs, MissingFileOpensEmptyAndSavingCreatesIt) {
  put("hello/main.zv", "x");
  open_tab("hello/new.zv");
  EXPECT_EQ(buf("hello/new.zv"), "");
  EXPECT_FALSE(is_dirty("hello/new.zv"));
  type("hello/new.zv", "fn main():\n");
  EXPECT_TRUE(is_dirty("hello/new.zv"));
  save_all_tabs();
  EXPECT_EQ(disk("hello/new.zv"), "fn main():\n");
  EXPECT_FALSE(is_dirty("hello/new.zv"));
}

// An empty file reads as the empty text just like one that can't be read; it must still open.
TEST_F(Tabs, EmptyFileOpensAsAnEmptyTab) {
  put("p/empty.zv", "");
  open_tab("p/empty.zv");
  EXPECT_EQ(state_get("loaded:p/empty.zv"), "1");
  EXPECT_EQ(state_get("file"), "p/empty.zv");
  type("p/empty.zv", "now with text");
  save_all_tabs();
  EXPECT_EQ(disk("p/empty.zv"), "now with text");
  EXPECT_TRUE(toasts().empty());
}

TEST_F(Tabs, SaveAllWritesOnlyDirtyTabs) {
  put("p/a.zv", "a");
  put("p/b.zv", "b");
  open_tab("p/a.zv");
  open_tab("p/b.zv");
  type("p/b.zv", "b2");
  put("p/a.zv", "a changed outside");  // a is clean: saving all must not write it back
  save_all_tabs();
  EXPECT_EQ(disk("p/a.zv"), "a changed outside");
  EXPECT_EQ(disk("p/b.zv"), "b2");
}

TEST_F(Tabs, SaveTabWritesOnlyLoadedTabs) {
  put("p/a.zv", "disk");
  state_set("buf:p/a.zv", "never opened");
  save_tab("p/a.zv");
  EXPECT_EQ(disk("p/a.zv"), "disk");

  open_tab("p/a.zv");
  type("p/a.zv", "typed");
  close_tab("p/a.zv");  // saves, then forgets that it was loaded
  state_set("buf:p/a.zv", "after close");
  save_tab("p/a.zv");
  EXPECT_EQ(disk("p/a.zv"), "typed");
  save_tab("");
}

TEST_F(Tabs, ClosingPicksTheLastTabLeft) {
  struct Case {
    const char* current;
    const char* closed;
    const char* then_current;
    const char* then_tabs;
  };
  const Case cases[] = {
      {"p/c", "p/b", "p/c", "p/a\np/c\n"},  // closing another tab keeps the current one
      {"p/c", "p/c", "p/b", "p/a\np/b\n"},  // the last tab left, not a neighbour
      {"p/a", "p/a", "p/c", "p/b\np/c\n"},
      {"p/b", "p/x", "p/b", "p/a\np/b\np/c\n"},  // no such tab: nothing changes
  };
  for (const Case& c : cases) {
    forget_state();
    for (const char* p : {"p/a", "p/b", "p/c"}) open_tab(p);
    state_set("file", c.current);
    close_tab(c.closed);
    EXPECT_EQ(state_get("file"), c.then_current) << c.closed;
    EXPECT_EQ(state_get("tabs"), c.then_tabs) << c.closed;
    EXPECT_EQ(state_get(std::string("loaded:") + c.closed), "") << c.closed;
  }

  forget_state();
  open_tab("p/only");
  close_tab("p/only");
  EXPECT_EQ(state_get("file"), "");
  EXPECT_EQ(state_get("tabs"), "");
  EXPECT_EQ(state_get("proj"), "p");  // the project and selection stay as they were
}

TEST_F(Tabs, ClosingADirtyTabSavesItFirst) {
  put("p/a.zv", "old");
  open_tab("p/a.zv");
  type("p/a.zv", "new");
  close_tab("p/a.zv");
  EXPECT_EQ(disk("p/a.zv"), "new");
  EXPECT_EQ(state_get("tabs"), "");
}

TEST_F(Tabs, ReloadTakesInOutsideChangesOfCleanTabsOnly) {
  put("p/clean.zv", "clean");
  put("p/dirty.zv", "dirty");
  put("p/gone.zv", "gone");
  for (const char* p : {"p/clean.zv", "p/dirty.zv", "p/gone.zv"}) open_tab(p);
  type("p/dirty.zv", "my edit");
  put("p/clean.zv", "clean, changed outside");
  put("p/dirty.zv", "dirty, changed outside");
  std::filesystem::remove(root() / "p/gone.zv");

  reload_changed_tabs();
  EXPECT_EQ(buf("p/clean.zv"), "clean, changed outside");
  EXPECT_FALSE(is_dirty("p/clean.zv"));
  EXPECT_EQ(buf("p/dirty.zv"), "my edit");  // unsaved edits win over the disk
  EXPECT_EQ(buf("p/gone.zv"), "gone");      // a deleted file leaves its tab alone
  EXPECT_FALSE(std::filesystem::exists(root() / "p/gone.zv"));

  save_all_tabs();  // ...and the next save overwrites what the other program wrote
  EXPECT_EQ(disk("p/dirty.zv"), "my edit");
}

// The once-a-second check skips files whose size and time are as last read; a fresh time is never
// trusted, since two writes in one clock tick of the file system would share it.
TEST_F(Tabs, ReloadSeesEveryChangeOfAnUnchangedLookingFile) {
  const auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  put("p/a.zv", "aaaa");
  std::filesystem::last_write_time(root() / "p/a.zv", an_hour_ago);
  open_tab("p/a.zv");
  reload_changed_tabs();
  EXPECT_EQ(buf("p/a.zv"), "aaaa");

  put("p/a.zv", "bbbb");  // same size, written now
  reload_changed_tabs();
  EXPECT_EQ(buf("p/a.zv"), "bbbb");
  put("p/a.zv", "cccc");  // most likely in the same tick as the write before
  reload_changed_tabs();
  EXPECT_EQ(buf("p/a.zv"), "cccc");

  std::filesystem::last_write_time(root() / "p/a.zv", an_hour_ago);
  reload_changed_tabs();  // now remembered with its old time
  put("p/a.zv", "dd");    // the same old time, another size
  std::filesystem::last_write_time(root() / "p/a.zv", an_hour_ago);
  reload_changed_tabs();
  EXPECT_EQ(buf("p/a.zv"), "dd");
}

// A file that is there but isn't UTF-8 text must never get an empty buffer that a save would
// write over it.
TEST_F(Tabs, FileThatIsNotTextIsNeverSavedOver) {
  const std::string binary("\x89PNG\r\n\x1a\n\xff\xfe", 10);
  put("p/icon.png", binary);
  put("p/main.zv", "main");
  open_tab("p/main.zv");
  open_tab("p/icon.png");
  EXPECT_EQ(state_get("tabs"), "p/main.zv\n");
  EXPECT_EQ(state_get("file"), "p/main.zv");
  EXPECT_EQ(state_get("loaded:p/icon.png"), "");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Can't open p/icon.png — it can't be read as UTF-8 text"});
  save_all_tabs();
  EXPECT_EQ(disk("p/icon.png"), binary);

  std::filesystem::create_directories(root() / "p/sub");
  open_tab("p/sub");
  EXPECT_EQ(state_get("loaded:p/sub"), "");

  // A text file that turns into something else keeps the text the tab had.
  put("p/main.zv", binary);
  reload_changed_tabs();
  EXPECT_EQ(buf("p/main.zv"), "main");
  EXPECT_EQ(state_get("saved:p/main.zv"), "main");
}

// The project folder is deleted behind the Studio's back: saving fails quietly, the edits stay
// in the dirty tab, and closing it doesn't throw them away.
TEST_F(Tabs, SaveIntoAVanishedFolderKeepsTheTabDirty) {
  put("gone/main.zv", "v1");
  open_tab("gone/main.zv");
  type("gone/main.zv", "v2");
  std::filesystem::remove_all(root() / "gone");
  for (int frame = 0; frame < 3; ++frame) save_all_tabs();
  EXPECT_TRUE(is_dirty("gone/main.zv"));
  std::vector<std::string> shown = toasts();  // once, not once a frame
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Couldn't save gone/main.zv: ", 0), 0u) << shown[0];
  EXPECT_EQ(state_get("save.failed:gone/main.zv"), "1");
  close_tab("gone/main.zv");
  EXPECT_EQ(state_get("tabs"), "gone/main.zv\n");
  EXPECT_EQ(buf("gone/main.zv"), "v2");

  std::filesystem::create_directories(root() / "gone");
  save_all_tabs();
  EXPECT_FALSE(is_dirty("gone/main.zv"));
  EXPECT_EQ(disk("gone/main.zv"), "v2");
  EXPECT_EQ(state_get("save.failed:gone/main.zv"), "");
}

TEST_F(Tabs, OpenTabsSkipsEmptyLines) {
  state_set("tabs", "a/x\n\nb/y\nc/z");
  ListValue tabs = open_tabs();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0], "a/x");
  EXPECT_EQ(tabs[1], "b/y");
  EXPECT_EQ(tabs[2], "c/z");
}

// Files the editor can't take as text, and names no tab can hold: refused with a toast that
// says why, and no tab, so nothing is ever saved over them or under another name.
TEST_F(Tabs, FilesAndNamesNoTabCanHoldAreRefusedWithAReason) {
  put("hello/nul.zv", std::string(4096, '\0'));
  put("hello/big.zv", "");
  fs::resize_file(root() / "hello/big.zv", kTextFileLimit + 1);  // sparse: all NUL bytes
  put("hello/a\nb.zv", "line feed");
  put("hello/caf\xFF.zv", "latin-1");
  const struct {
    std::string p;
    const char* why;
  } cases[] = {
      {"hello/nul.zv", "can't be read as UTF-8 text"},
      {"hello/big.zv", "larger than 64 MiB"},
      {"hello/a\nb.zv", "control character"},
      {"hello/caf\xEF\xBF\xBD.zv", "isn't UTF-8"},  // as the explorer lists it
  };
  for (const auto& c : cases) {
    open_tab(c.p);
    const std::vector<std::string> shown = toasts();
    ASSERT_EQ(shown.size(), 1u) << c.p;
    EXPECT_NE(shown[0].find(c.why), std::string::npos) << shown[0];
    EXPECT_EQ(state_get("tabs"), "") << c.p;
    EXPECT_NE(state_get("loaded:" + c.p), "1") << c.p;
  }
  save_all_tabs();
  EXPECT_FALSE(fs::exists(root() / "hello/caf\xEF\xBF\xBD.zv"));
  EXPECT_EQ(disk("hello/caf\xFF.zv"), "latin-1");
  EXPECT_EQ(disk("hello/a\nb.zv"), "line feed");
  EXPECT_EQ(fs::file_size(root() / "hello/big.zv"), kTextFileLimit + 1);

  state_set("selected", "hello/a\nb");
  fs::create_directories(root() / "hello/a\nb");
  create_file_or_page("new");
  EXPECT_NE(toasts().at(0).find("control character"), std::string::npos);
  EXPECT_FALSE(fs::exists(root() / "hello/a\nb/new.zv"));
}

TEST_F(Tabs, OpeningRemovesTemporaryFilesOfKilledSaves) {
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  put("hello/main.zv", "text");
  const std::string stale = "hello/.main.zv.zovr-" + std::to_string(dead) + ".tmp";
  put(stale, "half a sa");
  open_tab("hello/main.zv");
  EXPECT_FALSE(fs::exists(root() / stale));
  EXPECT_EQ(buf("hello/main.zv"), "text");
}

}  // namespace
}  // namespace zv
