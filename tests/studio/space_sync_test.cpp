// Co-Op sync data: conflict copy names, the synced file list, the sync book, applying pulled
// changes and pushing local ones. Whatever a reply holds, nothing outside the project changes
// and no local edit is lost.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "tests/support/fresh_state.h"
#include "tests/support/wait_for_job.h"
#include "window/icons.h"
#include "window/toasts.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/eventually.h"
#include "runtime/jobs.h"
#include "studio/core.h"
#include "tests/support/local_core.h"
#include "tests/support/local_core_fixture.h"
#include "tests/support/space_test_fixture.h"

namespace zv::test {
namespace {

// [SECTION] Conflict copy names

TEST(ConflictCopyName, StaysInTheFilesFolderWhateverTheNameHolds) {
  // Both long names are 300 bytes, far past the 64 bytes the expected names keep. One has one-byte
  // characters and the other two-byte ones, so that a cut in the middle of a character would show.
  const std::string long_name(300, 'a');
  std::string long_wide;
  for (int i = 0; i < 150; ++i) long_wide += "\xC3\xA9";  // 300 bytes of "é"
  // The extension is looked for in the file name alone: in "v1.2/README" the folder's dot doesn't
  // count. A doubled extension is dropped from the stem, so "log.txt.txt" gives "log (from
  // ana).txt". The person is the part before the "@". Slashes and backslashes become dashes and
  // control characters vanish, and if nothing is left the name is "someone". In the last case "é"
  // takes 2 of the 64 bytes, which leaves 62 for the "a"s.
  const struct {
    const char* path;
    std::string who;
    std::string copy;
  } cases[] = {
      {"main.zv", "ana@example.com", "main (from ana).zv"},
      {"notes/plan.md", "ana@example.com", "notes/plan (from ana).md"},
      {"data.2024.json", "ana@example.com", "data.2024 (from ana).json"},
      {"log.txt.txt", "ana@example.com", "log (from ana).txt"},
      {"x.md/y.md", "ana@example.com", "x.md/y (from ana).md"},
      {"Makefile", "ana@example.com", "Makefile (from ana)"},
      {"v1.2/README", "ana", "v1.2/README (from ana)"},
      {"notes/plan.md", "../x@y", "notes/plan (from --x).md"},
      {"notes/plan.md", "a/b@c", "notes/plan (from a-b).md"},
      {"notes/plan.md", "..", "notes/plan (from -).md"},
      {"notes/plan.md", "\x01@x", "notes/plan (from someone).md"},
      {"notes/plan.md", "", "notes/plan (from someone).md"},
      {"notes/plan.md", ".h@x", "notes/plan (from h).md"},
      {"notes/plan.md", "a\\b\tc@x", "notes/plan (from a-bc).md"},
      {"notes/plan.md", long_name + "@x", "notes/plan (from " + std::string(64, 'a') + ").md"},
      {"notes/plan.md", long_wide, "notes/plan (from " + long_wide.substr(0, 64) + ").md"},
      {"notes/plan.md", "\xC3\xA9" + long_name, "notes/plan (from \xC3\xA9" + std::string(62, 'a') + ").md"},
  };
  for (const auto& c : cases) {
    const std::string copy = conflict_copy_name(c.path, c.who).str();
    EXPECT_EQ(copy, c.copy) << c.path << " from " << c.who;
    // The person's name comes from a reply, so a slash in it must not move the copy into another
    // folder.
    EXPECT_EQ(parent_folder(copy), parent_folder(c.path)) << copy;
    EXPECT_TRUE(utf8_valid(copy)) << copy;
  }
}

TEST(ConflictCopyName, NumberedAndShortenedToFitTheFileSystem) {
  std::string wide;
  for (int i = 0; i < 126; ++i) wide += "\xC3\xA9";  // 252 bytes of "é"
  const std::string ascii(250, 's');
  // " (from bob)" is 11 bytes and ".md" 3, so the stem may have 255 - 14 = 241. With number 12 the
  // suffix grows by 3 bytes and the stem shrinks to 238. The two-byte name is cut at 240, because
  // 241 would split an "é". The last case comes to exactly 255 bytes and is left whole.
  const struct {
    std::string path;
    int number;
    std::string copy;
  } cases[] = {
      {"notes/b.md", 1, "notes/b (from bob).md"},
      {"notes/b.md", 2, "notes/b (from bob 2).md"},
      {"Makefile", 3, "Makefile (from bob 3)"},
      // 255 bytes at most, the stem cut at a character's start, the suffix and extension kept.
      {"d/" + ascii + ".md", 1, "d/" + std::string(255 - 14, 's') + " (from bob).md"},
      {"d/" + ascii + ".md", 12, "d/" + std::string(255 - 17, 's') + " (from bob 12).md"},
      {"d/" + wide + ".md", 1, "d/" + wide.substr(0, 240) + " (from bob).md"},
      {ascii.substr(0, 241) + ".md", 1, ascii.substr(0, 241) + " (from bob).md"},
  };
  for (const auto& c : cases) {
    const std::string copy = conflict_copy_name(c.path, "bob@example.com", c.number).str();
    EXPECT_EQ(copy, c.copy) << c.path.substr(0, 40) << " " << c.number;
    // This measures the last path part. Without a slash rfind gives npos, and the unsigned
    // arithmetic wraps round to the full size, which is what is wanted then.
    EXPECT_LE(copy.size() - copy.rfind('/') - 1, 255u);
    EXPECT_TRUE(utf8_valid(copy));
  }
}


// [SECTION] The synced file list

TEST_F(SpaceSyncTest, ProjectFilesListsSyncedFilesInByteOrderAndStaysInside) {
  const std::string proj = fresh_project("files");
  // The unwanted ones each break a rule of their own: a hidden name, a folder starting with a dot,
  // an extension that isn't synced, one in capitals ("data.CSV"), and the two names CLAUDE.md and
  // ZOVR_FOR_AI.md at whatever depth they are placed here.
  for (const char* path : {"main.zv", "plan.zvp", "notes/a.md", "notes/.old.md", "data.CSV", "img/logo.png",
                           ".zovr/sync.txt", "CLAUDE.md", "notes/ZOVR_FOR_AI.md", "deep/er/CLAUDE.md", "deep/er/b.txt"})
    put(proj, path, "x");
  write_bytes(fs::path(home.path()) / "outside" / "x.md", "secret");
  const fs::path p = root() / proj;
  fs::create_symlink("notes", p / "inlink");                               // a folder inside: walked
  fs::create_symlink("main.zv", p / "in.md");                              // a file inside: listed
  fs::create_symlink(fs::path(home.path()) / "outside", p / "outlink");     // a folder outside: left out
  fs::create_symlink(fs::path(home.path()) / "outside" / "x.md", p / "out.md");  // a file outside: left out
  fs::create_symlink("nowhere.md", p / "broken.md");                       // broken: left out
  fs::create_symlink("..", p / "notes" / "up");                            // a cycle: not entered
  fs::create_symlink(".", p / "loop");
  // A file reached through a link inside the project is listed under the link's path as well, so
  // "inlink/a.md" and "notes/a.md" are both here for one file. Comparing the whole text also
  // proves the order and that the two cycles ended.
  EXPECT_EQ(project_files(proj).view(), "deep/er/b.txt\nin.md\ninlink/a.md\nmain.zv\nnotes/a.md\nplan.zvp\n");
  // The second argument is put before each path found and the third is a list to add to, so "x"
  // stays first and isn't sorted in.
  EXPECT_EQ(project_files(proj + "/notes", "notes/", "x\n").view(), "x\nnotes/a.md\n");
  EXPECT_EQ(project_files("missing-project").view(), "");
}

TEST_F(SpaceSyncTest, ProjectFilesLeavesOutTheProjectsDesktopApp) {
  // A pull refuses that folder, so a push of it would keep the two trees apart for good.
  const std::string proj = fresh_project("deskapp");
  for (const char* path : {"main.zv", "Desktop app/run.json", "Desktop app/sub/x.md", "notes/Desktop app/y.md"})
    put(proj, path, "x");
  // Only the folder at the top of the project is left out. One of the same name further down is an
  // ordinary folder, and its file is listed.
  EXPECT_EQ(project_files(proj).view(), "main.zv\nnotes/Desktop app/y.md\n");
}

// [SECTION] The sync book

TEST_F(SpaceSyncTest, BookRecordsEachPathOnceAndSavesInKnownOrder) {
  const std::string proj = shared_project("book");
  load_sync_book(proj);
  EXPECT_TRUE(save_sync_book(proj));
  // A book without entries still has both head lines. The sequence is empty, not 0, as no pull has
  // set it yet.
  EXPECT_EQ(book_file(proj), "#seq\t\n#space\tsp-1\n");

  sync_note_file(proj, "data.md", "1", sha("d"));
  sync_note_file(proj, "a.md", "2", sha("a"));        // the tail of a listed path is still new
  sync_note_file(proj, "data.md", "3", sha("d2"));    // recorded again: listed once, new values
  sync_note_file(proj, "gone.md", "4", "");           // recorded as deleted
  state_set("sp.seq:" + proj, "12");
  // The list keeps the order of first recording and isn't sorted. "a.md" and its line feed also
  // occur at the end of the "data.md" line, so a lookup by plain text search would take it for
  // known and its changes would never be saved.
  EXPECT_EQ(state_get("sp.known:" + proj), "data.md\na.md\ngone.md\n");
  EXPECT_TRUE(save_sync_book(proj));
  // An entry is path, revision and hash, parted by tabs. An empty hash means deleted, as for
  // "gone.md", which keeps its revision so the deletion isn't mistaken for a file never seen.
  EXPECT_EQ(book_file(proj), "#seq\t12\n#space\tsp-1\ndata.md\t3\t" + sha("d2") + "\na.md\t2\t" + sha("a") +
                                 "\ngone.md\t4\t\n");

  // The ".zovr" folder removed by hand is made again; one that can't be made is no stop.
  fs::remove_all(root() / proj / ".zovr");
  EXPECT_TRUE(save_sync_book(proj));
  EXPECT_NE(book_file(proj), "(none)");
  fs::remove_all(root() / proj / ".zovr");
  // A plain file of that name blocks the folder from being made, whoever runs the test, which a
  // permission change wouldn't do for root.
  write_bytes(root() / proj / ".zovr", "a file where the folder should be");
  EXPECT_FALSE(save_sync_book(proj));
}

TEST_F(SpaceSyncTest, BookLoadsWellFormedLinesOfItsOwnSpaceOnly) {
  const std::string a_sha = sha("a");
  // The number of fields decides what a line is: two fields make a head line and three an entry,
  // so "#seq" with a third field loads as a path called "#seq". Lines with one or four fields are
  // passed over. A revision that isn't all digits is dropped but its hash kept, since revisions
  // are put into push bodies without quotes. A book naming another space gives nothing at all,
  // because its revisions mean nothing in this one.
  const struct {
    const char* name;
    std::string file;
    std::string seq, known, a_rev, a_sha;
  } cases[] = {
      {"empty book", "#seq\t\n", "", "", "", ""},
      {"missing file", "", "", "", "", ""},
      {"deleted entry", "#seq\t5\na.md\t3\t\n", "5", "a.md\n", "3", ""},
      {"malformed lines", "#seq\t9\n\nonefield\nx\ty\tz\tw\n#seq\t9\tx\na.md\t7\t" + a_sha + "\n", "9", "#seq\na.md\n",
       "7", a_sha},
      {"a path twice", "a.md\t1\tx\na.md\t2\t" + a_sha + "\n", "", "a.md\na.md\n", "2", a_sha},
      {"its own space", "#seq\t4\n#space\tsp-1\na.md\t1\t" + a_sha + "\n", "4", "a.md\n", "1", a_sha},
      {"another space", "#seq\t4\n#space\tsp-old\na.md\t1\t" + a_sha + "\n", "", "", "", ""},
      {"numbers that aren't digits", "#seq\t1,\"x\":2\na.md\t7x\t" + a_sha + "\n", "", "a.md\n", "", a_sha},
      {"an empty path", "#seq\t2\n\t5\tx\na.md\t1\t" + a_sha + "\n", "2", "a.md\n", "1", a_sha},
  };
  for (const auto& c : cases) {
    const std::string proj = shared_project("load");
    // An empty file would be a different case from no file, so here none is written.
    if (std::string(c.name) != "missing file") write_bytes(root() / proj / ".zovr" / "sync.txt", c.file);
    load_sync_book(proj);
    // The book counts as loaded even when the file was missing or belonged to another space;
    // otherwise it would be read again each time.
    EXPECT_EQ(state_get("sp.loaded:" + proj), "1") << c.name;
    EXPECT_EQ(state_get("sp.seq:" + proj), c.seq) << c.name;
    EXPECT_EQ(state_get("sp.known:" + proj), c.known) << c.name;
    EXPECT_EQ(state_get("sp.rev:" + proj + "/a.md"), c.a_rev) << c.name;
    EXPECT_EQ(state_get("sp.sha:" + proj + "/a.md"), c.a_sha) << c.name;
  }

  // A path listed twice is saved twice, as it was loaded.
  const std::string twice = shared_project("load");
  write_bytes(root() / twice / ".zovr" / "sync.txt", "a.md\t1\tx\na.md\t2\ty\n");
  prepare_sync_book(twice);
  save_sync_book(twice);
  // The list holds the path twice, but revision and hash are stored once per path, so the later
  // line's values are written for both.
  EXPECT_EQ(book_file(twice), "#seq\t\n#space\tsp-1\na.md\t2\ty\na.md\t2\ty\n");
  // Loaded once per run: a changed file on disk is not read again.
  write_bytes(root() / twice / ".zovr" / "sync.txt", "#seq\t99\n");
  prepare_sync_book(twice);
  // Still empty and not 99: what is in memory wins over a file changed while the program runs.
  EXPECT_EQ(state_get("sp.seq:" + twice), "");
}

// What the book writes must read back the same after a restart: a space id with a tab or a line
// feed would make the "#space" line more fields or lines, and an empty path a line that loads as
// another book.
TEST_F(SpaceSyncTest, BookReadsBackWhatItWrote) {
  // The third id has blanks at both ends and a tab inside. Trimming alone would still leave the
  // tab, so the id must be turned down as a whole.
  for (const char* id : {"sp\tx", "sp\nx", "  sp\tx \n"}) {
    const std::string proj = shared_project("odd-id", id);
    EXPECT_EQ(read_space_id(proj), "") << id;
    EXPECT_FALSE(project_is_shared(proj)) << id;
  }
  const std::string proj = shared_project("empty-path");
  load_sync_book(proj);
  sync_note_file(proj, "", "3", sha("x"));
  sync_note_file(proj, "a.md", "1", sha("a"));
  EXPECT_EQ(state_get("sp.known:" + proj), "a.md\n");
  // This is the key an empty path would have been stored under, so nothing was kept for it apart
  // from the list either.
  EXPECT_EQ(state_get("sp.rev:" + proj + "/"), "");
  EXPECT_TRUE(save_sync_book(proj));
  EXPECT_EQ(book_file(proj), "#seq\t\n#space\tsp-1\na.md\t1\t" + sha("a") + "\n");
}

TEST_F(SpaceSyncTest, BookInMemoryOfAnotherSpaceIsForgotten) {
  const std::string proj = shared_project("reshared");
  put(proj, "a.md", "a");
  prepare_sync_book(proj);
  // The file isn't on disk, so with this entry left in the book the next push would look like a
  // deletion of "old.md" at revision 5.
  sync_note_file(proj, "old.md", "5", sha("old"));
  state_set("sp.seq:" + proj, "40");
  // The project is shared again into a new space: the old book must not send its deletion there.
  write_bytes(root() / proj / ".zovr" / "space.txt", "sp-new");
  // The book is compared with the space file here, before a change is looked for. No explicit
  // reload is needed.
  push_next_change(proj);
  ASSERT_TRUE(wait_for_job("sync"));
  ASSERT_FALSE(service.requests("/v1/space/push").empty());
  // A base revision of 0 says that the file is new to this space, even though the project had been
  // bound to another one before.
  EXPECT_EQ(service.requests("/v1/space/push").back().body,
            R"({"space":"sp-new","path":"a.md","content":"a","base_rev":0})");
  // Even "a.md" isn't listed yet: sending a change doesn't record it, that happens once the reply
  // is taken in.
  EXPECT_EQ(state_get("sp.known:" + proj), "");
  EXPECT_EQ(state_get("sp.seq:" + proj), "");
  EXPECT_EQ(state_get("sp.sha:" + proj + "/old.md"), "");
}

// [SECTION] Applying a pull

std::string change(std::string_view path, int rev, std::optional<std::string_view> content,
                   std::string_view by = "bob@example.com") {
  // Path, person and content go through json_pair, so control characters, quotes and even a NUL
  // byte reach the reply as valid JSON. The revision is put in as a bare number.
  std::string item = "{" + json_pair("path", path).str() + ",\"rev\":" + std::to_string(rev) + "," +
                     json_pair("by", by).str() + ",";
  // No content makes the item a deletion. That is different from an empty content, which is an
  // empty file.
  item += content ? "\"deleted\":false," + json_pair("content", *content).str() : std::string("\"deleted\":true");
  return item + "}";
}

// The sequence defaults to 7 while the tests' books start at 3, so a book that wasn't moved on is
// noticed.
std::string pull_reply(const std::string& changed, int seq = 7) {
  return R"({"here":[],"members":["ana@example.com"],"changed":[)" + changed + R"(],"seq":)" + std::to_string(seq) + "}";
}

struct BookLine {
  std::string path, rev;
  std::optional<std::string> text;  // what was exchanged; nothing: recorded as deleted
};

// One pull from start to end: the project, its book and an open tab before, the reply, and what
// must be there afterwards. Files named in "files" but not in "after" are expected to stay as they
// were.
struct PullCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // before, project-relative
  std::vector<BookLine> book;
  std::string tab;                    // open in a tab ("" none)
  // Nothing here means that the tab has no unsaved changes, which is not the same as an emptied
  // tab.
  std::optional<std::string> edits;   // the tab's unsaved text
  std::string changed;                // the reply's "changed" items
  std::vector<std::pair<std::string, std::optional<std::string>>> after;  // nothing: not there
  std::vector<BookLine> book_after;
  size_t toasts = 0;
  std::optional<std::string> tab_after;  // the tab's text after, when it stays open
  bool tab_dirty_after = false;
};

TEST_F(SpaceSyncTest, ApplyPullBringsEveryCaseAboutWithoutLosingLocalWork) {
  const std::string copy = "a (from bob).md";
  const std::string long_md = std::string(250, 'l') + ".md";
  // The original name is 253 bytes and the suffix adds 11, which would pass the limit of 255. The
  // stem is cut to 241: 241 + 11 + 3 = 255.
  const std::string long_copy = std::string(241, 'l') + " (from bob).md";
  // A file is written over when its hash still equals the one in the book and its tab has no
  // unsaved text. Otherwise the local text stays and theirs goes into a copy, unless the two are
  // equal. A copy may be replaced only while it still holds what the sync put there; an edited one
  // stays and the next number is used. A deletion never removes changed text, but is still
  // recorded. If a change can't be written, its book entry stays as it was, so the book never
  // claims a text that isn't on disk.
  const PullCase cases[] = {
      {"already known", {{"a.md", "mine"}}, {{"a.md", "2", "old"}}, "", {}, change("a.md", 2, "theirs"),
       {{"a.md", "mine"}, {copy, {}}}, {{"a.md", "2", "old"}}, 0, {}, false},
      {"new file", {}, {}, "", {}, change("new.md", 1, "hi"), {{"new.md", "hi"}}, {{"new.md", "1", "hi"}}, 0, {}, false},
      {"written over, clean tab", {{"a.md", "old"}}, {{"a.md", "1", "old"}}, "a.md", {}, change("a.md", 2, "new"),
       {{"a.md", "new"}, {copy, {}}}, {{"a.md", "2", "new"}}, 0, "new", false},
      {"dirty tab", {{"a.md", "old"}}, {{"a.md", "1", "old"}}, "a.md", "typed", change("a.md", 2, "new"),
       {{"a.md", "old"}, {copy, "new"}}, {{"a.md", "2", "new"}}, 1, "typed", true},
      {"dirty tab holding their text", {{"a.md", "old"}}, {{"a.md", "1", "old"}}, "a.md", "new",
       change("a.md", 2, "new"), {{"a.md", "new"}, {copy, {}}}, {{"a.md", "2", "new"}}, 0, "new", true},
      {"conflict replaces an earlier copy the sync wrote", {{"a.md", "mine"}, {copy, "earlier"}},
       {{"a.md", "1", "old"}, {copy, "1", "earlier"}}, "", {}, change("a.md", 2, "theirs"),
       {{"a.md", "mine"}, {copy, "theirs"}}, {{"a.md", "2", "theirs"}, {copy, "1", "earlier"}}, 1, {}, false},
      {"an edited copy stays, theirs gets the next name", {{"a.md", "mine"}, {copy, "my edit of the copy"}},
       {{"a.md", "1", "old"}, {copy, "1", "my edit of the copy"}}, "", {}, change("a.md", 2, "theirs"),
       {{"a.md", "mine"}, {copy, "my edit of the copy"}, {"a (from bob 2).md", "theirs"}},
       {{"a.md", "2", "theirs"}, {copy, "1", "my edit of the copy"}}, 1, {}, false},
      {"a copy edited before it was synced stays too", {{"a.md", "mine"}, {copy, "earlier, edited"}},
       {{"a.md", "1", "old"}}, "", {}, change("a.md", 2, "theirs"),
       {{"a.md", "mine"}, {copy, "earlier, edited"}, {"a (from bob 2).md", "theirs"}},
       {{"a.md", "2", "theirs"}}, 1, {}, false},
      {"two conflicts in one reply: one copy", {{"a.md", "mine"}}, {{"a.md", "1", "old"}}, "", {},
       change("a.md", 2, "one") + "," + change("a.md", 3, "two"), {{"a.md", "mine"}, {copy, "two"}},
       {{"a.md", "3", "two"}}, 2, {}, false},
      {"a copy whose name would pass 255 bytes", {{long_md, "mine"}}, {{long_md, "1", "old"}}, "", {},
       change(long_md, 2, "theirs"), {{long_md, "mine"}, {long_copy, "theirs"}}, {{long_md, "2", "theirs"}}, 1, {},
       false},
      {"a text with a NUL byte, new", {}, {}, "", {}, change("new.md", 1, std::string("a\0b", 3)), {{"new.md", {}}}, {},
       1, {}, false},
      {"a text with a NUL byte over a file", {{"a.md", "old"}}, {{"a.md", "1", "old"}}, "", {},
       change("a.md", 2, std::string("x\0", 2)), {{"a.md", "old"}, {copy, {}}}, {{"a.md", "1", "old"}}, 1, {}, false},
      {"a text with a NUL byte against a local edit", {{"a.md", "mine"}}, {{"a.md", "1", "old"}}, "", {},
       change("a.md", 2, std::string("x\0", 2)), {{"a.md", "mine"}, {copy, {}}}, {{"a.md", "1", "old"}}, 1, {}, false},
      {"conflict in a sub-folder", {{"notes/plan.md", "mine"}}, {{"notes/plan.md", "1", "old"}}, "", {},
       change("notes/plan.md", 2, "theirs"), {{"notes/plan.md", "mine"}, {"notes/plan (from bob).md", "theirs"}},
       {{"notes/plan.md", "2", "theirs"}}, 1, {}, false},
      {"never synced, other text", {{"a.md", "mine"}}, {}, "", {}, change("a.md", 1, "theirs"),
       {{"a.md", "mine"}, {copy, "theirs"}}, {{"a.md", "1", "theirs"}}, 1, {}, false},
      {"equal text", {{"a.md", "same"}}, {{"a.md", "1", "old"}}, "", {}, change("a.md", 2, "same"),
       {{"a.md", "same"}, {copy, {}}}, {{"a.md", "2", "same"}}, 0, {}, false},
      {"not UTF-8 locally", {{"a.md", "\xFF\xFE"}}, {{"a.md", "1", "old"}}, "", {}, change("a.md", 2, "new"),
       {{"a.md", "\xFF\xFE"}, {copy, "new"}}, {{"a.md", "2", "new"}}, 1, {}, false},
      {"deleted, untouched", {{"a.md", "old"}}, {{"a.md", "1", "old"}}, "a.md", {}, change("a.md", 2, {}),
       {{"a.md", {}}}, {{"a.md", "2", {}}}, 0, {}, false},
      {"deleted, changed", {{"a.md", "mine"}}, {{"a.md", "1", "old"}}, "", {}, change("a.md", 2, {}),
       {{"a.md", "mine"}}, {{"a.md", "2", {}}}, 0, {}, false},
      {"deleted, missing", {}, {{"a.md", "1", "old"}}, "", {}, change("a.md", 2, {}), {{"a.md", {}}},
       {{"a.md", "2", {}}}, 0, {}, false},
      {"deleted, dirty tab", {{"a.md", "old"}}, {{"a.md", "1", "old"}}, "a.md", "typed", change("a.md", 2, {}),
       {{"a.md", "old"}}, {{"a.md", "2", {}}}, 0, "typed", true},
      {"sub-folder that doesn't exist yet", {}, {}, "", {}, change("new/deeper/b.md", 1, "x"),
       {{"new/deeper/b.md", "x"}}, {{"new/deeper/b.md", "1", "x"}}, 0, {}, false},
      {"a folder where the file should be", {{"a.md/inner.txt", "keep"}}, {}, "", {}, change("a.md", 1, "x"),
       {{"a.md/inner.txt", "keep"}}, {}, 1, {}, false},
      {"a folder where the deleted file was", {{"a.md/inner.txt", "keep"}}, {{"a.md", "1", "old"}}, "", {},
       change("a.md", 2, {}), {{"a.md/inner.txt", "keep"}}, {{"a.md", "1", "old"}}, 1, {}, false},
      {"a file where a folder should be", {{"sub", "plain"}}, {}, "", {}, change("sub/a.md", 1, "x"),
       {{"sub", "plain"}}, {}, 1, {}, false},
      {"two changes of one path in order", {}, {}, "", {}, change("a.md", 1, "one") + "," + change("a.md", 2, "two"),
       {{"a.md", "two"}}, {{"a.md", "2", "two"}}, 0, {}, false},
  };
  for (const PullCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proj = shared_project("pull");
    for (const auto& [path, text] : c.files) put(proj, path, text);
    // Starting at 3 and ending at 7 shows that the pull's sequence was taken over, also in cases
    // where nothing else changes.
    std::string book = "#seq\t3\n#space\tsp-1\n";
    for (const BookLine& line : c.book) book += line.path + "\t" + line.rev + "\t" + (line.text ? sha(*line.text) : "") + "\n";
    write_bytes(root() / proj / ".zovr" / "sync.txt", book);
    // The sync wrote "earlier" into the copy (a conflict earlier in this run).
    state_set("sp.copy:" + proj + "/" + copy, sha("earlier"));
    // A file next to the project folders, so that the comparison of everything outside has
    // something to lose.
    write_bytes(fs::path(home.path()) / "elsewhere.md", "not the project's");
    const std::string rel = proj + "/" + c.tab;
    if (!c.tab.empty()) {
      open_tab(rel);
      // Replacing the buffer after opening leaves the text on disk and the text in the tab
      // different, which is what unsaved typing looks like.
      if (c.edits) state_set("buf:" + rel, *c.edits);
    }
    // Taken after the setup and before the pull, so a difference later on can come from the pull
    // alone.
    const std::string outside = everything_but(proj);

    apply_pull(proj, pull_reply(c.changed), 200);

    EXPECT_EQ(state_get("sync.state"), "live");
    // The expectation starts from the files before and applies "after" to them. Comparing the
    // whole tree then also catches a file that no case mentions, such as a stray copy or a
    // leftover temporary file.
    std::map<std::string, std::string> expected_tree(c.files.begin(), c.files.end());
    for (const auto& [path, text] : c.after) {
      EXPECT_EQ(disk(proj, path), text) << path;
      if (text)
        expected_tree[path] = *text;
      else
        expected_tree.erase(path);
    }
    EXPECT_EQ(tree(proj), expected_tree);
    // The sequence moves on even when a change couldn't be written. The entry's old revision and
    // the notice are what remain of such a change.
    std::string expected = "#seq\t7\n#space\tsp-1\n";
    for (const BookLine& line : c.book_after)
      expected += line.path + "\t" + line.rev + "\t" + (line.text ? sha(*line.text) : "") + "\n";
    EXPECT_EQ(book_file(proj), expected);
    EXPECT_EQ(toasts().size(), c.toasts);
    // The line feed keeps a longer path that begins the same from matching. Without a tab in the
    // case, the path ends in a slash and matches no tab.
    const bool open = state_get("tabs").view().find(rel + "\n") != std::string_view::npos;
    EXPECT_EQ(open, c.tab_after.has_value());
    if (c.tab_after && open) {
      EXPECT_EQ(state_get("buf:" + rel), *c.tab_after);
      // With typed text that equals theirs, the file is written and the tab keeps its unsaved
      // mark, so the mark is compared separately from the text.
      EXPECT_EQ(is_dirty(rel), c.tab_dirty_after);
    }
    EXPECT_EQ(everything_but(proj), outside);
    // Tabs live in shared state. One left open would count as open in the next case, which uses
    // the same project name.
    forget_tabs();
  }
}

TEST_F(SpaceSyncTest, ApplyPullNamesTheOtherPersonInTheConflictNotice) {
  const std::string proj = shared_project("notice");
  put(proj, "notes/plan.md", "mine");
  apply_pull(proj, pull_reply(change("notes/plan.md", 1, "theirs", "ana@example.com")), 200);
  // The notice shows the part of the address before the "@" and the path within the project. The
  // copy isn't named here, since it got the plain name without a number.
  EXPECT_EQ(toasts(), std::vector<std::string>{icon("warning").str() +
                                               "  ana also changed notes/plan.md — their version is saved next to yours"});
}

TEST_F(SpaceSyncTest, ApplyPullPassesOverEveryPathItMayNotWrite) {
  write_bytes(fs::path(home.path()) / "outside" / "keep.md", "outside");
  // One path for each rule: absolute, climbing, hidden, empty or dotted parts, a backslash,
  // control characters (also U+0085, which is two bytes in UTF-8), extensions that aren't synced,
  // and the reserved names. 253 + 3 bytes make a name of 256, one past the limit. The two under
  // "out" look ordinary and are refused because that folder is a link leading out of the project.
  const std::string refused[] = {
      "", "/abs.md", "../x.md", "a/../b.md", "./a.md", ".zovr/sync.txt", ".hidden.md", "a//b.md", "a/", "a\\b.md",
      "ctl\x01.md", "tab\t.md", "c1\xC2\x85.md", "x.png", "Makefile", "a.MD", "CLAUDE.md", "deep/CLAUDE.md",
      "ZOVR_FOR_AI.md", "notes/ZOVR_FOR_AI.md", "Desktop app/run.json", "Desktop app/sub/x.md",
      std::string(253, 'n') + ".md", std::string(2000, 'p') + ".md", "out/keep.md", "out/new.md",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path.substr(0, 60));
    const std::string proj = shared_project("refused");
    put(proj, "main.zv", "main");
    // The link is made anew for each path, since the project is set up again in every turn.
    fs::create_symlink(fs::path(home.path()) / "outside", root() / proj / "out");
    const std::string outside = everything_but(proj);
    // The list of synced files stands for the inside of the project here, and the book's text
    // below for the folder the list leaves out.
    const std::string inside_before = project_files(proj).str();
    apply_pull(proj, pull_reply(change(path, 1, "evil")), 200);
    EXPECT_EQ(state_get("sync.state"), "live");
    // The sequence still moves to 7, so the next pull doesn't bring the same refused path again,
    // and no entry is made for it.
    EXPECT_EQ(book_file(proj), "#seq\t7\n#space\tsp-1\n");
    EXPECT_EQ(project_files(proj).str(), inside_before);
    EXPECT_EQ(disk(proj, "main.zv"), "main");
    // Passed over without a notice, unlike a path that is allowed but can't be written, which is
    // shown.
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(everything_but(proj), outside);
  }
  // A link in the project's place is replaced itself; the file it led to stays as it was.
  const std::string proj = shared_project("link");
  fs::create_symlink(fs::path(home.path()) / "outside" / "keep.md", root() / proj / "ln.md");
  // The hash is that of the text behind the link, so the file counts as unchanged and may be
  // written over. With another hash this would be a conflict and the link would never be touched.
  write_bytes(root() / proj / ".zovr" / "sync.txt", "ln.md\t1\t" + sha("outside") + "\n");
  apply_pull(proj, pull_reply(change("ln.md", 2, "new")), 200);
  EXPECT_EQ(disk(proj, "ln.md"), "new");
  EXPECT_EQ(read_bytes(fs::path(home.path()) / "outside" / "keep.md"), "outside");
}

