// tests/studio/publish_page_test.cpp — the Versions page on a temporary studio folder: the file
// listing and the draft's changes, the date texts in two time zones, and the page drawn in
// frames without a window (its texts, the live mark, Restore, roll-back and the guards).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "runtime/icon.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/publish.h"
#include "tests/support/eventually.h"
#include "tests/support/headless.h"
#include "tests/support/studio_fixture.h"
#include "window/icons.h"
#include "window/labels.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::kWaitLimit;
using test::drawn_text;

// Drawn text is compared without spaces, so the texts expected below are written without them too,
// as in "Notpublishedyet". Only the space character goes; line feeds stay.
std::string without_spaces(std::string_view text) {
  std::string out(text);
  std::erase(out, ' ');
  return out;
}

// [SECTION] Listing and changes

class DraftChanges : public test::StudioTest {};

// Names are sorted by byte within each folder, so capitals come before small letters: "B.zv",
// "Desktop app/p", then "a/". A folder's files stand where the folder sorts, which puts "a/z.zv"
// before "main.zv". A name with a leading dot is left out with all that is below it, and an empty
// folder gives no line.
TEST_F(DraftChanges, TheListingIsDepthFirstInByteOrderWithoutHiddenNamesOrFolders) {
  for (const char* file : {"p/main.zv", "p/B.zv", "p/a/z.zv", "p/a/.env", "p/.git/HEAD", "p/a/.cache/x",
                           "p/a/b/c.txt", "p/Desktop app/p"})
    put(file, "x");
  fs::create_directories(root() / "p/empty/deeper");
  fs::create_symlink(root() / "p", root() / "p/a/loop");         // a folder inside itself: not entered
  fs::create_symlink(root() / "p/none", root() / "p/a/dangling");  // can't be examined: a line
  EXPECT_EQ(folder_files("p", "", ""), "B.zv\nDesktop app/p\na/b/c.txt\na/dangling\na/z.zv\nmain.zv\n");
  // The second argument is put before each path and the third is the text that the listing is
  // added to, so "c.txt" becomes "x/c.txt" after the "kept" line.
  EXPECT_EQ(folder_files("p/a/b", "x/", "kept\n"), "kept\nx/c.txt\n");
  EXPECT_EQ(folder_files("missing", "", ""), "");
}

