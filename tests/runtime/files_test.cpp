// tests/runtime/files_test.cpp — file and folder built-ins: atomic writes, reading, listing,
// base64 files, copy/move/make_dir, the delete guard and the environment's folders.

#include "runtime/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/runtime/os_test_support.h"

namespace zv {
namespace {

using test::ScopedEnv;
using test::slurp;
using test::spit;
using test::TempFolder;
namespace fs = std::filesystem;

// Runs the file and folder built-ins on a real temporary folder and checks what is left on disk.
// Tests set up files, links, pipes and modes with plain system calls, call one built-in, then look
// at the result through other calls. The forms starting with try_ return a result whose error text
// is compared, while the plain forms end the process with status 101 and so run in death tests.
// Resource limits are set in forked children, because they hold for the whole process. HOME, the
// working folder and the oversize hook are shared by the process too, so the tests that change
// them put them back.
mode_t mode_of(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Lists through list_dir, so hidden names are included and the order is by bytes. Comparing the
// whole list therefore also proves that no temporary file was left behind.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const StrValue& name : list_dir(folder)) names.push_back(name.str());
  return names;
}

// Death tests fork (gtest's default style): the child inherits this folder and ends without
// removing it, the parent removes it. Their suites run before any test starts a thread.
class Files : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so every test starts with its own folder.
  TempFolder tmp;
};
using FilesDeathTest = Files;

// -- write_file ---------------------------------------------------------------------------------

TEST_F(Files, WriteGoesThroughTheTemporaryFileAndKeepsTheMode) {
  const std::string target = tmp / "c.txt";
  spit(target, "old");
  ::chmod(target.c_str(), 0640);

  // Non-blocking, so that the read below returns at once when the write caused no events, instead
  // of hanging the test.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch is on the folder, since creating and renaming are events of the folder's entries. It
  // must be in place before the write, because inotify reports only what happens afterwards.
  ASSERT_GE(::inotify_add_watch(watch, tmp.path().c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  write_file(target, "new text");

  std::vector<std::string> events;
  // The bytes are read as inotify_event structures, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = ::read(watch, buffer, sizeof buffer);
  // Events vary in length: a fixed header, then event->len bytes of padded name, so each step adds
  // both. A failed read gives -1, the loop is skipped and the comparison below fails on an empty
  // list.
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    const char* kind = (event->mask & IN_CREATE) ? "create " : (event->mask & IN_MOVED_FROM) ? "from " : "to ";
    events.push_back(kind + std::string(event->name));
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ::close(watch);

  // With process id 4321 the name is ".c.txt.zovr-4321.tmp". The write runs in this same process,
  // so the id is the test's own.
  const std::string temporary = ".c.txt.zovr-" + std::to_string(::getpid()) + ".tmp";
  // Create, move from, move to, in this order, shows that the text was put in a second file which
  // was then renamed over the target. Opening the existing target for writing would cause none of
  // these events.
  EXPECT_EQ(events, (std::vector<std::string>{"create " + temporary, "from " + temporary, "to c.txt"}));
  EXPECT_EQ(slurp(target), "new text");
  // The rename puts a different file at the target's name, so the old mode survives only because
  // it was carried over to the temporary file.
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"c.txt"}));
}

TEST_F(Files, WriteFallsBackToTheTargetWhenNoTemporaryFileCanBeMade) {
  const std::string target = tmp / "notes.md";
  spit(target, "old");
  // Something that is not a file sits at the temporary name, so it cannot be created.
  const std::string temporary = tmp / (".notes.md.zovr-" + std::to_string(::getpid()) + ".tmp");
  // A folder can't be opened for writing, which rules out the usual temporary name. The test looks
  // only at the text that arrives; that a link at the target is still replaced in this situation
  // is checked by LongAndTakenTemporaryNamesStillWriteAtomically.
  ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
  write_file(target, "written directly");
  EXPECT_EQ(slurp(target), "written directly");
}

TEST_F(Files, AFailedTemporaryWriteLeavesTheTargetIntact) {
  const std::string target = tmp / "keep.txt";
  spit(target, "precious");
  // In a child process, a file-size limit makes the temporary write fail half-way (EFBIG).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Of the 5000 bytes only the first 100 fit. SIGXFSZ has to be ignored first, since its default
    // action would kill the child before the write could return EFBIG. The hard limit is lowered
    // as well, which an ordinary process can't undo, hence the child.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const FileResult result = try_write_file(target, std::string(5000, 'x'));
    // The message must name the target the caller asked for, not the temporary file that actually
    // failed. The child reports its verdict through the exit status, and _exit skips the
    // destructors, so the folder stays for the parent to inspect.
    const bool named = result.error == "can't write file " + target + ": File too large (os error 27)";
    ::_exit(!result.ok && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(target), "precious");
  // The half-written temporary file has to be gone as well.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"keep.txt"}));
}

// Large texts have the temporary file's blocks reserved before the bytes go in: the file must
// still end up with exactly the text, growing or shrinking, and a write the disk can't take
// whole must still leave the target as it was.
TEST_F(Files, LargeWritesLeaveExactlyTheirBytes) {
  const std::string target = tmp / "big.zv";
  // Puts a newline at offsets 63, 127, 191 and so on, which makes lines of 64 bytes. A text
  // shorter than 64 bytes gets none.
  auto text_of = [](size_t size, char fill) {
    std::string text(size, fill);
    for (size_t at = 63; at < size; at += 64) text[at] = '\n';
    return text;
  };
  // One byte below 256 KiB, exactly 256 KiB, an uneven size above 1 MiB, then down to 300 KiB, up
  // to 4 MiB and down to 10 bytes. Each round overwrites the file of the round before.
  const size_t sizes[] = {256 * 1024 - 1, 256 * 1024, (1 << 20) + 3, 300 * 1024, 4 << 20, 10};
  char fill = 'a';
  for (const size_t size : sizes) {
    // Every size gets its own letter, from 'a' to 'f', so bytes left from the previous round would
    // show up in the comparison.
    const std::string text = text_of(size, fill++);
    ASSERT_TRUE(try_write_file(target, text).ok) << size;
    EXPECT_EQ(file_facts(target).size, size);
    // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of text.
    EXPECT_TRUE(slurp(target) == text) << size;
  }
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"big.zv"}));

  // The last size written was 10, so this is the short text that must survive the failed write.
  const std::string before = slurp(target);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is 1 MiB and the text 2 MiB, so neither reserving the space nor writing the bytes
    // can succeed in full. The child exits with 0 when the write was refused.
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(try_write_file(target, text_of(2 << 20, 'z')).ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(slurp(target) == before);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"big.zv"}));
}