TEST_F(SpaceSyncTest, ApplyPullFillsPresenceAndMembersWithoutControlCharacters) {
  const std::string proj = shared_project("here");
  // Presence is stored as one line per person with a tab before the file, so a tab or line feed in
  // an address could forge another person. With the control characters dropped, "ev\til@x\nfake@x"
  // becomes the single odd address "evil@xfake@x". Bob is offline and is left out of presence, but
  // he is still a member.
  apply_pull(proj,
             R"({"here":[{"online":true,"email":"ana@x","file":"main.zv"},{"online":false,"email":"bob@x","file":"a.md"},)"
             R"({"online":true,"email":"ev\til@x\nfake@x","file":"a\nb.md"}],"members":["ana@x","b\u0000ob\r@x"],)"
             R"("changed":[],"seq":5})",
             200);
  EXPECT_EQ(state_get("sync.state"), "live");
  EXPECT_EQ(state_get("space.here:" + proj), "ana@x\tmain.zv\nevil@xfake@x\tab.md\n");
  EXPECT_EQ(state_get("space.members:" + proj), "2");
  EXPECT_EQ(state_get("space.list:" + proj), "ana@x\nbob@x\n");
  EXPECT_EQ(state_get("sp.seq:" + proj), "5");
  EXPECT_EQ(book_file(proj), "#seq\t5\n#space\tsp-1\n");
  // Empty lists are an answer and not a gap: they replace what the last pull stored, and the
  // member count becomes "0".
  apply_pull(proj, R"({"here":[],"members":[],"changed":[],"seq":6})", 200);
  EXPECT_EQ(state_get("space.here:" + proj), "");
  EXPECT_EQ(state_get("space.members:" + proj), "0");
  EXPECT_EQ(state_get("space.list:" + proj), "");
}