// "+" is a file only in the draft, "~" one whose bytes differ and "-" one only in the live
// version. Removed files come last and are not sorted in with the others: "- a" follows "+ a/b.zv"
// although "a" sorts first.
TEST_F(DraftChanges, TheDraftAgainstTheLiveVersionsFolder) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Files draft;
    int64_t live;
    // No value and an empty map differ: without a value no version folder is made, and the draft's
    // files then all count as added.
    std::optional<Files> kept;  // the live version's folder; none when it was removed by hand
    std::vector<std::string> changes;
  };
  // Comparison is by exact bytes, so a changed line ending or a trailing space is a change. The
  // desktop app's folder, the two notes for the AI and hidden names are left out on purpose. The
  // image contents are given with their length, because the zero byte inside would otherwise end
  // the string early.
  const Case cases[] = {
      {"never published", {{"main.zv", "a"}, {"B.zv", "b"}, {"lib/u.zv", "c"}}, 0, std::nullopt,
       {"+ B.zv", "+ lib/u.zv", "+ main.zv"}},
      {"the same, beside a desktop app and the AI's notes",
       {{"main.zv", "a"}, {"CLAUDE.md", "n"}, {"ZOVR_FOR_AI.md", "n"}, {"Desktop app/p", "exe"}},
       4, Files{{"main.zv", "a"}}, {}},
      {"line endings", {{"main.zv", "a\r\n"}}, 4, Files{{"main.zv", "a\n"}}, {"~ main.zv"}},
      {"trailing white space", {{"main.zv", "a "}, {"x.zv", "same"}}, 4, Files{{"main.zv", "a"}, {"x.zv", "same"}},
       {"~ main.zv"}},
      {"a file replaced by a folder", {{"a/b.zv", "b"}}, 2, Files{{"a", "a"}}, {"+ a/b.zv", "- a"}},
      {"the live folder removed by hand", {{"main.zv", "a"}}, 4, std::nullopt, {"+ main.zv"}},
      {"hidden names at any depth",
       {{"src/k.zv", "k"}, {".git/HEAD", "h"}, {"src/.env", "e"}, {"src/.cache/y", "y"}}, 1,
       Files{{"src/k.zv", "k"}, {".old", "o"}}, {}},
      {"an add and a remove", {{"a.zv", "a"}, {"new.zv", "n"}}, 3, Files{{"a.zv", "a"}, {"old.zv", "o"}},
       {"+ new.zv", "- old.zv"}},
      {"files that aren't text, one byte apart", {{"logo.png", std::string("\x89PNG\x00\x01", 6)}}, 2,
       Files{{"logo.png", std::string("\x89PNG\x00\x02", 6)}}, {"~ logo.png"}},
  };
  for (const Case& c : cases) {
    // Several cases use version 4. Without this, the v4 folder of the "trailing white space" case
    // would still hold a main.zv with "a", and the "removed by hand" case would find no change.
    fs::remove_all(root() / "p");
    for (const auto& [path, text] : c.draft) put("p/" + path, text);
    if (c.kept) {
      // Kept versions lie inside the project under ".zovr", whose leading dot keeps them out of
      // the draft's own listing.
      for (const auto& [path, text] : *c.kept) put("p/.zovr/versions/v" + std::to_string(c.live) + "/" + path, text);
    }
    const ListValue changes = draft_changes("p", c.live);
    EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.end()), c.changes) << c.what;
  }
}

// Large sparse files are compared in small pieces, and a link out of the project is never
// walked (one to "/" would walk /proc without end).
TEST_F(DraftChanges, LargeSparseFilesAndLinksOutOfTheProject) {
  // One gibibyte, so a comparison that loaded both files whole would need two gibibytes of memory.
  const off_t size = off_t{1} << 30;
  // Creates an empty file and writes four bytes at its far end; the gap before them reads as zeros
  // and takes up hardly any disk space where the file system supports holes. The lambda returns
  // nothing because ASSERT needs that, and a failed ASSERT leaves only the lambda, not the test.
  auto sparse = [&](const std::string& rel, const char* tail) {
    put(rel, "");
    const int fd = ::open((root() / rel).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, tail, 4, size - 4), 4);
    ::close(fd);
  };
  put("p/main.zv", "a");
  put("p/.zovr/versions/v1/main.zv", "a");
  sparse("p/disk.img", "tail");
  sparse("p/.zovr/versions/v1/disk.img", "tail");
  // The links are only in the draft, so following one would show up as "+ outside/" or "+ home/"
  // lines in the changes.
  fs::create_directory_symlink("/", root() / "p/outside");
  fs::create_directory_symlink(home(), root() / "p/home");
  EXPECT_TRUE(draft_changes("p", 1).empty());
  // The size stays the same and only the last byte differs ("l" became "!"), so the change is
  // found only by comparing right to the end.
  sparse("p/disk.img", "tai!");
  const ListValue changes = draft_changes("p", 1);
  EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.end()), std::vector<std::string>{"~ disk.img"});
}

// [SECTION] Date texts

class DateTexts : public ::testing::Test {
 protected:
  // The zone belongs to the whole process, so it is put back for the tests that follow. A variable
  // that was not set is removed again, since an empty TZ is not the same as none.
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  void zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library take over the new value; changing the variable alone need not change the
    // zone that local times are worked out in.
    tzset();
  }
  // Filled when the fixture is built, before a test can call zone(). The text is copied because
  // the pointer from getenv may not outlast a later setenv.
  std::optional<std::string> saved_ = getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
};

