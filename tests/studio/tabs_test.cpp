// tests/studio/tabs_test.cpp — editor tabs and their buffers against files in a temporary HOME.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "runtime/background_writes.h"

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "tests/support/eventually.h"
#include "tests/support/studio_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::keys_seen;
using test::kWaitLimit;
using test::ticking;

class Tabs : public test::StudioTest {
 protected:
  static std::string buf(const std::string& p) { return state_get("buf:" + p).str(); }
  static void type(const std::string& p, const std::string& text) { state_set("buf:" + p, text); }
  // Saving all as a frame does, and the writes it started having ended.
  static void save_all_and_wait() {
    save_all_tabs();
    wait_for_saves("");
  }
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
  save_all_and_wait();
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
  save_all_and_wait();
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
  save_all_and_wait();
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

  save_all_and_wait();  // ...and the next save overwrites what the other program wrote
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
  save_all_and_wait();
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
  for (int frame = 0; frame < 3; ++frame) save_all_and_wait();
  EXPECT_TRUE(is_dirty("gone/main.zv"));
  std::vector<std::string> shown = toasts();  // once, not once a frame
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Couldn't save gone/main.zv: ", 0), 0u) << shown[0];
  EXPECT_EQ(state_get("save.failed:gone/main.zv"), "1");
  close_tab("gone/main.zv");
  EXPECT_EQ(state_get("tabs"), "gone/main.zv\n");
  EXPECT_EQ(buf("gone/main.zv"), "v2");

  std::filesystem::create_directories(root() / "gone");
  save_all_and_wait();
  EXPECT_FALSE(is_dirty("gone/main.zv"));
  EXPECT_EQ(disk("gone/main.zv"), "v2");
  EXPECT_EQ(state_get("save.failed:gone/main.zv"), "");
}