TEST_F(SpaceSyncTest, ApplyPullTakesAHostileReplyAsFailedAndChangesNothing) {
  const std::string good_change = change("a.md", 2, "theirs");
  const std::string here = R"("here":[{"online":true,"email":"ana@x","file":""}])";
  const std::string members = R"("members":["ana@x"])";
  const std::string changed = R"("changed":[)" + good_change + "]";
  // Puts the reply together from its four parts, and an empty part is left out completely. That is
  // how the cases for a missing key are made.
  auto reply = [&](std::string h, std::string m, std::string c, std::string s) {
    std::string body = "{";
    for (const std::string* part : {&h, &m, &c, &s}) {
      if (part->empty()) continue;
      // The body starts as one brace, so a size over 1 means that a part is already there and a
      // comma is due. This keeps the JSON valid when the first part is the missing one.
      if (body.size() > 1) body += ",";
      body += *part;
    }
    return body + "}";
  };
  const std::string seq = R"("seq":9)";
  auto with_change = [&](const std::string& item) { return reply(here, members, R"("changed":[)" + item + "]", seq); };
  // Each case breaks one thing in a reply that is otherwise good. The whole reply must be checked
  // before the first change is applied: in "a later entry bad" the first change alone would have
  // been written. Numbers must be plain whole ones, because revision and sequence are put unquoted
  // into later request bodies, and a text such as 1,"x":2 would add a field there. The last value
  // is 2 to the power of 64, one more than an unsigned 64-bit number can hold.
  const struct {
    const char* name;
    std::string body;
    int64_t status;
  } cases[] = {
      {"no reply", reply(here, members, changed, seq), 0},
      {"status 500", reply(here, members, changed, seq), 500},
      {"not JSON", "<html>busy</html>", 200},
      {"a JSON text", "\"ok\"", 200},
      {"no here", reply("", members, changed, seq), 200},
      {"no members", reply(here, "", changed, seq), 200},
      {"no changed", reply(here, members, "", seq), 200},
      {"no seq", reply(here, members, changed, ""), 200},
      {"here an object", reply(R"("here":{"online":true})", members, changed, seq), 200},
      {"email a number", reply(R"("here":[{"online":true,"email":5,"file":""}])", members, changed, seq), 200},
      {"file null", reply(R"("here":[{"online":true,"email":"a","file":null}])", members, changed, seq), 200},
      {"here item a text", reply(R"("here":["ana"])", members, changed, seq), 200},
      {"here item without online", reply(R"("here":[{"email":"a","file":""}])", members, changed, seq), 200},
      {"online item without file", reply(R"("here":[{"online":"true","email":"a"}])", members, changed, seq), 200},
      {"members a text", reply(here, R"("members":"ana@x")", changed, seq), 200},
      {"member a number", reply(here, R"("members":[1])", changed, seq), 200},
      {"changed an object", reply(here, members, R"("changed":{})", seq), 200},
      {"path a number", with_change(R"({"path":5,"rev":2,"by":"b","deleted":false,"content":"x"})"), 200},
      {"no by", with_change(R"({"path":"a.md","rev":2,"deleted":false,"content":"x"})"), 200},
      {"no rev", with_change(R"({"path":"a.md","by":"b","deleted":false,"content":"x"})"), 200},
      {"rev as text", with_change(R"({"path":"a.md","rev":"2","by":"b","deleted":false,"content":"x"})"), 200},
      {"rev forging a body", with_change(R"({"path":"a.md","rev":"1,\"x\":2","by":"b","deleted":false,"content":"x"})"),
       200},
      {"rev a fraction", with_change(R"({"path":"a.md","rev":2.5,"by":"b","deleted":false,"content":"x"})"), 200},
      {"rev negative", with_change(R"({"path":"a.md","rev":-1,"by":"b","deleted":false,"content":"x"})"), 200},
      {"new rev, no deleted", with_change(R"({"path":"a.md","rev":2,"by":"b","content":"x"})"), 200},
      {"no content", with_change(R"({"path":"a.md","rev":2,"by":"b","deleted":false})"), 200},
      {"content a number", with_change(R"({"path":"a.md","rev":2,"by":"b","deleted":false,"content":5})"), 200},
      {"a later entry bad", with_change(good_change + R"(,{"path":"b.md","rev":1,"by":"b","deleted":false})"), 200},
      {"seq 2.0", reply(here, members, changed, R"("seq":2.0)"), 200},
      {"seq as text", reply(here, members, changed, R"("seq":"9")"), 200},
      {"seq negative", reply(here, members, changed, R"("seq":-9)"), 200},
      {"seq past 64 bits", reply(here, members, changed, R"("seq":18446744073709551616)"), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proj = shared_project("hostile");
    put(proj, "a.md", "old");
    const std::string book = "#seq\t3\n#space\tsp-1\na.md\t1\t" + sha("old") + "\n";
    write_bytes(root() / proj / ".zovr" / "sync.txt", book);
    // Values no reply here contains, so both being replaced and being emptied would be noticed.
    state_set("space.here:" + proj, "before\t\n");
    state_set("space.list:" + proj, "before\n");
    // Set to "live" first, so that "offline" below must come from this very call and not from the
    // case before.
    state_set("sync.state", "live");
    const std::string outside = everything_but(proj);
    apply_pull(proj, c.body, c.status);
    EXPECT_EQ(state_get("sync.state"), "offline");
    EXPECT_EQ(state_get("space.here:" + proj), "before\t\n");
    EXPECT_EQ(state_get("space.list:" + proj), "before\n");
    // This 3 comes from the book on disk: the book is loaded even though the reply is then turned
    // down.
    EXPECT_EQ(state_get("sp.seq:" + proj), "3");
    EXPECT_EQ(disk(proj, "a.md"), "old");
    // The items written out above come from "b", so this is the name a copy of theirs would have
    // had.
    EXPECT_EQ(disk(proj, "a (from b).md"), std::nullopt);
    EXPECT_EQ(book_file(proj), book);
    EXPECT_EQ(everything_but(proj), outside);
  }
  // The same reply made whole is applied: the cases above fail for what they break alone.
  const std::string proj = shared_project("hostile");
  // Without "a.md" on disk the change is simply a new file, so its text can be checked without a
  // conflict.
  apply_pull(proj, reply(here, members, changed, seq), 200);
  EXPECT_EQ(state_get("sync.state"), "live");
  EXPECT_EQ(disk(proj, "a.md"), "theirs");
  // A change whose revision is already known needs neither "deleted" nor "content".
  apply_pull(proj, with_change(R"({"path":"a.md","rev":2,"by":"b"})"), 200);
  EXPECT_EQ(state_get("sync.state"), "live");
}