// Worked example: 1765670400 is 20436 whole days after the start of 1970, so it is midnight in
// UTC, shown as 12:00 AM, and 10:30 AM in Adelaide's summer. Hours 0 and 12 both show as 12.
TEST_F(DateTexts, LocalTimeOnATwelveHourClock) {
  struct Case {
    const char* when;
    const char* utc;
    const char* adelaide;  // +9:30, +10:30 in the southern summer
  };
  // Spaces around the number and its fraction are dropped, and "words" counts as 0, the start of
  // 1970. Empty text, infinity, NaN and numbers too large for a date give an empty text, as does a
  // local year past 9999: the last second of 9999 in UTC already lies in 10000 in Adelaide. In the
  // year 0 Adelaide has its old local mean time, hence 9:14.
  const Case cases[] = {
      {"1765670400", "Dec 14, 2025 · 12:00 AM", "Dec 14, 2025 · 10:30 AM"},
      {"1765632600", "Dec 13, 2025 · 1:30 PM", "Dec 14, 2025 · 12:00 AM"},
      {"1765713600", "Dec 14, 2025 · 12:00 PM", "Dec 14, 2025 · 10:30 PM"},
      {"1765675800", "Dec 14, 2025 · 1:30 AM", "Dec 14, 2025 · 12:00 PM"},
      {"1735895220", "Jan 3, 2025 · 9:07 AM", "Jan 3, 2025 · 7:37 PM"},
      {"1735857420", "Jan 2, 2025 · 10:37 PM", "Jan 3, 2025 · 9:07 AM"},
      {"1765742700", "Dec 14, 2025 · 8:05 PM", "Dec 15, 2025 · 6:35 AM"},
      {" 1765704900.9 ", "Dec 14, 2025 · 9:35 AM", "Dec 14, 2025 · 8:05 PM"},
      {"1751295600", "Jun 30, 2025 · 3:00 PM", "Jul 1, 2025 · 12:30 AM"},  // no daylight saving
      {"", "", ""},
      {"words", "Jan 1, 1970 · 12:00 AM", "Jan 1, 1970 · 9:30 AM"},
      {"inf", "", ""},
      {"-nan", "", ""},
      {"1e400", "", ""},
      {"1e20", "", ""},
      {"-1e20", "", ""},
      {"253402300799", "Dec 31, 9999 · 11:59 PM", ""},  // local year 10000 east of UTC
      {"-62167219200", "Jan 1, 0000 · 12:00 AM", "Jan 1, 0000 · 9:14 AM"},
  };
  for (const char* tz : {"UTC", "Australia/Adelaide"}) {
    zone(tz);
    for (const Case& c : cases) {
      // The first letter picks the column: "U" for UTC, otherwise Adelaide.
      EXPECT_EQ(version_date_text(c.when), tz[0] == 'U' ? c.utc : c.adelaide) << tz << " " << c.when;
    }
  }
}

// [SECTION] The page in frames