// A name near the 255-byte limit, and a temporary name already taken: the write still goes
// through a temporary file, so a link at the target is replaced, never written through.
TEST_F(Files, LongAndTakenTemporaryNamesStillWriteAtomically) {
  const std::string outside = tmp / "outside.txt";
  // The first name has 248 bytes, so adding the dot, ".zovr-", the process id and ".tmp" would
  // pass 255. The second has only 121 bytes, but they are not UTF-8: with a three-byte replacement
  // character for each of the 120 bad ones it would take 361. The third is short, and its
  // temporary name is occupied instead.
  const struct {
    std::string name;
    bool block_temporary;
  } cases[] = {{std::string(245, 'n') + ".zv", false}, {std::string(120, '\xC3') + "x", false}, {"notes.md", true}};
  for (const auto& c : cases) {
    spit(outside, "outside");
    const std::string target = tmp / c.name;
    ::unlink(target.c_str());
    // The target starts as a link to the outside file. A write that opened the target would change
    // that file, while a rename only replaces the link.
    ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0);
    // The name is built for every case but used only for the blocked one; for the 248-byte name it
    // would be too long to create.
    const std::string blocked = tmp / ("." + c.name + ".zovr-" + std::to_string(::getpid()) + ".tmp");
    if (c.block_temporary) {
      ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    }
    const FileResult result = try_write_file(target, "new");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(slurp(outside), "outside") << c.name.size();
    EXPECT_EQ(file_facts(target).kind, FileKind::file);
    EXPECT_EQ(slurp(target), "new");
    if (c.block_temporary) ::rmdir(blocked.c_str());
    ::unlink(target.c_str());
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"outside.txt"}));
  }
}

TEST_F(Files, StaleTemporaryFilesOfDeadProcessesAreRemoved) {
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  // Until it is waited for, an ended child still holds its process id as a zombie. After this call
  // the id belongs to no process.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // The parent process serves as another process that is still running, whose temporary files must
  // be left alone.
  const std::string gone = std::to_string(dead), alive = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  // Only the first two of these go: a dead process's id, alone or followed by a suffix of hex
  // digits. The others stay because the process lives, because "xyz" is not hex, or because the
  // name lacks the leading dot.
  for (const std::string& name : {".a.zv.zovr-" + gone + ".tmp", ".a.zv.zovr-" + gone + "-0123abcd.tmp",
                                  ".a.zv.zovr-" + alive + ".tmp", ".a.zv.zovr-" + own + ".tmp",
                                  ".a.zv.zovr-" + gone + "-xyz.tmp", "a.zv.zovr-" + gone + ".tmp", std::string("a.zv")})
    spit(tmp / name, "x");
  ASSERT_EQ(::mkdir((tmp / (".b.zovr-" + gone + ".tmp")).c_str(), 0700), 0);  // only files go
  remove_stale_temporary_files(tmp.path());
  std::vector<std::string> expected = {".a.zv.zovr-" + alive + ".tmp", ".a.zv.zovr-" + own + ".tmp",
                                       ".a.zv.zovr-" + gone + "-xyz.tmp", ".b.zovr-" + gone + ".tmp",
                                       "a.zv", "a.zv.zovr-" + gone + ".tmp"};
  // The order of the two live process ids differs from run to run, so the expected list is sorted
  // by bytes, as list_dir does.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(tmp.path()), expected);
}


// -- reading and looking ------------------------------------------------------------------------

TEST_F(Files, ReadFileGivesTheTextOrNothing) {
  spit(tmp / "ok.txt", "line\n\xC3\xA9");
  spit(tmp / "bad.txt", "ok\xFF");
  spit(tmp / "empty.txt", "");
  ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);  // opening it must not block
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {{"ok.txt", "line\n\xC3\xA9"}, {"bad.txt", ""}, {"empty.txt", ""}, {"missing", ""}, {"folder", ""}, {"fifo", ""}};
  // Every failure gives the empty text, so a caller of read_file can't tell an empty file from a
  // missing or invalid one. try_read_file exists for that.
  for (const auto& c : cases) EXPECT_EQ(read_file(tmp / c.name), c.expected) << c.name;
}

std::vector<std::pair<std::string, uint64_t>> g_oversized;  // what the oversize hook was told
// The path arrives as a view and is stored as a string, so the list doesn't depend on how long the
// caller keeps it.
void remember_oversized(std::string_view path, uint64_t max_bytes) { g_oversized.emplace_back(path, max_bytes); }