TEST_F(SpaceSyncTest, ApplyPullReadsOnlineAndDeletedAsTextAndSkipsWhatOfflineMembersLack) {
  // What the sync reads of an item is read as text: "true" counts, in any JSON form; an offline
  // member's address and file are never read.
  const std::string proj = shared_project("lenient");
  put(proj, "a.md", "old");
  write_bytes(root() / proj / ".zovr" / "sync.txt", "#seq\t3\n#space\tsp-1\na.md\t1\t" + sha("old") + "\n");
  // The last person is "yes" and has a number for an address. An address like that fails the reply
  // for someone online, so the "live" below proves that "yes" counts as offline. In the same way
  // "deleted":"no" is not "true", so "b.md" is written.
  apply_pull(proj,
             R"({"here":[{"online":"true","email":"ana@x","file":"a.md"},{"online":false,"file":""},{"online":0},)"
             R"({"online":"yes","email":7}],"members":["ana@x"],)"
             R"("changed":[{"path":"a.md","rev":2,"by":"ana@x","deleted":"true"},)"
             R"({"path":"b.md","rev":1,"by":"ana@x","deleted":"no","content":"b"}],"seq":4})",
             200);
  EXPECT_EQ(state_get("sync.state"), "live");
  EXPECT_EQ(state_get("space.here:" + proj), "ana@x\ta.md\n");
  EXPECT_EQ(disk(proj, "a.md"), std::nullopt);
  EXPECT_EQ(disk(proj, "b.md"), "b");
  // The deleted file keeps its place and gets an empty hash, and the new file is added after it.
  EXPECT_EQ(book_file(proj), "#seq\t4\n#space\tsp-1\na.md\t2\t\nb.md\t1\t" + sha("b") + "\n");
}