class VersionsPage : public test::StudioTest {
 protected:
  VersionsPage() : ui(true) {}
  void SetUp() override {
    StudioTest::SetUp();
    app_icon();
    set_script_active();
    // Nothing here may reach a service.
    setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
    // central_view() takes the project and the page to draw from these two state keys, so no
    // clicks are needed to get there.
    state_set("proj", "p");
    state_set("view", "publish");
    put("p/main.zv", "fn main():\n");
  }
  void TearDown() override {
    // The environment is shared by the whole process, so the address must not stay for later
    // tests.
    unsetenv("ZOVR_CORE_URL");
    StudioTest::TearDown();
  }
  // Versions first … last kept (each folder holding the draft's main.zv), the note of v being "n<v>".
  std::string keep(int64_t first, int64_t last, int64_t live) {
    // The items are joined oldest first, the order of the record itself. keep(3, 7, 3) stands for
    // five kept versions after a roll-back to v3.
    std::string items;
    for (int64_t v = first; v <= last; ++v) {
      // The same text as the draft's main.zv, so that a test starts with no changes unless it
      // makes some.
      put("p/.zovr/versions/v" + std::to_string(v) + "/main.zv", "fn main():\n");
      if (!items.empty()) items += ",";
      items += "{\"v\":\"" + std::to_string(v) + "\",\"note\":\"n" + std::to_string(v) + "\",\"when\":\"1765742700\"}";
    }
    const std::string record = "{\"version\":" + std::to_string(live) + ",\"history\":[" + items + "]}";
    put("p/.zovr/live.json", record);
    // Without an empty stamp the page could go on using a live version read up to three seconds
    // ago, before this record was written.
    state_set("lv:p:t", "");
    return record;
  }
  // The central view as the Studio draws it; what it drew, without spaces.
  // fresh: the files as they are now, the change list made anew first (its scan runs off the
  // frame); otherwise the list as the last screen showed it, so that a tap lands where it aimed.
  std::string screen(bool fresh = true) {
    // The first frame starts the scan, the wait lets it finish, and the frame below then draws the
    // finished list. Drawing only once could show the page while the scan is still going on.
    if (fresh) {
      forget_draft_changes();
      ui.frame([] { central_view(); });
      // EXPECT and not ASSERT, which can't be used in a function that returns a value.
      EXPECT_TRUE(eventually([] { return !draft_changes_scanning(); }, kWaitLimit, "the change list's scan to end"));
      label_turnover();
    }
    ui.frame([] { central_view(); });
    // labelled() reads the previous frame's labels, so the frame just drawn has to be turned over
    // before its widgets can be found.
    label_turnover();
    return without_spaces(drawn_text({0, 0, 1440, 900}));
  }
  // The whole label must match, and the rectangles keep the order in which the labels were
  // recorded. With the newest row drawn first, index 0 is the newest version that has such a
  // button.
  std::vector<Rect> labelled(std::string_view text) {
    std::vector<Rect> found;
    for (const LabelEntry& entry : previous_labels())
      if (entry.text == text) found.push_back(entry.rect);
    return found;
  }
  // Presses and releases the nth widget with that label; false when there are fewer.
  bool tap(std::string_view text, size_t nth = 0) {
    // One fresh drawing brings the page up to date; the frames during the press and release then
    // keep its change list, so the widget doesn't move between being found and being hit.
    screen();
    return test::tap(text, nth, [this] { screen(false); });
  }
  static constexpr std::string_view kRestore = "Restore: put this version's files back into the project";
  static constexpr std::string_view kRollBack = "Make this version live again (rollback)";
  static constexpr std::string_view kPreview = "Preview this version";
  test::Headless ui;
};

