// tests/runtime/folder_watch_test.cpp — the folder watcher: every change a walk of the tree could
// see moves the generation, also in folders that appeared or moved in just before; looking at the
// tree doesn't; a watcher that lost events or can't watch the tree says so and starts over.

#include "runtime/folder_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/files.h"
#include "tests/runtime/os_test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using test::TempFolder;

constexpr double kRetryAtOnce = 0.0;  // seconds: a failed start is tried again at the next look

// A project folder with a file and a folder, and beside it a folder that isn't watched.
struct Tree {
  TempFolder tmp;
  std::string root = tmp / "proj";
  std::string outside = tmp / "outside";
  Tree() {
    fs::create_directories(root + "/sub");
    fs::create_directories(outside + "/dir");
    spit(root + "/a.zv", "fn main():\n");
    spit(root + "/sub/b.zv", "fn b():\n");
    spit(outside + "/c.zv", "fn c():\n");
    spit(outside + "/dir/d.zv", "fn d():\n");
  }
};

void append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

using Step = std::function<void(const Tree&)>;

TEST(FolderWatch, EveryChangeBelowMovesTheGenerationAndLookingDoesNot) {
  const struct {
    const char* name;
    std::vector<Step> steps;  // each made after the last read of the generation, and each must move it
  } cases[] = {
      {"new file, then edited", {[](const Tree& t) { spit(t.root + "/new.zv", "x"); },
                                 [](const Tree& t) { append(t.root + "/new.zv", "y"); }}},
      {"edit in place", {[](const Tree& t) { append(t.root + "/sub/b.zv", "    print(1)\n"); }}},
      {"saved whole (temporary file renamed over)",
       {[](const Tree& t) { ASSERT_TRUE(try_write_file(t.root + "/a.zv", "fn main():\n  print(2)\n").ok); }}},
      {"delete", {[](const Tree& t) { fs::remove(t.root + "/a.zv"); }}},
      {"rename within", {[](const Tree& t) { fs::rename(t.root + "/a.zv", t.root + "/sub/a.zv"); }}},
      {"rename in, then edited", {[](const Tree& t) { fs::rename(t.outside + "/c.zv", t.root + "/c.zv"); },
                                  [](const Tree& t) { append(t.root + "/c.zv", "z"); }}},
      {"rename out", {[](const Tree& t) { fs::rename(t.root + "/sub/b.zv", t.outside + "/b.zv"); }}},
      {"chmod", {[](const Tree& t) { fs::permissions(t.root + "/a.zv", fs::perms::owner_read); }}},
      {"new nested folder and a file in it at once, then another file there",
       {[](const Tree& t) {
          fs::create_directories(t.root + "/n/m");
          spit(t.root + "/n/m/f.zv", "f");
        },
        [](const Tree& t) { spit(t.root + "/n/m/g.zv", "g"); }}},
      {"folder with files moved in, then a file made in it",
       {[](const Tree& t) { fs::rename(t.outside + "/dir", t.root + "/dir"); },
        [](const Tree& t) { spit(t.root + "/dir/e.zv", "e"); }}},
      {"folder renamed, then a folder made in it and a file in that",
       {[](const Tree& t) { fs::rename(t.root + "/sub", t.root + "/moved"); },
        [](const Tree& t) { fs::create_directory(t.root + "/moved/deep"); },
        [](const Tree& t) { spit(t.root + "/moved/deep/f.zv", "f"); }}},
      {"folder moved out, its old place made again, then a file there",
       {[](const Tree& t) { fs::rename(t.root + "/sub", t.outside + "/sub"); },
        [](const Tree& t) { fs::create_directory(t.root + "/sub"); },
        [](const Tree& t) { spit(t.root + "/sub/new.zv", "n"); }}},
      {"link to a folder inside, then a change seen through it",
       {[](const Tree& t) { fs::create_directory_symlink("sub", t.root + "/link"); },
        [](const Tree& t) { append(t.root + "/link/b.zv", "more"); },
        [](const Tree& t) { fs::remove(t.root + "/link"); }}},
      {"link to a file outside, then the file edited, saved whole over, edited again",
       {[](const Tree& t) { fs::create_symlink(t.outside + "/c.zv", t.root + "/c.zv"); },
        [](const Tree& t) { append(t.outside + "/c.zv", "more"); },
        [](const Tree& t) { ASSERT_TRUE(try_write_file(t.outside + "/c.zv", "fn c():\n  print(3)\n").ok); },
        [](const Tree& t) { append(t.outside + "/c.zv", "again"); }}},
      {"hidden entry renamed to a shown name", {[](const Tree& t) {
         spit(t.root + "/.a.zv.tmp", "x");
         fs::rename(t.root + "/.a.zv.tmp", t.root + "/b.md");
       }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree;
    FolderWatch watch(tree.root);
    std::optional<uint64_t> last = watch.generation();
    ASSERT_TRUE(last.has_value());
    // Reading every file, listing and walking the tree change nothing.
    walk_tree(tree.root, [](const TreeEntry& entry) {
      if (entry.facts.kind == FileKind::file) (void)slurp(std::string(entry.path));
      return true;
    });
    EXPECT_EQ(watch.generation(), last);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i](tree);
      const std::optional<uint64_t> now = watch.generation();
      ASSERT_TRUE(now.has_value()) << "step " << i;
      EXPECT_NE(now, last) << "step " << i;
      EXPECT_EQ(watch.generation(), now) << "step " << i << ": nothing more changed";
      last = now;
    }
  }
}