TEST_F(Files, SmallFileAboveItsCapIsNeverReadAndToldOncePerPath) {
  // A sparse file of 2 GiB: reading it whole would take the memory and the time of a frame.
  const int fd = ::open((tmp / "huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
  ::close(fd);
  spit(tmp / "four", "abcd");
  set_oversize_hook(remember_oversized);
  g_oversized.clear();
  // The order of the cases matters. The huge file is reported for the first cap and stays silent
  // for the second, although the cap differs. The file of 4 bytes is read at a cap of 4, as the
  // cap itself is allowed, and refused at 3. A missing file is not an oversized one and is not
  // reported.
  const struct {
    const char* name;
    uint64_t cap;
    const char* expected;
    bool told;
  } cases[] = {
      {"huge", kSpaceIdFileLimit, "", true}, {"huge", kSyncBookLimit, "", false},  // the same path again
      {"four", 4, "abcd", false},            {"four", 3, "", true},
      {"missing", 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.cap));
    const size_t told_before = g_oversized.size();
    EXPECT_EQ(read_small_file(tmp / c.name, c.cap), c.expected);
    // An assertion, so that back() below is reached only when an entry was really added.
    ASSERT_EQ(g_oversized.size(), told_before + (c.told ? 1 : 0));
    if (c.told) {
      EXPECT_EQ(g_oversized.back(), std::make_pair(tmp / c.name, c.cap));
    }
  }
  // The hook is process-wide, so it is taken out again before other tests read files.
  set_oversize_hook(nullptr);
}

TEST_F(Files, ExistsAndIsDirFollowLinks) {
  spit(tmp / "file", "x");
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((tmp / "dir").c_str(), (tmp / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
  // In the last path C calls would stop at the zero byte and see just the temporary folder, which
  // exists. The built-ins must refuse such a path rather than answer for the shortened one.
  const struct {
    std::string path;
    bool exists, dir;
  } cases[] = {{tmp / "file", true, false},     {tmp / "dir", true, true},       {tmp / "dirlink", true, true},
               {tmp / "dangling", false, false}, {tmp / "missing", false, false}, {"", false, false},
               {std::string(tmp.path()) + std::string("\0/x", 3), false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(exists(c.path), c.exists) << c.path;
    EXPECT_EQ(is_dir(c.path), c.dir) << c.path;
  }
}

TEST_F(Files, LiesInsideResolvesLinksOnBothSides) {
  make_dir(tmp / "proj/sub");
  make_dir(tmp / "elsewhere");
  spit(tmp / "proj/sub/a.md", "");
  // A relative link target is resolved from the folder holding the link, so this one leads to
  // proj/sub.
  ASSERT_EQ(::symlink("sub", (tmp / "proj/in").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "proj/out").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "proj/broken").c_str()), 0);
  ASSERT_EQ(::symlink("proj", (tmp / "alias").c_str()), 0);
  make_dir(tmp / "proj-two");  // shares the project's name as a prefix
  // Both paths are resolved before they are compared. "proj/in/../../elsewhere" begins with the
  // project's path but ends up beside it, so comparing the text alone would accept it. Whatever
  // can't be resolved, such as a broken link or a missing name, counts as not inside, and a folder
  // counts as inside itself.
  const struct {
    std::string path, folder;
    bool inside;
  } cases[] = {
      {tmp / "proj", tmp / "proj", true},
      {tmp / "proj/sub/a.md", tmp / "proj", true},
      {tmp / "proj/in", tmp / "proj", true},
      {tmp / "proj/sub/../sub", tmp / "proj", true},
      {tmp / "proj/sub", tmp / "alias", true},  // the folder's own link is resolved as well
      {tmp / "proj/out", tmp / "proj", false},
      {tmp / "proj/in/../../elsewhere", tmp / "proj", false},
      {tmp / "proj/broken", tmp / "proj", false},
      {tmp / "proj/missing", tmp / "proj", false},
      {tmp / "proj-two", tmp / "proj", false},
      {tmp / "proj", tmp / "proj/sub", false},
      {"/", "/", true},
      {std::string(tmp.path()) + std::string("\0/x", 3), tmp / "proj", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST_F(Files, SurelyMissingOnlyWhenTheSystemSaysSo) {
  spit(tmp / "file", "x");
  make_dir(tmp / "locked/inner");
  ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
  EXPECT_FALSE(surely_missing(tmp / "file"));
  EXPECT_FALSE(surely_missing(tmp / "locked"));
  EXPECT_TRUE(surely_missing(tmp / "missing"));
  EXPECT_TRUE(surely_missing(tmp / "dangling"));
  EXPECT_TRUE(surely_missing(tmp / "file/below"));  // a file where a folder would be
  // A path with a zero byte can't be put to the system as it stands, so nothing is known about it
  // and the answer must be false.
  EXPECT_FALSE(surely_missing(std::string(tmp.path()) + std::string("\0x", 2)));
  if (::geteuid() != 0) {  // root examines everything
    // Without search permission the system refuses to look at either name, so the existing one and
    // the absent one must both give false. The mode is set back afterwards so that the folder can
    // be entered again for its removal.
    ASSERT_EQ(::chmod((tmp / "locked").c_str(), 0), 0);
    EXPECT_FALSE(surely_missing(tmp / "locked/inner"));
    EXPECT_FALSE(surely_missing(tmp / "locked/gone"));
    ::chmod((tmp / "locked").c_str(), 0700);
  }
}

TEST_F(Files, TryReadFileTellsTheReasonsApart) {
  spit(tmp / "ok.txt", "caf\xC3\xA9");
  spit(tmp / "bad.txt", "ok\xFF");
  spit(tmp / "nul.txt", std::string("a\0b", 3));
  spit(tmp / "empty.txt", "");
  spit(tmp / "big.txt", std::string(100, 'x'));
  ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((tmp / "ok.txt").c_str(), (tmp / "link").c_str()), 0);
  // The options are whether to follow a link and the largest size allowed. The 100-byte file is
  // too large at 99 and read at 100, so the limit is inclusive. A link that is not to be followed
  // counts as unreadable. A null text means that the content isn't compared.
  const struct {
    const char* name;
    ReadOptions options;
    ReadStatus status;
    const char* text;
  } cases[] = {
      {"ok.txt", {}, ReadStatus::text, "caf\xC3\xA9"},     {"empty.txt", {}, ReadStatus::text, ""},
      {"missing", {}, ReadStatus::missing, ""},            {"folder/missing", {}, ReadStatus::missing, ""},
      {"bad.txt", {}, ReadStatus::not_utf8, ""},           {"nul.txt", {}, ReadStatus::binary, ""},
      {"folder", {}, ReadStatus::unreadable, ""},          {"fifo", {}, ReadStatus::unreadable, ""},
      {"big.txt", {true, 99}, ReadStatus::too_large, ""},  {"big.txt", {true, 100}, ReadStatus::text, nullptr},
      {"link", {}, ReadStatus::text, "caf\xC3\xA9"},       {"link", {false, kTextFileLimit}, ReadStatus::unreadable, ""},
  };
  for (const auto& c : cases) {
    const ReadResult read = try_read_file(tmp / c.name, c.options);
    EXPECT_EQ(read.status, c.status) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(read.text, c.text) << c.name;
    }
    // The same read into a string of the caller's, which holds nothing else afterwards.
    std::string bytes = "left over";
    // Here the text goes to the caller's string and the result's own text stays empty. The old
    // content must be gone after a failure too, or a caller that skipped the status would take it
    // for the file's text.
    const ReadResult into = try_read_file_into(tmp / c.name, bytes, c.options);
    EXPECT_EQ(into.status, c.status) << c.name;
    EXPECT_TRUE(into.text.empty()) << c.name;
    EXPECT_EQ(bytes, read.text.view()) << c.name;
  }
  // A refused file still reports its real size of 100, not the limit of 10.
  EXPECT_EQ(try_read_file(tmp / "big.txt", {true, 10}).size, 100u);
}

TEST_F(Files, TryReadFileReadsPastTheSizeTheFileGave) {
  // Files under /proc say they are empty and hold text all the same.
  const ReadResult read = try_read_file("/proc/self/status");
  ASSERT_EQ(read.status, ReadStatus::text);
  // The size is the one the file system gave, not the number of bytes read. A reader that trusted
  // it would return nothing here, so reading has to go on until the end of the file.
  EXPECT_EQ(read.size, 0u);
  EXPECT_TRUE(read.text.view().starts_with("Name:\t")) << read.text.view();
  EXPECT_NE(read.text.view().find("\nPid:\t"), std::string_view::npos);
  EXPECT_TRUE(read.text.view().ends_with("\n"));
}

TEST_F(Files, FileFactsLookAtLinksOnlyWhenAsked) {
  spit(tmp / "file", "12345");
  // Access and modification time, each 1700000000 seconds and 250 nanoseconds. In nanoseconds that
  // is 1700000000 * 1000000000 + 250, the value expected below, so losing the fraction would be
  // noticed.
  const timespec times[2] = {{1700000000, 250}, {1700000000, 250}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "file").c_str(), times, 0), 0);
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool follow;
    FileKind kind;
  } cases[] = {{"file", false, FileKind::file},      {"dir", false, FileKind::folder},     {"link", false, FileKind::link},
               {"link", true, FileKind::file},       {"dangling", false, FileKind::link},  {"dangling", true, FileKind::missing},
               {"missing", false, FileKind::missing}, {"fifo", false, FileKind::other}};
  // The same dangling link is a link when looked at itself and missing when followed.
  for (const auto& c : cases) EXPECT_EQ(file_facts(tmp / c.name, c.follow).kind, c.kind) << c.name << c.follow;
  // Taken through the link, so size, times and inode must be those of the file it leads to.
  const FileFacts facts = file_facts(tmp / "link", true);
  struct stat info{};
  ASSERT_EQ(::stat((tmp / "file").c_str(), &info), 0);
  EXPECT_EQ(facts.size, 5u);
  EXPECT_EQ(facts.modified_ns, 1700000000000000250);
  // utimensat can't set the change time, so the expected value comes from stat instead of a
  // constant.
  EXPECT_EQ(facts.changed_ns, static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec);
  EXPECT_EQ(facts.device, static_cast<uint64_t>(info.st_dev));
  EXPECT_EQ(facts.inode, static_cast<uint64_t>(info.st_ino));
}