// Each case starts from a project with only main.zv, arranges its state and then looks for texts
// that must and must not be on the page. The change count has its own singular, which is why
// "changessince" is ruled out where one change is expected.
TEST_F(VersionsPage, ThePanelInItsStates) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> shown, not_shown;
  };
  const Case cases[] = {
      {"never published", [&] { put("p/lib/u.zv", ""); },
       {"Versions·p", "Notpublishedyet", "2changessincethestart:", "+lib/u.zv", "+main.zv",
        "Publishv1", "Previewthedraft", "0of9kept", "Nothingpublishedyet.PressPublish(topbar)tomakev1."},
       {"Live:"}},
      {"no change", [&] { keep(1, 1, 1); },
       {"Live:versionv1", "Thedraftisthesameasthelive", "Publishv2", "1of9kept"},
       {"changesince", "changessince", "Nothingpublished"}},
      {"one change", [&] { keep(1, 1, 1), put("p/main.zv", "fn main():\r\n"); },
       {"1changesincev1:", "~main.zv", "Publishv2"}, {"changessince"}},
      {"checking", [&] { keep(1, 1, 1), put("p/b.zv", ""), state_set("pub.phase", "checking"); },
       {"CheckingwiththeZovracompiler…", "Previewthedraft", "+b.zv"}, {"Publishv"}},
      // After a roll-back the button names the number the publish will make.
      {"rolled back", [&] { keep(3, 7, 3); }, {"Live:versionv3", "Publishv8", "5of9kept"}, {"Publishv4"}},
      // A hand-edited number at the top of the range has no next one: it counts as no version.
      {"the largest number kept", [&] {
         keep(1, 1, 1);
         // Replaces the record that keep() wrote. One more than this number doesn't fit in 64
         // bits, so the next version is reckoned from v1 and becomes v2, while the count of kept
         // items still includes both.
         put("p/.zovr/live.json", "{\"version\":1,\"history\":[{\"v\":\"1\",\"note\":\"\",\"when\":\"1\"},"
                                  "{\"v\":\"9223372036854775807\",\"note\":\"big\",\"when\":\"1\"}]}");
       },
       {"Publishv2", "2of9kept"}, {"Publishv-", "v9223372036854775807big"}},
      {"a message", [&] { state_set("pub.msg", "Notpublished—first\nmain.zv:2:second"); },
       {"Notpublished—first", "main.zv:2:second"}, {}},
  };
  for (const Case& c : cases) {
    // Files and state both outlast a case, so the project, the phase and the message are cleared
    // before the next one is arranged.
    fs::remove_all(root() / "p");
    put("p/main.zv", "fn main():\n");
    state_set("pub.phase", "");
    state_set("pub.msg", "");
    c.arrange();
    screen();
    const std::string shown = screen();
    for (const std::string& text : c.shown) {
      EXPECT_NE(shown.find(text), std::string::npos) << c.what << ": " << text << "\n" << shown;
    }
    for (const std::string& text : c.not_shown) {
      EXPECT_EQ(shown.find(text), std::string::npos) << c.what << ": " << text;
    }
  }
}

// Versions 3 to 7 are kept with v7 live, so all five rows offer Restore and Preview, and all but
// v7's offer the roll-back.
TEST_F(VersionsPage, RowsNewestFirstWithTheLiveMarkAndTheirActions) {
  keep(3, 7, 7);
  const std::string shown = screen();
  const std::string mark = without_spaces("\u25cf  Live");
  std::vector<size_t> rows;
  // For v7 the text looked for is the number, the live mark, "n7" and the date; for v6 it is
  // "v6n6Dec14,2025". Positions that grow from one to the next prove the order from newest to
  // oldest.
  for (int v = 7; v >= 3; --v) rows.push_back(shown.find("v" + std::to_string(v) + (v == 7 ? mark : "") + "n" +
                                                         std::to_string(v) + "Dec14,2025"));
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_NE(rows[i], std::string::npos) << "row " << i << "\n" << shown;
    if (i > 0) {
      EXPECT_GT(rows[i], rows[i - 1]);
    }
  }
  // The first and the last place found being the same means that the mark is drawn once; the check
  // of row 0 above has already shown that it is there.
  EXPECT_EQ(shown.find(mark), shown.rfind(mark));
  // Five Restore and Preview buttons; no roll-back on the first (live) row.
  const std::vector<Rect> restore = labelled(kRestore), roll = labelled(kRollBack);
  ASSERT_EQ(restore.size(), 5u);
  EXPECT_EQ(labelled(kPreview).size(), 5u);
  ASSERT_EQ(roll.size(), 4u);
  // The first roll-back button lies below the whole of v7's Restore button, so it belongs to a
  // later row.
  EXPECT_GT(roll[0].top, restore[0].bottom);

  // Restore only opens the shell's dialog.
  ASSERT_TRUE(tap(kRestore, 0));
  EXPECT_EQ(state_get("restore.v"), "7");
  EXPECT_EQ(state_get("dialog"), "restore");
  EXPECT_EQ(disk("p/main.zv"), "fn main():\n");
}