// The walks never enter a link that leads out of the tree: nor does the watcher, so a link to "/"
// doesn't watch the whole machine (nor run past the folder limit, leaving the tree unknown).
TEST(FolderWatch, ChangesOutsideTheWalkLeaveTheGenerationAlone) {
  const Tree tree;
  fs::create_directories(tree.root + "/.zovr");
  fs::create_directory_symlink(tree.outside + "/dir", tree.root + "/.hidden-link");
  fs::create_directory_symlink(tree.outside + "/dir", tree.root + "/out");
  fs::create_directory_symlink("/", tree.root + "/root");
  FolderWatch watch(tree.root, 1000);
  const std::optional<uint64_t> first = watch.generation();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(try_write_file(tree.root + "/.zovr/sync.txt", "#seq\t1\n").ok);  // the book's own saves
  spit(tree.root + "/.env", "hidden");
  fs::create_directories(tree.root + "/.cache/deep");
  spit(tree.outside + "/c.zv", "beside the folder");
  append(tree.outside + "/dir/d.zv", "only through a hidden link and one out of the tree");
  fs::create_directory_symlink(tree.outside, tree.root + "/sub/out-too");
  const std::optional<uint64_t> linked = watch.generation();
  ASSERT_TRUE(linked.has_value());
  EXPECT_NE(linked, first) << "the link itself is a change";
  spit(tree.outside + "/dir/e.zv", "beyond a link made later");
  EXPECT_EQ(watch.generation(), linked);
}

// A full queue drops the events after it: here the folder made last. Unless the watcher starts
// over, a file later made in that folder would go unseen.
TEST(FolderWatch, LostEventsStartItOverWithANewGeneration) {
  const Tree tree;
  FolderWatch watch(tree.root);
  const std::optional<uint64_t> first = watch.generation();
  ASSERT_TRUE(first.has_value());
  const long queue = std::stol(slurp("/proc/sys/fs/inotify/max_queued_events"));
  // Alternating files: the kernel folds only an event equal to the one before it.
  for (long i = 0; i <= queue; ++i) ASSERT_EQ(::chmod((tree.root + (i % 2 ? "/a.zv" : "/sub/b.zv")).c_str(), 0600 | (i % 4 < 2 ? 0 : 044)), 0);
  fs::create_directory(tree.root + "/late");
  const std::optional<uint64_t> after = watch.generation();
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after, first);
  EXPECT_EQ(watch.generation(), after);
  spit(tree.root + "/late/f.zv", "f");
  EXPECT_NE(watch.generation(), after);
}