// A disk that takes as long as the test wants: each write waits for a permit.
class SlowDisk {
 public:
  SlowDisk() {
    set_write_delay([this](std::string_view) {
      std::unique_lock guard(lock_);
      ++started_;
      changed_.notify_all();
      changed_.wait(guard, [this] { return permits_ > 0; });
      --permits_;
    });
  }
  // Every write started under it ends first: a writer thread holds a copy of the delay, which
  // points at this object.
  ~SlowDisk() {
    let_through(1000);
    wait_for_saves("");
    set_write_delay({});
  }
  void let_through(int writes) {
    std::lock_guard guard(lock_);
    permits_ += writes;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard guard(lock_);
    return started_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int permits_ = 0;
  int started_ = 0;
};

// Frames go on while the disk is slow; the text typed last is what ends up on it, and only
// the text a write carried counts as saved.
TEST_F(Tabs, ASlowDiskNeverHoldsUpAFrameNorWritesOldOverNew) {
  put("p/a.zv", "v0");
  open_tab("p/a.zv");
  SlowDisk slow;
  type("p/a.zv", "v1");
  save_all_tabs();  // returns although the write can't go on
  ASSERT_TRUE(eventually([&] { return slow.started() == 1; }, kWaitLimit, "the first write to start"));
  for (const char* text : {"v2", "v3"}) {
    type("p/a.zv", text);
    save_all_tabs();
  }
  EXPECT_EQ(slow.started(), 1);  // one write of a file at a time
  EXPECT_EQ(disk("p/a.zv"), "v0");
  EXPECT_TRUE(is_dirty("p/a.zv"));

  slow.let_through(1);
  // The file is in place a moment before the writer says it has ended: a save meanwhile still
  // sees it running, so ask until one takes v1 in and starts the latest text, never v2.
  ASSERT_TRUE(eventually(
      [&] {
        save_all_tabs();
        return state_get("saved:p/a.zv") == "v1";
      },
      kWaitLimit, "a save to take v1 in", keys_seen({"saved:p/a.zv"})));
  ASSERT_TRUE(eventually([&] { return slow.started() == 2; }, kWaitLimit, "the second write to start"));
  slow.let_through(1);
  wait_for_saves("p");
  EXPECT_EQ(disk("p/a.zv"), "v3");
  EXPECT_FALSE(is_dirty("p/a.zv"));
  EXPECT_EQ(slow.started(), 2);
  EXPECT_TRUE(toasts().empty());
}

// Keys typed as the editor types them, spliced into the shared text while writes of earlier
// texts run: every write holds one whole text the buffer had, and the last holds the last one.
TEST_F(Tabs, CoalescedSavesOfSplicedKeysKeepEveryByte) {
  std::string text;
  for (int line = 0; line < 4000; ++line) text += "    let value_" + std::to_string(line) + " = 1\n";
  put("p/a.zv", text);
  open_tab("p/a.zv");
  set_write_delay([](std::string_view) { std::this_thread::sleep_for(std::chrono::milliseconds(3)); });  // a slow disk
  std::shared_ptr<const std::string> held = state_share("buf:p/a.zv");
  const std::hash<std::string_view> hash;
  std::set<size_t> versions{hash(text)};
  int writes_seen = 0, torn = 0;
  std::string last_on_disk = text;
  // 300 keys at least, and more while too few writes landed among them: a fast build types
  // them all within a few writes.
  for (int key = 0; key < 300 || (writes_seen <= 10 && key < 20000); ++key) {
    // Inserts and deletes spread over the text, as typing and backspacing move about.
    const size_t at = (size_t(key) * 7919) % held->size();
    if (key % 5 == 4) {
      state_splice("buf:p/a.zv", held, at, 1, "");
    } else {
      state_splice("buf:p/a.zv", held, at, 0, std::string(1, char('a' + key % 26)));
    }
    versions.insert(hash(*held));
    save_all_tabs();
    if (const std::string now = try_read_file(studio_path("p/a.zv").view()).text.str(); now != last_on_disk) {
      ++writes_seen;
      torn += versions.count(hash(now)) == 0;
      last_on_disk = now;
    }
  }
  wait_for_saves("");
  set_write_delay({});
  EXPECT_GT(writes_seen, 10);
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(disk("p/a.zv") == *held);  // megabytes: not printed
  EXPECT_FALSE(is_dirty("p/a.zv"));
}

// Automatic saving writes a file again only after a pause as long as its last write took (a
// quarter second at most); explicit saves never wait, so what is sent or copied next is on disk.
TEST_F(Tabs, AutomaticSavesWaitAfterASlowWriteExplicitOnesNever) {
  constexpr auto kSlowWrite = std::chrono::milliseconds(600);
  put("p/a.zv", "v0");
  open_tab("p/a.zv");
  SlowDisk slow;
  type("p/a.zv", "v1");
  autosave_tabs();  // the first write of the file starts at once
  ASSERT_TRUE(eventually([&] { return slow.started() == 1; }, kWaitLimit, "the first write to start"));
  std::this_thread::sleep_for(kSlowWrite);  // the disk is this slow for the write
  slow.let_through(1);
  wait_for_saves("p");
  ASSERT_EQ(disk("p/a.zv"), "v1");

  type("p/a.zv", "v2");
  autosave_tabs();
  EXPECT_EQ(slow.started(), 1);  // the disk just took 600 ms for this file: a quarter second's pause
  EXPECT_TRUE(is_dirty("p/a.zv"));
  save_all_tabs();  // as Cmd+S, or a caller that sends the project next
  EXPECT_TRUE(eventually([&] { return slow.started() == 2; }, kWaitLimit, "the second write to start"));
  slow.let_through(1);
  wait_for_saves("p");
  EXPECT_EQ(disk("p/a.zv"), "v2");

  type("p/a.zv", "v3");
  EXPECT_TRUE(eventually(
      [&] {
        autosave_tabs();
        return slow.started() == 3;
      },
      kWaitLimit, "the automatic save after the pause"));
  slow.let_through(1);
  wait_for_saves("p");
  EXPECT_EQ(disk("p/a.zv"), "v3");
  EXPECT_FALSE(is_dirty("p/a.zv"));
}

// After a write of a large text, the next automatic save waits while keys keep coming (each
// edit seen puts it off), and starts once the typing pauses.
TEST_F(Tabs, AfterALargeWriteAutomaticSavesWaitForAPauseInTheTyping) {
  const std::string large(size_t{16} << 20, 'x');
  const auto on_disk = [] { return try_read_file(studio_path("p/a.zv").view()).text.str(); };
  put("p/a.zv", "v0");
  open_tab("p/a.zv");
  SlowDisk slow;
  type("p/a.zv", large + "v1");
  autosave_tabs();
  slow.let_through(1);
  wait_for_saves("p");
  ASSERT_EQ(slow.started(), 1);

  type("p/a.zv", large + "v2");
  autosave_tabs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the usual pause
  type("p/a.zv", large + "v3");  // the typing goes on
  autosave_tabs();
  slow.let_through(1);  // a write started now would end before the wait below returns
  wait_for_saves("p");
  EXPECT_TRUE(on_disk() == large + "v1");  // megabytes: not printed
  const auto paused_typing_saves = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // each save's look compares megabytes
    autosave_tabs();
  };
  EXPECT_TRUE(eventually(ticking(paused_typing_saves, [&] { return slow.started() == 2; }), kWaitLimit,
                         "the save once the typing paused"));
  wait_for_saves("p");
  EXPECT_TRUE(on_disk() == large + "v3");
  EXPECT_FALSE(is_dirty("p/a.zv"));
}