TEST_F(SpaceSyncTest, ApplyPullNamesTheNumberedCopyItWrote) {
  const std::string proj = shared_project("numbered");
  put(proj, "notes/b.md", "mine");
  // The copy is there, but the sync has no record of having written it. It must therefore count as
  // the user's own, and the number 2 is used.
  put(proj, "notes/b (from bob).md", "my edit of their copy");
  apply_pull(proj, pull_reply(change("notes/b.md", 1, "theirs")), 200);
  EXPECT_EQ(disk(proj, "notes/b (from bob 2).md"), "theirs");
  // With a number the copy's name isn't the expected one any more, so the notice spells it out
  // with its folder.
  EXPECT_EQ(toasts(), std::vector<std::string>{icon("warning").str() + "  bob also changed notes/b.md — their version is "
                                                                        "saved next to yours as notes/b (from bob 2).md"});
}

TEST_F(SpaceSyncTest, ApplyPullRemovesTemporaryFilesOfKilledWritesOnce) {
  const std::string proj = shared_project("stale");
  // A pid past the kernel's largest belongs to no process.
  const std::string stale = ".a.md.zovr-99999999.tmp";
  // One in the project folder, one in a sub-folder and one beside the book, as files are written
  // in all three places.
  for (const std::string& folder : {std::string(), std::string("notes/"), std::string(".zovr/")})
    put(proj, folder + stale, "half");
  // The process id in the name tells a leftover from a save under way. This one belongs to the
  // running test, so removing it would break a write that is still going on.
  put(proj, "notes/.keep.md.zovr-" + std::to_string(getpid()) + ".tmp", "a save of this run");
  // The reply has no changes at all, so the tidying doesn't depend on a file being written.
  apply_pull(proj, pull_reply(""), 200);
  for (const std::string& folder : {std::string(), std::string("notes/"), std::string(".zovr/")})
    EXPECT_EQ(disk(proj, folder + stale), std::nullopt) << folder;
  EXPECT_EQ(disk(proj, "notes/.keep.md.zovr-" + std::to_string(getpid()) + ".tmp"), "a save of this run");
}