TEST(FolderWatch, ATreeItCantWatchIsUnknownUntilItCan) {
  const struct {
    const char* name;
    size_t folder_limit;
    Step before;  // makes the tree unwatchable
    Step after;   // makes it watchable again
  } cases[] = {
      {"more folders than it watches", 2,
       [](const Tree& t) { fs::create_directory(t.root + "/sub/third"); },
       [](const Tree& t) { fs::remove(t.root + "/sub/third"); }},
      {"the folder gone", FolderWatch::kFolderLimit,
       [](const Tree& t) { fs::remove_all(t.root); },
       [](const Tree& t) { fs::create_directory(t.root); }},
      {"the folder a file", FolderWatch::kFolderLimit,
       [](const Tree& t) {
         fs::remove_all(t.root);
         spit(t.root, "not a folder");
       },
       [](const Tree& t) {
         fs::remove(t.root);
         fs::create_directory(t.root);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree;
    FolderWatch watch(tree.root, c.folder_limit, kRetryAtOnce);
    const std::optional<uint64_t> first = watch.generation();
    ASSERT_TRUE(first.has_value());
    c.before(tree);
    EXPECT_EQ(watch.generation(), std::nullopt);
    EXPECT_EQ(watch.generation(), std::nullopt) << "asked again";
    c.after(tree);
    const std::optional<uint64_t> back = watch.generation();
    ASSERT_TRUE(back.has_value());
    EXPECT_NE(back, first);
    spit(tree.root + "/x.zv", "x");
    EXPECT_NE(watch.generation(), back);
  }
}

// A write through another name of a file, or through a memory mapping, queues no event in the
// tree: a generation vouches for a while only, and never while a file of the tree has another name.
TEST(FolderWatch, AFileWithAnotherNameIsUnknownAndNoGenerationLastsLong) {
  constexpr double kVouch = 0.3;
  auto past_vouch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  {
    const Tree tree;
    FolderWatch watch(tree.root, FolderWatch::kFolderLimit, kRetryAtOnce, kVouch);
    const std::optional<uint64_t> first = watch.generation();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(watch.generation(), first);
    past_vouch();
    const std::optional<uint64_t> later = watch.generation();
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(later, first) << "nothing changed that inotify saw, and still a new one after its time";
  }
  const struct {
    const char* name;
    const char* file;   // below the tree
    const char* other;  // the other name, made after the watcher started
    bool seen_at_once;  // made in a watched folder: its own event tells of it
  } cases[] = {
      {"a hard link outside the tree", "a.zv", "../outside/a-link.zv", false},
      {"a hard link in a hidden folder of the tree", "sub/b.zv", ".backup/b.zv", false},
      {"a hard link beside it", "a.zv", "sub/a-too.zv", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree;
    fs::create_directories(tree.root + "/.backup");
    FolderWatch watch(tree.root, FolderWatch::kFolderLimit, kRetryAtOnce, kVouch);
    const std::optional<uint64_t> first = watch.generation();
    ASSERT_TRUE(first.has_value());
    const std::string other = tree.root + "/" + c.other;
    fs::create_hard_link(tree.root + "/" + c.file, other);
    if (c.seen_at_once) {
      EXPECT_EQ(watch.generation(), std::nullopt);
    }
    past_vouch();
    EXPECT_EQ(watch.generation(), std::nullopt);
    append(other, "changed through the other name\n");
    EXPECT_EQ(watch.generation(), std::nullopt) << "asked again";
    fs::remove(other);
    past_vouch();
    const std::optional<uint64_t> back = watch.generation();
    ASSERT_TRUE(back.has_value());
    EXPECT_NE(back, first);
  }
  // A watcher that starts while a file has another name can't vouch from the start.
  const Tree tree;
  fs::create_hard_link(tree.root + "/a.zv", tree.outside + "/a-link.zv");
  FolderWatch watch(tree.root, FolderWatch::kFolderLimit, kRetryAtOnce);
  EXPECT_EQ(watch.generation(), std::nullopt);
}

// The folder's own watch hears of its move, but not of a folder above it replaced.
TEST(FolderWatch, AFolderReplacedIsWatchedAnew) {
  const struct {
    const char* name;
    const char* moved;  // below the temporary folder
  } cases[] = {{"the folder itself", "top/proj"}, {"a folder above it", "top"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string root = tmp / "top/proj";
    fs::create_directories(root);
    FolderWatch watch(root);
    const std::optional<uint64_t> first = watch.generation();
    ASSERT_TRUE(first.has_value());
    fs::rename(tmp / c.moved, tmp / "old");
    fs::create_directories(root);
    const std::optional<uint64_t> anew = watch.generation();
    ASSERT_TRUE(anew.has_value());
    EXPECT_NE(anew, first);
    spit(tmp / (std::string(c.moved) == "top" ? "old/proj/a.zv" : "old/a.zv"), "the old tree");
    EXPECT_EQ(watch.generation(), anew);
    spit(root + "/a.zv", "the new tree");
    EXPECT_NE(watch.generation(), anew);
  }
}

TEST(FolderWatch, TheProcessWatchesEachFolderOnceAndAFewAtATime) {
  TempFolder tmp;
  std::vector<std::string> folders;
  for (size_t i = 0; i <= kWatchedFolders; ++i) {
    folders.push_back(tmp / ("p" + std::to_string(i)));
    fs::create_directory(folders.back());
  }
  const std::optional<uint64_t> first = folder_generation(folders[0]);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(folder_generation(folders[0]), first) << "one watcher, asked twice";
  FolderWatch own(folders[0]);
  EXPECT_NE(own.generation(), first) << "generations are the process's";
  for (size_t i = 1; i < kWatchedFolders; ++i) EXPECT_TRUE(folder_generation(folders[i]).has_value()) << i;
  EXPECT_EQ(folder_generation(folders[kWatchedFolders]), std::nullopt) << "past the cap";
  spit(folders[0] + "/a.zv", "a");
  EXPECT_NE(folder_generation(folders[0]), first) << "the watchers still watch";
  fs::remove_all(folders[1]);
  EXPECT_TRUE(folder_generation(folders[kWatchedFolders]).has_value()) << "a gone folder's watcher made room";
}

}  // namespace
}  // namespace zv