// Undoing back to the saved text while a write of the edit runs: the file the write leaves is
// the Studio's own, not a change from outside, and the undone text is written after it.
TEST_F(Tabs, ReloadNeverTakesTheStudiosOwnWriteForAnOutsideChange) {
  put("p/a.zv", "c0");
  open_tab("p/a.zv");
  SlowDisk slow;
  type("p/a.zv", "c1");
  save_all_tabs();
  type("p/a.zv", "c0");  // undone: clean again while c1 is being written
  EXPECT_FALSE(is_dirty("p/a.zv"));
  slow.let_through(1);
  ASSERT_TRUE(eventually([&] { return disk("p/a.zv") == "c1"; }, kWaitLimit, "c1 on disk"));
  reload_changed_tabs();
  EXPECT_EQ(buf("p/a.zv"), "c0");

  slow.let_through(1);
  save_all_and_wait();  // c1 counts as saved, so the tab is dirty and c0 goes to disk
  EXPECT_EQ(disk("p/a.zv"), "c0");
  EXPECT_FALSE(is_dirty("p/a.zv"));
  reload_changed_tabs();
  EXPECT_EQ(buf("p/a.zv"), "c0");
}

// The facts of the Studio's own write are trusted at once, so its file isn't read back every
// second; yet whatever another program does after it is seen at the next check, also within the
// same second and at the same size, and never lands in a tab with edits.
TEST_F(Tabs, AfterItsOwnSaveTheStudioStillSeesEveryOutsideWrite) {
  const fs::path file = root() / "p/a.zv";
  struct Case {
    const char* what;
    std::function<void()> outside;
    std::string seen;
  } cases[] = {
      {"written in place, same size", [&] { put("p/a.zv", "other"); }, "other"},
      {"replaced by rename, same size and time",
       [&] {
         const fs::path beside = root() / "p/.beside";
         put("p/.beside", "thing");
         fs::last_write_time(beside, fs::last_write_time(file));
         fs::rename(beside, file);
       },
       "thing"},
      {"made longer", [&] { put("p/a.zv", "mine, and more"); }, "mine, and more"},
  };
  put("p/a.zv", "start");
  open_tab("p/a.zv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    type("p/a.zv", "mine!");
    save_all_and_wait();
    ASSERT_EQ(disk("p/a.zv"), "mine!");
    reload_changed_tabs();  // the Studio's own write: nothing to take in
    EXPECT_EQ(buf("p/a.zv"), "mine!");
    // A clock tick of the file system later, as any other program's write comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.outside();
    reload_changed_tabs();
    EXPECT_EQ(buf("p/a.zv"), c.seen);
    EXPECT_FALSE(is_dirty("p/a.zv"));
  }

  type("p/a.zv", "edited");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a clock tick of the file system
  put("p/a.zv", "theirs");
  reload_changed_tabs();
  EXPECT_EQ(buf("p/a.zv"), "edited");  // a tab with edits keeps them
  save_all_and_wait();
  EXPECT_EQ(disk("p/a.zv"), "edited");
}

// Closing, and the callers that read or move the files next, wait for the writes they need.
TEST_F(Tabs, ClosingAndWaitingFinishTheWritesStillRunning) {
  put("p/a.zv", "a0");
  put("q/b.zv", "b0");
  open_tab("p/a.zv");
  open_tab("q/b.zv");
  {
    SlowDisk slow;
    type("p/a.zv", "a1");
    type("q/b.zv", "b1");
    save_all_tabs();
    type("p/a.zv", "a2");
    save_tab("p/a.zv");  // asked for while a1 is written: a2 follows it
    slow.let_through(3);
    wait_for_saves("p");
    EXPECT_EQ(disk("p/a.zv"), "a2");
    EXPECT_FALSE(is_dirty("p/a.zv"));
  }
  {
    SlowDisk slow;
    type("q/b.zv", "b2");
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a disk slow for the close to wait on
      slow.let_through(2);
    });
    close_tab("q/b.zv");
    late.join();
    EXPECT_EQ(disk("q/b.zv"), "b2");
    EXPECT_EQ(state_get("tabs"), "p/a.zv\n");
  }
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
  save_all_and_wait();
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