TEST_F(Files, OwnFolderFactsOnlyForThisUsersFolderItself) {
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);
  const timespec times[2] = {{1700000000, 250}, {1700000000, 250}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "dir").c_str(), times, 0), 0);
  spit(tmp / "file", "x");
  ASSERT_EQ(::symlink((tmp / "dir").c_str(), (tmp / "link").c_str()), 0);
  const std::optional<FileFacts> facts = own_folder_facts(tmp / "dir");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileKind::folder);
  EXPECT_EQ(facts->modified_ns, 1700000000000000250);
  // The link leads to the very folder accepted above, so it is refused for being a link, not for
  // where it goes.
  for (const char* name : {"link", "file", "missing"}) EXPECT_FALSE(own_folder_facts(tmp / name)) << name;
  ASSERT_EQ(::mkdir((tmp / "theirs").c_str(), 0755), 0);
  // Only root may give a folder away; as anyone else there is nobody's folder to plant.
  if (::chown((tmp / "theirs").c_str(), 65534, 65534) == 0) {
    EXPECT_FALSE(own_folder_facts(tmp / "theirs"));
  }
}

TEST_F(Files, WalkTreeGoesDepthFirstByBytesAndNeverRoundALoop) {
  make_dir(tmp / "p/sub/deep");
  spit(tmp / "p/b.zv", "");
  spit(tmp / "p/A.zv", "");
  spit(tmp / "p/sub/deep/x.zv", "");
  spit(tmp / "p/\xFF.zv", "");  // not UTF-8: walked under its own bytes
  make_dir(tmp / "p/skip");
  spit(tmp / "p/skip/never.zv", "");
  ASSERT_EQ(::symlink("..", (tmp / "p/sub/up").c_str()), 0);                // back to p: not entered
  ASSERT_EQ(::symlink((tmp / "p/sub/deep").c_str(), (tmp / "p/z").c_str()), 0);  // a folder twice: fine
  std::vector<std::string> seen;
  // The callback's answer decides whether a folder is entered. "skip" is therefore told, but the
  // file in it is not.
  walk_tree(tmp / "p", [&](const TreeEntry& entry) {
    // A slash marks a folder and an @ something reached by a link. A link to a folder gets both,
    // since its facts are those of the folder it leads to.
    seen.push_back(std::string(entry.relative) + (entry.facts.kind == FileKind::folder ? "/" : "") +
                   (entry.link ? "@" : ""));
    EXPECT_EQ(entry.path, (tmp / "p/") + std::string(entry.relative));
    return entry.name != "skip";
  });
  // Byte order puts "A" before "b" and 0xFF last. "sub/up" is told but not entered, because it
  // leads back to a folder the walk is already in. "z" is entered although its folder was walked
  // before as "sub/deep", so only a folder above the current place stops the walk.
  EXPECT_EQ(seen, (std::vector<std::string>{"A.zv", "b.zv", "skip/", "sub/", "sub/deep/", "sub/deep/x.zv", "sub/up/@",
                                            "z/@", "z/x.zv", "\xFF.zv"}));
}