TEST_F(VersionsPage, ARollBackMovesTheMarkRewritesOnlyTheVersionAndQueuesABuild) {
  const std::string record = keep(3, 7, 7);
  screen();  // the live version is cached now
  state_set("app.phase", "compiling");  // a build runs: the new one waits
  // v7 is live and has no such button, so index 0 is v6 and index 1 is v5.
  ASSERT_TRUE(tap(kRollBack, 1));         // the row of v5
  std::string expected = record;
  // 11 is the length of the text being replaced. The history items call their number "v", so the
  // only "version" member is the live one, and the rest of the record has to stay the same byte
  // for byte.
  expected.replace(expected.find("\"version\":7"), 11, "\"version\":5");
  EXPECT_EQ(disk("p/.zovr/live.json"), expected);
  EXPECT_EQ(toasts(), std::vector<std::string>{icon("rocket").str() + "  v5 of p is live again"});
  EXPECT_EQ(state_get("output"), "v5 of p is live again. Updating the desktop app to v5…");
  // A queued build is three lines: the project, the folder to build from and the version. The
  // folder is the kept version's, not the draft, which may have moved on.
  EXPECT_EQ(state_get("app.queued"), "p\np/.zovr/versions/v5\n5");
  const std::string shown = screen();
  EXPECT_NE(shown.find("v5" + without_spaces("\u25cf  Live")), std::string::npos) << shown;
  EXPECT_EQ(shown.find("v7" + without_spaces("\u25cf  Live")), std::string::npos) << shown;
  // The next number follows the highest one kept and not the live one: 7 gives v8 although v5 is
  // live, so a publish doesn't reuse the number of a kept version.
  EXPECT_NE(shown.find("Publishv8"), std::string::npos);
  // Still four: v7 has gained a roll-back button and v5 has lost its own.
  EXPECT_EQ(labelled(kRollBack).size(), 4u);
}

// A publish's own thread writes the record while the frame may hold the old live number: the
// rows and their live mark still come from one reading.
TEST_F(VersionsPage, TheLiveMarkComesFromTheRecordTheRowsCameFrom) {
  const std::string record = keep(1, 2, 1);
  EXPECT_EQ(live_version("p"), 1);  // cached now
  std::string published = record;
  published.replace(published.find("\"version\":1"), 11, "\"version\":2");
  // Written straight to the file, which leaves the cached 1 with its fresh stamp in place. A mark
  // drawn from the cache would land on v1.
  put("p/.zovr/live.json", published);
  const std::string shown = screen();
  EXPECT_NE(shown.find("v2" + without_spaces("\u25cf  Live")), std::string::npos) << shown;
  const std::vector<Rect> restore = labelled(kRestore), roll = labelled(kRollBack);
  // Both rows have Restore, so restore[0] is v2's and restore[1] is v1's; equal top edges place
  // the one roll-back button on v1's row.
  ASSERT_EQ(restore.size(), 2u);
  ASSERT_EQ(roll.size(), 1u);
  EXPECT_EQ(roll[0].top, restore[1].top) << "the roll-back is on v1's row, the second";
}

TEST_F(VersionsPage, AFailedRecordWriteIsAToastAndStartsNoBuild) {
  keep(1, 2, 2);
  fs::remove(root() / "p/.zovr/live.json");
  // A folder that isn't empty can't be overwritten by a file, so the write fails whatever rights
  // the test runs with; taking away write permission would not stop root.
  fs::create_directories(root() / "p/.zovr/live.json/in the way");
  state_set("output", "before");
  // Called directly, because without a readable record the page has no row whose button could be
  // tapped.
  roll_back("p", 1);
  const std::vector<std::string> shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  // Only the beginning is compared, since the reason for the failure follows it.
  EXPECT_TRUE(shown[0].starts_with(icon("warning").str() + "  Couldn't make v1 live again: ")) << shown[0];
  // The roll-back stops at the failed write: the output keeps its text, and no build is started or
  // queued.
  EXPECT_EQ(state_get("output"), "before");
  EXPECT_EQ(state_get("app.phase"), "");
  EXPECT_EQ(state_get("app.queued"), "");
}