// With automatic saving off, edits wait in the Studio; a save then must not write over what
// another program added to the file meanwhile, but ask, and do what the answer says.
TEST_F(Tabs, AManualSaveAsksBeforeWritingOverAnOutsideChange) {
  const struct {
    ConflictAnswer answer;
    std::string file, copy, tab;  // the file, "main copy.zv" ("" none) and the tab afterwards
  } cases[] = {
      {ConflictAnswer::Overwrite, "mine\n", "", "mine\n"},
      {ConflictAnswer::Reload, "v1\ntheirs\n", "", "v1\ntheirs\n"},
      {ConflictAnswer::KeepBoth, "v1\ntheirs\n", "mine\n", "v1\ntheirs\n"},
  };
  for (const auto& c : cases) {
    forget_state();
    state_set("set.loaded", "1");
    state_set("set:autosave", "off");
    fs::remove_all(root() / "p");
    put("p/main.zv", "v1\n");
    open_tab("p/main.zv");
    type("p/main.zv", "mine\n");
    put("p/main.zv", "v1\ntheirs\n");  // another program appends a line

    EXPECT_FALSE(save_and_refresh());
    EXPECT_EQ(disk("p/main.zv"), "v1\ntheirs\n");
    EXPECT_EQ(save_conflict(), "p/main.zv");
    EXPECT_TRUE(is_dirty("p/main.zv"));
    save_all_and_wait();  // asked once, and nothing written until answered
    EXPECT_EQ(disk("p/main.zv"), "v1\ntheirs\n");

    answer_save_conflict("p/main.zv", c.answer);
    wait_for_saves("");
    finish_saves();
    EXPECT_EQ(save_conflict(), "");
    EXPECT_EQ(disk("p/main.zv"), c.file) << int(c.answer);
    EXPECT_EQ(buf("p/main.zv"), c.tab) << int(c.answer);
    EXPECT_FALSE(is_dirty("p/main.zv")) << int(c.answer);
    EXPECT_EQ(fs::exists(root() / "p/main copy.zv"), !c.copy.empty()) << int(c.answer);
    if (!c.copy.empty()) {
      EXPECT_EQ(disk("p/main copy.zv"), c.copy);
      EXPECT_EQ(state_get("file"), "p/main copy.zv");  // the edits' copy is open
    }
    EXPECT_TRUE(save_and_refresh()) << int(c.answer);
  }

  // A file that another program made binary is never taken in as an empty tab.
  forget_state();
  state_set("set.loaded", "1");
  state_set("set:autosave", "off");
  put("p/main.zv", "v1\n");
  open_tab("p/main.zv");
  type("p/main.zv", "mine\n");
  put("p/main.zv", std::string("\0\1", 2));
  EXPECT_FALSE(save_and_refresh());
  toasts();
  answer_save_conflict("p/main.zv", ConflictAnswer::Reload);
  EXPECT_EQ(buf("p/main.zv"), "mine\n");
  EXPECT_EQ(save_conflict(), "p/main.zv");  // still asked
  EXPECT_EQ(toasts().size(), 1u);

  // Unchanged on disk, or changed with automatic saving on: written without a question.
  forget_state();
  put("p/a.zv", "a");
  open_tab("p/a.zv");
  type("p/a.zv", "a2");
  put("p/a.zv", "outside");
  EXPECT_TRUE(save_and_refresh());
  EXPECT_EQ(disk("p/a.zv"), "a2");
  state_set("set.loaded", "1");
  state_set("set:autosave", "off");
  type("p/a.zv", "a3");
  EXPECT_TRUE(save_and_refresh());
  EXPECT_EQ(disk("p/a.zv"), "a3");
}

// A save that failed is never told as saved: the explicit save answers false and says why.
TEST_F(Tabs, AnExplicitSaveThatFailsSaysSoEveryTime) {
  put("gone/main.zv", "v1");
  open_tab("gone/main.zv");
  type("gone/main.zv", "v2");
  fs::remove_all(root() / "gone");
  for (int press = 0; press < 2; ++press) {
    EXPECT_FALSE(save_and_refresh());
    const std::vector<std::string> shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Couldn't save gone/main.zv: ", 0), 0u) << shown[0];
  }
}

}  // namespace
}  // namespace zv