// A link is followed only to what lies inside the bound (the folder walked unless given): one to
// "/" would walk /proc and /sys without end. Links that lead elsewhere are told, never entered.
TEST_F(Files, WalkTreeFollowsLinksOnlyInsideItsBound) {
  make_dir(tmp / "p/in");
  make_dir(tmp / "elsewhere");
  spit(tmp / "p/in/a.zv", "");
  spit(tmp / "elsewhere/b.zv", "");
  ASSERT_EQ(::symlink("/", (tmp / "p/root").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", (tmp / "p/out").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere/b.zv", (tmp / "p/out.zv").c_str()), 0);
  ASSERT_EQ(::symlink("in", (tmp / "p/same").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "p/broken").c_str()), 0);
  auto walk = [&](std::string_view inside) {
    std::vector<std::string> seen;
    walk_tree(tmp / "p", [&](const TreeEntry& entry) {
      seen.push_back(std::string(entry.relative) + (entry.facts.kind == FileKind::folder ? "/" : "") +
                     (entry.outside ? " outside" : ""));
      return true;  // asks to enter every folder, outside ones too
    }, inside);
    return seen;
  };
  // An empty bound stands for the folder walked. "out" and "root" are told as outside and nothing
  // below them appears, although the callback asked to enter. A link to an outside file is marked
  // in the same way, while the broken one is told without the mark.
  EXPECT_EQ(walk(""), (std::vector<std::string>{"broken", "in/", "in/a.zv", "out/ outside", "out.zv outside",
                                                "root/ outside", "same/", "same/a.zv"}));
  // Bound by the folder above, the link to its sibling leads inside.
  EXPECT_EQ(walk(tmp.path()), (std::vector<std::string>{"broken", "in/", "in/a.zv", "out/", "out/b.zv", "out.zv",
                                                        "root/ outside", "same/", "same/a.zv"}));
}

TEST_F(Files, ListDirSortsByBytesAndDecodesLossily) {
  // The name 0xFF is not UTF-8 and comes back as the replacement character EF BF BD, so the listed
  // name no longer opens that file.
  for (const char* name : {"b", "A", ".hidden", "a", "a0", "\xC3\xA9", "\xFF"}) spit(tmp / name, "");
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{".hidden", "A", "a", "a0", "b", "\xC3\xA9", "\xEF\xBF\xBD"}));
  // A folder that can't be listed gives an empty list and doesn't stop the program.
  EXPECT_TRUE(list_dir(tmp / "missing").empty());
  EXPECT_TRUE(list_dir(tmp / "b").empty());  // a file, not a folder
}

// -- save_b64 -----------------------------------------------------------------------------------

TEST_F(Files, SaveB64DecodesStrictly) {
  // White space is dropped at the ends only. With one "=" the last two bits before it are unused
  // and must be zero: "k" is 36 (100100) and passes, "l" is 37 (100101) and doesn't. With "=="
  // four bits are unused, so "A" (000000) passes and "G" (000110) fails. "-" belongs to the
  // URL-safe alphabet, which isn't accepted.
  const struct {
    const char* text;
    const char* bytes;     // nullptr: refused
    const char* problem;   // part of the refusal
  } cases[] = {
      {"  aGk=\n", "hi", ""},
      {"aA==", "h", ""},
      {"", "", ""},
      {"aGk", nullptr, "not a multiple of 4"},
      {"aGl=", nullptr, "bits set past the end"},
      {"aG==", nullptr, "bits set past the end"},
      {"a Gk", nullptr, "invalid character at offset 1"},  // white space inside
      {"aGk=aGk=", nullptr, "padding before the end"},
      {"====", nullptr, "padding before the end"},
      {"aGVsbG8-", nullptr, "invalid character at offset 7"},
  };
  for (const auto& c : cases) {
    const std::string path = tmp / "program";
    ::unlink(path.c_str());
    // The file of the case before was just removed, so a file found after a refusal could only
    // come from this call.
    const FileResult result = try_save_b64(path, c.text);
    if (c.bytes != nullptr) {
      EXPECT_TRUE(result.ok) << c.text << ": " << result.error;
      EXPECT_EQ(slurp(path), c.bytes) << c.text;
      EXPECT_EQ(mode_of(path), 0700u) << c.text;
    } else {
      EXPECT_FALSE(result.ok) << c.text;
      // Searching backwards from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(result.error.rfind("save_b64: not base64: ", 0), 0u) << result.error;
      EXPECT_NE(result.error.find(c.problem), std::string::npos) << result.error;
      EXPECT_FALSE(exists(path)) << c.text;
    }
  }
}