// [SECTION] Pushing

TEST_F(SpaceSyncTest, PushSendsTheFirstChangeByteForByte) {
  // A quote, a backslash, a tab, a line feed, the control character 1 and a two-byte "é": each
  // needs a different treatment in JSON, and the "é" must go through unescaped.
  const std::string weird = "say \"hi\"\\\t\n\x01\xC3\xA9";
  // Files come first, in the list's byte order, so "Z.md" is ahead of "main.zv" because capitals
  // sort lower. Deletions are looked for only after that. An entry without a revision sends 0. A
  // known path with an empty hash has already been deleted and isn't sent again. A file that isn't
  // UTF-8 can't be put into JSON: it is skipped, yet its presence on disk keeps it from being sent
  // as deleted. The same holds for "a.png", which exists but isn't listed.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<BookLine> book;
    std::string body;  // "" when nothing is pushed
    std::string path, sha;
  } cases[] = {
      {"new file", {{"a.md", "hi"}}, {}, R"({"space":"sp-1","path":"a.md","content":"hi","base_rev":0})", "a.md",
       sha("hi")},
      {"changed file", {{"a.md", "new"}}, {{"a.md", "4", "old"}},
       R"({"space":"sp-1","path":"a.md","content":"new","base_rev":4})", "a.md", sha("new")},
      {"deleted file", {{"a.md", "same"}}, {{"a.md", "1", "same"}, {"b.md", "3", "x"}},
       R"({"space":"sp-1","path":"b.md","deleted":true,"base_rev":3})", "b.md", ""},
      {"deleted, never confirmed", {}, {{"b.md", "", "x"}}, R"({"space":"sp-1","path":"b.md","deleted":true,"base_rev":0})",
       "b.md", ""},
      {"deletion confirmed", {}, {{"b.md", "3", {}}}, "", "", ""},
      {"empty file", {{"a.md", ""}}, {{"a.md", "2", "old"}}, R"({"space":"sp-1","path":"a.md","content":"","base_rev":2})",
       "a.md", sha("")},
      {"quotes and control characters", {{"a.md", weird}}, {},
       R"({"space":"sp-1","path":"a.md","content":"say \"hi\"\\\t\n\u0001é","base_rev":0})", "a.md", sha(weird)},
      {"not UTF-8: not pushed", {{"a.md", "\xFF\xFE"}, {"b.md", "b"}}, {},
       R"({"space":"sp-1","path":"b.md","content":"b","base_rev":0})", "b.md", sha("b")},
      {"only a file that isn't UTF-8", {{"a.md", "\xFF\xFE"}}, {{"a.md", "1", "old"}}, "", "", ""},
      {"content before deletions", {{"z.md", "new"}}, {{"a.md", "1", "x"}},
       R"({"space":"sp-1","path":"z.md","content":"new","base_rev":0})", "z.md", sha("new")},
      {"the first in list order", {{"notes/b.md", "b"}, {"main.zv", "m"}, {"Z.md", "z"}}, {},
       R"({"space":"sp-1","path":"Z.md","content":"z","base_rev":0})", "Z.md", sha("z")},
      {"nothing changed", {{"a.md", "same"}}, {{"a.md", "1", "same"}}, "", "", ""},
      {"a known path still on disk but not listed", {{"a.png", "x"}}, {{"a.png", "1", "x"}}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proj = shared_project("push");
    for (const auto& [path, text] : c.files) put(proj, path, text);
    // This book has no "#space" line, and it is still accepted as the project's own.
    std::string book = "#seq\t3\n";
    for (const BookLine& line : c.book) book += line.path + "\t" + line.rev + "\t" + (line.text ? sha(*line.text) : "") + "\n";
    write_bytes(root() / proj / ".zovr" / "sync.txt", book);
    // The service keeps its requests over all the cases, so only the growth of the list says
    // something about this one.
    const size_t before = service.requests("/v1/space/push").size();
    state_set("sync.phase", "");
    state_set("sync.next", "");
    push_next_change(proj);
    // When nothing is to be sent, the phase stays free and the time of the next round is set. In
    // the other branch that time stays empty, as the round isn't over until the reply is in.
    if (c.body.empty()) {
      EXPECT_EQ(state_get("sync.phase"), "");
      EXPECT_EQ(state_get("sync.next"), "1700000002.0");
      EXPECT_EQ(service.requests("/v1/space/push").size(), before);
      continue;
    }
    EXPECT_EQ(state_get("sync.phase"), "push");
    // Path and hash are kept as they were when sent. Whoever takes in the reply records these, so
    // an edit made in the meantime still differs from the book and is pushed next.
    EXPECT_EQ(state_get("sync.path"), c.path);
    EXPECT_EQ(state_get("sync.sha"), c.sha);
    EXPECT_EQ(state_get("sync.next"), "");
    // Also keeps the cases apart: the next one must not start while this request is still running.
    ASSERT_TRUE(wait_for_job("sync"));
    ASSERT_EQ(service.requests("/v1/space/push").size(), before + 1);
    const std::string sent = service.requests("/v1/space/push").back().body;
    EXPECT_EQ(sent, c.body);
    EXPECT_TRUE(json_valid(sent));
  }
}