// Six items, of which only v1 and v3 are complete with a whole number. The others are drawn as
// they stand, without buttons. A missing "when" is enough for that, as with v2, while v1's empty
// "when" is accepted.
TEST_F(VersionsPage, HandEditedItemsAreShownWithoutActions) {
  put("p/.zovr/live.json",
      "{\"version\":2,\"history\":[{\"v\":\"1\",\"note\":\"\",\"when\":\"\"},{\"v\":\"x\",\"note\":\"a\",\"when\":\"1\"},"
      "{\"v\":\"2\",\"note\":\"b\"},{\"v\":2.5,\"note\":\"c\",\"when\":\"1\"},\"text\",{\"v\":\"3\",\"note\":\"d\",\"when\":"
      "\"1765742700\"}]}");
  const std::string shown = screen();
  EXPECT_NE(shown.find("6of9kept"), std::string::npos);
  // Newest first turns the record's order round, so "text" comes before the 2.5 item. The objects
  // are shown as JSON with their keys in alphabetical order and not in the order they were
  // written.
  EXPECT_NE(shown.find("text{\"note\":\"c\",\"v\":2.5,\"when\":\"1\"}{\"note\":\"b\",\"v\":\"2\"}"
                       "{\"note\":\"a\",\"v\":\"x\",\"when\":\"1\"}"), std::string::npos) << shown;
  EXPECT_NE(shown.find("v1Published"), std::string::npos) << shown;  // an empty note, an empty date
  EXPECT_EQ(labelled(kRestore).size(), 2u);  // v3 and v1
  // The live number is 2, but its item is not a usable row, so neither v3 nor v1 counts as live
  // and both can be rolled back to.
  EXPECT_EQ(labelled(kRollBack).size(), 2u);
}

TEST_F(VersionsPage, WithoutAProjectNothingIsOffered) {
  keep(1, 1, 1);
  // The kept version is still on disk; having no project chosen is what takes its row and buttons
  // away.
  state_set("proj", "");
  const std::string shown = screen();
  EXPECT_NE(shown.find("Pickaprojectontheleftfirst"), std::string::npos) << shown;
  for (std::string_view text : {kRestore, kRollBack, kPreview}) EXPECT_TRUE(labelled(text).empty());
  EXPECT_EQ(shown.find("Publish"), std::string::npos);
}

TEST_F(VersionsPage, AVersionPreviewWaitsForARunningOne) {
  keep(1, 2, 2);
  state_set("phase", "running");
  state_set("output", "the running program's output");
  // Index 1 is v1's row, the second from the top. The tap itself has to succeed, so the button is
  // there and it is the action behind it that does nothing.
  ASSERT_TRUE(tap(kPreview, 1));
  EXPECT_EQ(state_get("phase"), "running");
  EXPECT_EQ(state_get("output"), "the running program's output");
  EXPECT_EQ(state_get("view"), "publish");
}

// Both busy phases are tried, and the phase, the output and the page must all be as they were
// after the tap.
TEST_F(VersionsPage, ThePreviewOfTheDraftWaitsForARunningOneToo) {
  keep(1, 1, 1);
  // The icon and the two spaces are part of the label, which has to match whole.
  const std::string preview_draft = icon("play").str() + "  Preview the draft";
  for (const char* phase : {"compiling", "running"}) {
    state_set("phase", phase);
    state_set("output", "the running program's output");
    ASSERT_TRUE(tap(preview_draft)) << phase;
    EXPECT_EQ(state_get("phase"), phase);
    EXPECT_EQ(state_get("output"), "the running program's output") << phase;
    EXPECT_EQ(state_get("view"), "publish") << phase;
  }
  // Idle, it is the ordinary Preview.
  state_set("phase", "");
  // The same tap with no build running starts compiling and moves to the editor, which shows that
  // the unchanged state above was the guard at work and not a tap that missed.
  ASSERT_TRUE(tap(preview_draft));
  EXPECT_EQ(state_get("phase"), "compiling");
  EXPECT_EQ(state_get("view"), "editor");
}

}  // namespace
}  // namespace zv