TEST_F(Files, SaveB64ReplacesALinkInsteadOfWritingThroughIt) {
  const std::string victim = tmp / "victim";
  spit(victim, "untouched");
  ::chmod(victim.c_str(), 0644);
  const std::string path = tmp / "program";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_TRUE(try_save_b64(path, "aGk=").ok);
  EXPECT_EQ(slurp(victim), "untouched");
  // A chmod on the path would follow the link, so the victim's mode has to be unchanged as well as
  // its text.
  EXPECT_EQ(mode_of(victim), 0644u);
  struct stat info{};
  // lstat looks at the path itself. stat would follow a link and report a regular file either way.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(slurp(path), "hi");
}


// -- folders, moving, copying -------------------------------------------------------------------

TEST_F(Files, MakeDirAndMovePathCreateParents) {
  make_dir(tmp / "a/b/c");
  make_dir(tmp / "a/b/c");  // existing: fine
  EXPECT_TRUE(is_dir(tmp / "a/b/c"));
  spit(tmp / "file", "moved");
  move_path(tmp / "file", tmp / "x/new/place/file");
  EXPECT_EQ(slurp(tmp / "x/new/place/file"), "moved");

  spit(tmp / "plain", "");
  // The parent is a file, so the folder can't be made, and the message names the whole path that
  // was asked for.
  const FileResult blocked = try_make_dir(tmp / "plain/sub");
  EXPECT_EQ(blocked.error, "make_dir " + (tmp / "plain/sub") + ": Not a directory (os error 20)");
  const FileResult missing = try_move_path(tmp / "nothing", tmp / "y");
  EXPECT_EQ(missing.error, "move_path " + (tmp / "nothing") + " -> " + (tmp / "y") + ": No such file or directory (os error 2)");
}

TEST_F(Files, NewFilesAndFoldersAreNeverMadeOverSomethingThere) {
  EXPECT_TRUE(try_make_new_dir(tmp / "fresh").ok);
  EXPECT_TRUE(is_dir(tmp / "fresh"));
  spit(tmp / "fresh/kept", "theirs");
  ::symlink((tmp / "elsewhere").c_str(), (tmp / "dangling").c_str());
  // The dangling link is the hard case: exists() follows it and says false, yet the name is taken.
  // Checking first isn't enough, so the creation itself has to fail on a taken name.
  for (const std::string& taken : {tmp / "fresh", tmp / "fresh/kept", tmp / "dangling"}) {
    EXPECT_FALSE(try_make_new_dir(taken).ok) << taken;
    EXPECT_FALSE(try_write_new_file(taken, "mine").ok) << taken;
  }
  EXPECT_EQ(slurp(tmp / "fresh/kept"), "theirs");
  EXPECT_FALSE(exists(tmp / "elsewhere"));  // nothing written through the link
  // Unlike try_make_dir, this form doesn't create missing parents.
  EXPECT_EQ(try_make_new_dir(tmp / "no/parent").error,
            "make_dir " + (tmp / "no/parent") + ": No such file or directory (os error 2)");

  EXPECT_TRUE(try_write_new_file(tmp / "fresh/new.txt", "whole").ok);
  EXPECT_EQ(slurp(tmp / "fresh/new.txt"), "whole");
  EXPECT_EQ(try_write_new_file(tmp / "fresh/new.txt", "again").error,
            "can't write file " + (tmp / "fresh/new.txt") + ": File exists (os error 17)");
}

TEST_F(Files, CopyPathCopiesTreesWithModes) {
  make_dir(tmp / "src/sub");
  spit(tmp / "src/a.sh", "#!/bin/sh\n");
  ::chmod((tmp / "src/a.sh").c_str(), 0750);
  spit(tmp / "src/.hidden", "h");
  spit(tmp / "src/sub/b.txt", "b");
  // The destination exists already. The content of src goes into it directly, not into dst/src,
  // and a file of the same name is replaced.
  spit(tmp / "dst/sub/b.txt", "older, replaced");
  copy_path(tmp / "src", tmp / "dst");
  EXPECT_EQ(slurp(tmp / "dst/a.sh"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(tmp / "dst/a.sh"), 0750u);
  EXPECT_EQ(slurp(tmp / "dst/.hidden"), "h");
  EXPECT_EQ(slurp(tmp / "dst/sub/b.txt"), "b");
  copy_path(tmp / "src/sub/b.txt", tmp / "one/two/b.txt");  // a single file, parents made
  EXPECT_EQ(slurp(tmp / "one/two/b.txt"), "b");
}

// A sparse file is copied with its holes (a byte loop would write every one of them), and two
// files are compared by their bytes, piece by piece, whatever their size or encoding.
TEST_F(Files, CopiesKeepHolesAndComparisonsReadTheBytesInPieces) {
  const off_t size = off_t{1} << 30;
  const std::string sparse = tmp / "sparse.bin", copy = tmp / "copy/sparse.bin";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Only the two ends are written. Everything between them is a hole that takes no disk space
    // but counts towards the size of 1 GiB.
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
  }
  copy_path(sparse, copy);
  struct stat info{};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, size);
  // st_blocks counts units of 512 bytes, so the copy may take up less than 1 MiB on disk.
  EXPECT_LT(info.st_blocks * 512, 1 << 20) << "the holes were written";
  EXPECT_TRUE(same_file_bytes(sparse, copy));
  {
    const int fd = ::open(copy.c_str(), O_WRONLY);
    // Changes only the last byte of the file and keeps its size, so the comparison has to get to
    // the very end to see it.
    ASSERT_EQ(::pwrite(fd, "tai!", 4, size - 4), 4);
    ::close(fd);
  }
  EXPECT_FALSE(same_file_bytes(sparse, copy));

  // Two missing files count as the same, but an empty file and a missing one differ. In the pair
  // that isn't UTF-8 the difference is a zero byte against a one, so the bytes must be compared as
  // they are, not as C strings.
  const struct {
    const char* what;
    std::optional<std::string> a, b;  // none: no file
    bool same;
  } cases[] = {
      {"equal", "text", "text", true},
      {"one byte apart", "text", "texT", false},
      {"a longer one", "text", "text ", false},
      {"not UTF-8, apart", std::string("\xff\x00", 2), std::string("\xff\x01", 2), false},
      {"both missing", std::nullopt, std::nullopt, true},
      {"one missing", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string a = tmp / "a.bin", b = tmp / "b.bin";
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    // Both files were removed just before, so a case without a value really finds no file.
    if (c.a) spit(a, *c.a);
    if (c.b) spit(b, *c.b);
    EXPECT_EQ(same_file_bytes(a, b), c.same) << c.what;
  }
}