TEST_F(SpaceSyncTest, PushDoesNothingWhileARequestIsUnderWay) {
  const std::string proj = shared_project("busy");
  put(proj, "a.md", "changed");
  state_set("sync.phase", "push");
  state_set("sync.next", "5.0");
  push_next_change(proj);
  EXPECT_EQ(state_get("sync.phase"), "push");
  EXPECT_EQ(state_get("sync.next"), "5.0");
  EXPECT_EQ(state_get("sp.loaded:" + proj), "");  // not even the book was read
  EXPECT_TRUE(service.requests("/v1/space/push").empty());
}

// [SECTION] Through the local Zovra Core

class SpaceLocalCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked first, as nothing below can work without a core. A fatal failure in SetUp also skips
    // the body of the test.
    ASSERT_TRUE(core.started()) << "the local Zovra Core did not start: " << core.problem();
    forget_studio_state();  // an earlier test's books of alpha and beta name another core's space
    ASSERT_NO_FATAL_FAILURE(sign_in_at(core, "space-round-trip-device"));
  }
  void TearDown() override {
    keychain_delete(device_entry());
    forget_studio_state();
  }

  fs::path root() const { return fs::path(home.path()) / "Desktop" / "Zovra Studio"; }

  // Pushes every local change of the project, recording each accepted one as the round does.
  void push_all(const std::string& proj) {
    // Each turn sends one change. The limit makes a change that is found over and over end in the
    // failure below instead of a test that never stops.
    for (int i = 0; i < 20; ++i) {
      // A phase that is still set would make push_next_change return at once, as it allows one
      // request at a time.
      state_set("sync.phase", "");
      push_next_change(proj);
      // A phase other than "push" means that nothing was left to send, which is the normal way
      // out.
      if (state_get("sync.phase") != "push") return;
      ASSERT_TRUE(wait_for_job("sync"));
      const StrValue reply = job_output("sync");
      ASSERT_EQ(job_status("sync"), 200) << reply.view();
      ASSERT_EQ(json_text(reply, "ok"), "true") << reply.view();
      // Recorded before the next search. Otherwise the same file would still differ from the book
      // and would be sent again, now with an old base revision.
      sync_note_file(proj, state_get("sync.path"), int_to_text(json_int(reply, "rev")), state_get("sync.sha"));
      save_sync_book(proj);
    }
    FAIL() << "pushes never ended";
  }
  void pull(const std::string& proj) {
    // The sequence goes into the body as a bare number, so an empty one must become 0 or the JSON
    // would be broken. 0 asks for everything from the start.
    const std::string since = state_get("sp.seq:" + proj).empty() ? "0" : state_get("sp.seq:" + proj).str();
    core_post_job("sync", "/v1/space/pull",
                  "{" + json_pair("space", read_space_id(proj)).str() + ",\"since\":" + since + ",\"file\":\"\"}");
    ASSERT_TRUE(wait_for_job("sync"));
    // The job's status goes along with its text, so a failed request is taken as offline and not
    // read as a reply.
    apply_pull(proj, job_output("sync"), job_status("sync"));
  }

  // Members are built in this order and destroyed in reverse, so the temporary home is there
  // before the core starts and goes after it has ended.
  TempHome home;
  LocalZovraCore core{ZOVRA_SOURCE_DIR};
};