// Links below the path copied stay links saying the same: a link to a private folder must not
// become a copy of it (moving the projects folder across file systems once did that), and a
// link back up is no cycle to follow. The path given is followed when it is a link.
TEST_F(Files, CopyPathKeepsLinksAndStopsAtSpecialFiles) {
  make_dir(tmp / "loop/inner");
  spit(tmp / "loop/file", "x");
  spit(tmp / "private/key", "secret");
  const struct {
    const char* name;
    std::string target;
  } links[] = {{"inner/up", ".."}, {"private", tmp / "private"}, {"key", "../private/key"}, {"broken", "nowhere"}};
  for (const auto& link : links) ASSERT_EQ(::symlink(link.target.c_str(), (tmp / "loop/" + link.name).c_str()), 0);
  // A regular file already sits where the copy has to put a link, and it must give way.
  spit(tmp / "out1/key", "replaced by the link");
  ASSERT_TRUE(try_copy_path(tmp / "loop", tmp / "out1").ok);
  for (const auto& link : links) {
    std::error_code error;
    // Compares the text stored in the link, which also works for the broken one. If the entry is
    // not a link, the error code form returns an empty path and the check fails instead of
    // throwing.
    EXPECT_EQ(fs::read_symlink(tmp / "out1/" + link.name, error).string(), link.target) << link.name;
  }
  EXPECT_EQ(slurp(tmp / "out1/file"), "x");
  // A link to the tree, given as the source itself: the copy must be a real folder, while the
  // links inside it remain links.
  ASSERT_EQ(::symlink((tmp / "loop").c_str(), (tmp / "via").c_str()), 0);
  ASSERT_TRUE(try_copy_path(tmp / "via", tmp / "out3").ok);
  EXPECT_EQ(file_facts(tmp / "out3").kind, FileKind::folder);
  EXPECT_EQ(fs::read_symlink(tmp / "out3/private").string(), tmp / "private");

  make_dir(tmp / "special");
  // Opening a pipe to read it would wait for a writer, so the copy has to stop at it with an error
  // that names it.
  ASSERT_EQ(::mkfifo((tmp / "special/pipe").c_str(), 0600), 0);
  const FileResult fifo = try_copy_path(tmp / "special", tmp / "out2");
  EXPECT_NE(fifo.error.find(": " + (tmp / "special/pipe") + " is not a regular file"), std::string::npos) << fifo.error;

  // Emptying the destination before reading the source would destroy the file here, so copying a
  // path onto itself is refused.
  spit(tmp / "same", "keep me");
  EXPECT_FALSE(try_copy_path(tmp / "same", tmp / "same").ok);
  EXPECT_EQ(slurp(tmp / "same"), "keep me");
}

// The fatal forms stop the program with the same messages; the callers here are not Studio
// modules, so every report names the runtime's own location.
TEST_F(FilesDeathTest, FatalFormsAreRuntimeErrors) {
  const auto stops = ::testing::ExitedWithCode(101);
  // The pattern is a regular expression: ".*" stands for the temporary folder's path, and the
  // brackets around the error number are escaped.
  EXPECT_EXIT(write_file(tmp / "missing/x.txt", "x"), stops,
              "Zovra runtime error at main.zv:0: can't write file .*/missing/x.txt: No such file or directory \\(os error 2\\)");
  // The child shares the disk with this process, so a parent folder made by write_file would be
  // visible here.
  EXPECT_FALSE(exists(tmp / "missing"));
  EXPECT_EXIT(save_b64(tmp / "p", "aGk"), stops, "Zovra runtime error at main.zv:0: save_b64: not base64: ");
  EXPECT_EXIT(save_b64(tmp / "missing/p", "aGk="), stops,
              "main.zv:0: save_b64 .*/missing/p: No such file or directory \\(os error 2\\)");
  spit(tmp / "plain", "");
  EXPECT_EXIT(make_dir(tmp / "plain/sub"), stops, "main.zv:0: make_dir .*/plain/sub: Not a directory");
  EXPECT_EXIT(move_path(tmp / "nothing", tmp / "y"), stops, "main.zv:0: move_path .*/nothing -> .*/y: No such file");
  EXPECT_EXIT(copy_path(tmp / "nothing", tmp / "y"), stops, "main.zv:0: copy_path .*/nothing -> .*/y: No such file");
}

// -- delete_path --------------------------------------------------------------------------------

class DeletePath : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // The pretended home lies in the temporary folder. Each test points HOME at it, so the home
    // rules apply to this folder and not to the home of whoever runs the tests.
    home = tmp / "users/me";
    make_dir(home + "/Desktop/Zovra Studio");
  }
  std::string home;
};
using DeletePathDeathTest = DeletePath;