TEST_F(SpaceLocalCoreTest, OneFolderPushesAndAnotherBoundToTheSameSpacePulls) {
  const StrValue created = core_post("/v1/space/create", R"({"name":"Team","members":[]})");
  ASSERT_EQ(last_http_status(), 200) << created.view();
  const std::string space = json_text(created, "space").str();
  // Two folders with the same id act as two computers in one space. Each has its own book, as the
  // books are stored by project name.
  for (const char* proj : {"alpha", "beta"}) write_bytes(root() / proj / ".zovr" / "space.txt", space);
  write_bytes(root() / "alpha" / "main.zv", "fn main():\n    print(\"hi\")\n");
  write_bytes(root() / "alpha" / "notes" / "plan.md", "# Plan\n");
  // An extension that isn't synced, to show that it stays behind while its neighbour in the same
  // folder travels.
  write_bytes(root() / "alpha" / "notes" / "picture.png", "not synced");

  push_all("alpha");
  pull("beta");
  EXPECT_EQ(state_get("sync.state"), "live");
  EXPECT_EQ(read_bytes(root() / "beta" / "main.zv"), "fn main():\n    print(\"hi\")\n");
  EXPECT_EQ(read_bytes(root() / "beta" / "notes" / "plan.md"), "# Plan\n");
  EXPECT_FALSE(fs::exists(root() / "beta" / "notes" / "picture.png"));
  // Both folders use the one account signed in during SetUp, so the space has a single member, who
  // is also the one person online.
  EXPECT_EQ(state_get("space.list:beta"), "ada@example.com\n");
  // Nothing follows the tab because the pull above sends an empty "file".
  EXPECT_EQ(state_get("space.here:beta"), "ada@example.com\t\n");
  // Both books now agree, so neither side has anything to push.
  EXPECT_EQ(state_get("sp.sha:beta/main.zv"), state_get("sp.sha:alpha/main.zv"));
  EXPECT_EQ(state_get("sp.rev:beta/notes/plan.md"), "1");
  state_set("sync.phase", "");
  // The pulled files were recorded with their hashes, so they don't look like local edits. Without
  // that, the folder would send back all it had just received.
  push_next_change("beta");
  EXPECT_EQ(state_get("sync.phase"), "");

  // A deletion and an edit travel the same way; the next pull asks only for what is new.
  fs::remove(root() / "alpha" / "notes" / "plan.md");
  write_bytes(root() / "alpha" / "main.zv", "fn main():\n    print(\"bye\")\n");
  // Two more changes, sent one at a time: first the edited "main.zv", then the deletion, as files
  // go before deletions.
  push_all("alpha");
  pull("beta");
  EXPECT_FALSE(fs::exists(root() / "beta" / "notes" / "plan.md"));
  EXPECT_EQ(read_bytes(root() / "beta" / "main.zv"), "fn main():\n    print(\"bye\")\n");
  // The revision counts per file: "main.zv" was written twice, so it is at 2.
  EXPECT_EQ(state_get("sp.rev:beta/main.zv"), "2");
  EXPECT_EQ(state_get("sp.sha:beta/notes/plan.md"), "");
  // The sequence counts over the whole space: two new files, one edit and one deletion make 4.
  EXPECT_EQ(state_get("sp.seq:beta"), "4");
  // Only the start of the book is compared, so the order of the entries below it doesn't matter
  // here.
  EXPECT_EQ(read_bytes(root() / "beta" / ".zovr" / "sync.txt").rfind("#seq\t4\n#space\t" + space + "\n", 0), 0u);
}

TEST_F(SpaceLocalCoreTest, SyncRoundsCarryAnEditFromTheOpenProjectToABackgroundOne) {
  const StrValue created = core_post("/v1/space/create", R"({"name":"Team","members":[]})");
  ASSERT_EQ(last_http_status(), 200) << created.view();
  const std::string space = json_text(created, "space").str();
  for (const char* proj : {"alpha", "beta"}) write_bytes(root() / proj / ".zovr" / "space.txt", space);
  write_bytes(root() / "alpha" / "main.zv", "fn main():\n");
  // Whose turn it is lives in state, and so does the list of shared folders. Left over from
  // elsewhere, either could make the first round go to beta or miss a folder.
  clear_keys({kSyncAlternate, kSyncTurn, kSharedFolders, kSharedFoldersUntil, kSyncNext});
  // This makes alpha the open project, and beta the one served in the background.
  state_set("proj", "alpha");
  std::vector<std::string> served;
  // Rounds back to back: each one's pause is cut short, as a share does.
  for (int round = 0; round < 4; ++round) {
    state_set("sync.next", "0");
    sync_tick();
    // Read straight after the tick that starts the round, while the state still names the project
    // this round is for.
    served.push_back(state_get("sync.proj").str());
    // A round may need several requests, a pull and then a push for example. The limit of 5 keeps
    // a round that never ends from hanging the test, and the check after the loop reports it.
    for (int frame = 0; frame < 5 && !state_get("sync.phase").empty(); ++frame) {
      // Waiting for the request before ticking again means that the next tick finds a reply and
      // not an unfinished job.
      ASSERT_TRUE(wait_for_job("sync"));
      sync_tick();
      // The pull's file work, the search for a change and the book's save after a push run off
      // the frame; the round waits for each in its phase.
      const auto taken_in = [] {
        return !state_is("sync.phase", "apply") && !state_is("sync.phase", "look") && !state_is("sync.phase", "save");
      };
      // Ticks until none of the three phases is left, since only a tick can take in the work that
      // has finished. Then either the round is over or another request is under way, which the
      // loop waits for.
      ASSERT_TRUE(eventually(ticking(sync_tick, taken_in), kWaitLimit, "the round's work off the frame to end",
                             keys_seen({"sync.phase"})));
    }
    ASSERT_EQ(state_get("sync.phase"), "");
  }
  // The rounds alternate between the open project and the shared one in the background. Alpha's
  // edit goes out in the first round, so beta has had two rounds to receive it.
  EXPECT_EQ(served, (std::vector<std::string>{"alpha", "beta", "alpha", "beta"}));
  EXPECT_EQ(state_get("sync.state"), "live");
  EXPECT_EQ(read_bytes(root() / "beta" / "main.zv"), "fn main():\n");
  // Revision 1 after two rounds of beta: it took the file in and didn't push it back as an edit of
  // its own.
  EXPECT_EQ(state_get("sp.rev:beta/main.zv"), "1");
}

}  // namespace
}  // namespace zv::test