TEST_F(DeletePathDeathTest, RefusesPathsThatCouldTakeTheHomeWithThem) {
  ScopedEnv set_home("HOME", home);
  // Relative paths are resolved against the working folder before the home rules apply.
  const std::string home_from_root = home.substr(1);
  // Several entries are the home or its Desktop spelled with extra slashes and dots, which must
  // not slip past the comparison. The Desktop itself is refused, while a project two levels below
  // it can be deleted, as RemovesATreeWithoutFollowingLinks shows.
  const std::string refused[] = {
      "/", "/home", "a/b", "   ", "", "/./.", "/././././", "//", "/x/y/../z", "x\\..\\y\\z",
      home, home + "/", home + "/.", home + "//./", home + "/Desktop", home + "/./Desktop/.",
      tmp / "users",         // an ancestor of the home
      home_from_root,        // the home, written relative to "/" (the working folder below)
  };
  // The working folder belongs to the whole process and is inherited by the forked children. It is
  // saved here and set back after the loop.
  const std::string old_cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir("/"), 0);
  for (const std::string& path : refused) {
    EXPECT_EXIT(delete_path(path), ::testing::ExitedWithCode(101),
                "Zovra runtime error at main.zv:0: delete_path: refusing to delete ")
        << "'" << path << "'";
  }
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  EXPECT_TRUE(is_dir(home + "/Desktop"));
}

TEST_F(DeletePath, RemovesATreeWithoutFollowingLinks) {
  ScopedEnv set_home("HOME", home);
  make_dir(tmp / "outside");
  spit(tmp / "outside/keep.txt", "safe");
  const std::string project = home + "/Desktop/Zovra Studio/proj";
  make_dir(project + "/src/deep");
  spit(project + "/src/deep/main.zv", "x");
  // One link to a folder and one to a file, both leading out of the project. Only the links may be
  // deleted, not what they point to.
  ASSERT_EQ(::symlink((tmp / "outside").c_str(), (project + "/src/out").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "outside/keep.txt").c_str(), (project + "/file-link").c_str()), 0);
  delete_path(project);
  EXPECT_FALSE(exists(project));
  EXPECT_EQ(slurp(tmp / "outside/keep.txt"), "safe");

  // The path itself a link to a folder: the link goes, the folder stays.
  const std::string link = home + "/Desktop/Zovra Studio/link";
  ASSERT_EQ(::symlink((tmp / "outside").c_str(), link.c_str()), 0);
  // With a slash at the end the system would resolve the link and act on the folder behind it, so
  // the slash has to be dropped before the path is examined.
  delete_path(link + "/");
  // exists() follows links and the outside folder is still there, so false means that the link
  // itself is gone.
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(slurp(tmp / "outside/keep.txt"), "safe");

  delete_path(home + "/Desktop/Zovra Studio/never-was");  // passes the checks, nothing to do
  remove_file_quiet(home + "/Desktop/Zovra Studio/never-was");
}

// A backslash is an ordinary character here: "notes\.." is a name, and deleting it is no stop.
TEST_F(DeletePath, TryDeletePathReturnsRefusalsAndTakesBackslashNames) {
  ScopedEnv set_home("HOME", home);
  const std::string studio = home + "/Desktop/Zovra Studio";
  for (const char* name : {"notes\\..", "..\\x", "a\\..\\b"}) {
    spit(studio + "/hello/" + name, "x");
    const FileResult result = try_delete_path(studio + "/hello/" + name);
    EXPECT_TRUE(result.ok) << name << ": " << result.error;
    EXPECT_FALSE(exists(studio + "/hello/" + name)) << name;
  }
  // The refusal comes back as a result instead of ending the program, and it quotes the path just
  // as it was given, with its ".." still in it.
  for (const std::string& refused : {studio + "/hello/../..", home, std::string("/"), std::string("a/b")}) {
    const FileResult result = try_delete_path(refused);
    EXPECT_FALSE(result.ok) << refused;
    EXPECT_EQ(result.error, "delete_path: refusing to delete " + refused);
  }
  EXPECT_TRUE(is_dir(studio));
}

// -- the environment's folders ------------------------------------------------------------------

TEST(Environment, FoldersCountOnlyWhenSetValidAndAbsolute) {
  // HOME is tried first, then USERPROFILE, then "." is the answer. A value that is empty, relative
  // or not UTF-8 counts as not set, so "rel/h" gives way to "/u".
  const struct {
    std::optional<std::string> home, profile;
    const char* expected;
  } homes[] = {
      {"/h", std::nullopt, "/h"},    {"", std::nullopt, "."},   {"rel/h", "/u", "/u"},
      {std::nullopt, "/u", "/u"},    {"/h\xFF", std::nullopt, "."}, {std::nullopt, std::nullopt, "."},
  };
  for (const auto& c : homes) {
    // Both variables are set or unset for every case, so the values of the machine running the
    // test can't leak in.
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.profile);
    EXPECT_EQ(home_dir(), c.expected) << c.home.value_or("(unset)");
  }
  // An empty or relative TMPDIR gives way to "/tmp", and a slash at the end is kept. Unlike the
  // home, a value that isn't UTF-8 is still used, with the bad byte replaced by EF BF BD.
  const struct {
    std::optional<std::string> value;
    const char* expected;
  } temps[] = {{std::nullopt, "/tmp"}, {"", "/tmp"}, {"tmp", "/tmp"}, {"/t/", "/t/"}, {"/t\xFF", "/t\xEF\xBF\xBD"}};
  for (const auto& c : temps) {
    ScopedEnv tmpdir("TMPDIR", c.value);
    EXPECT_EQ(temp_dir(), c.expected) << c.value.value_or("(unset)");
  }
  {
    ScopedEnv set("ZV_TEST_VAR", "value");
    EXPECT_EQ(env_var("ZV_TEST_VAR"), "value");
  }
  {
    // A value that isn't UTF-8 reads as empty, just like the unset variable checked after the
    // block.
    ScopedEnv set("ZV_TEST_VAR", "bad\xFF");
    EXPECT_EQ(env_var("ZV_TEST_VAR"), "");
  }
  EXPECT_EQ(env_var("ZV_TEST_VAR"), "");
}

}  // namespace
}  // namespace zv
