// tests/studio/lessons_test.cpp — the lessons uploader against the local Zovra Core (its kept
// advance reports, its request log, faults queued on "/v1/advance"), with a clock the test moves:
// fix lessons and their spacing, notes in name order, titles, cuts, blank notes, failed uploads,
// and notes that must not be read or sent twice.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/learn.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_state.h"
#include "tests/support/local_core.h"
#include "tests/support/local_core_fixture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace zv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The clock runs with the real one (the service checks the signatures' time stamps within a few
// minutes) plus what the test has moved it on by.
std::atomic<double> g_moved_on{0};
// Only the offset is the test's: real time keeps running between two calls, so times derived from
// this clock are compared with a tolerance of a second.
double moved_clock() { return unix_time() + g_moved_on.load(); }

struct Report {
  std::string kind, title, text, code, errors;
};

// A failed fatal assertion in SetUp skips the test body, but TearDown still runs. Clock, key store
// entry and environment belong to the process, not to the fixture, so they are undone there for
// the next test.
class Lessons : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.started()) << "the local Zovra Core did not start: " << core.problem();
    forget_studio_state();
    // A fatal assertion inside a helper only returns from that helper. The macro passes the
    // failure on, so that no test runs without being signed in.
    ASSERT_NO_FATAL_FAILURE(sign_in_at(core, "lessons-device"));
    // The offset is a global that keeps what an earlier test added, so it goes back to zero before
    // the clock is installed.
    g_moved_on = 0;
    set_core_clock(moved_clock);
  }
  void TearDown() override {
    set_core_clock(nullptr);
    keychain_delete(device_entry());
    unsetenv("ZOVR_CORE_URL");
  }

  fs::path root() const { return fs::path(home.path()) / "Desktop" / "Zovra Studio"; }
  fs::path notes() const { return root() / ".zovr-learned"; }
  // The temporary stream closes at the end of its statement, so the whole note is on disk before
  // the next frame looks. Binary mode keeps line ends and invalid bytes as given.
  void note(const std::string& name, std::string_view text) const {
    fs::create_directories(notes());
    std::ofstream(notes() / name, std::ios::binary) << text;
  }

  // One frame's step; then, while a note is in flight or a fix lesson is being made, frames
  // until its reply is taken or the lesson sent.
  static void tick() {
    lessons_tick();
    // Two separate waits: the phase covers a note in flight, the second call a fix lesson whose
    // project is still being walked. Either may be going on without the other.
    const auto settled = [] { return state_get("lr.phase") != "sending" && !fix_lessons_in_making(); };
    EXPECT_TRUE(eventually(ticking(lessons_tick, settled), kWaitLimit,
                           "the note's reply to be taken or the lesson sent", keys_seen({"lr.phase"})));
    // Stricter than the wait above, which is content with any phase other than "sending": here the
    // phase has to be empty again.
    ASSERT_EQ(state_get("lr.phase").str(), "");
    ASSERT_FALSE(fix_lessons_in_making());
  }
  // Load and store are two steps, which is enough because only the test's own thread writes the
  // offset; other threads at most read it through moved_clock().
  static void move_on(double seconds) { g_moved_on = g_moved_on.load() + seconds; }

  // The reports the service has kept once the jobs that send them have finished (it keeps a
  // report before it answers): at least `expected`.
  std::vector<Report> reports(size_t expected) const {
    std::vector<Report> kept;
    const auto sent = [&] {
      // Pending jobs are asked about before the kept reports are read. The other way round, a
      // report kept between the two steps would be missing from the list although the jobs then
      // count as finished.
      const bool finished = !any_job_pending();
      // The condition is tried repeatedly, so each try starts from an empty list; otherwise
      // reports would be counted twice.
      kept.clear();
      for (const std::string& line : core.kept_advances())
        kept.push_back({json_text(line, "kind").str(), json_text(line, "title").str(), json_text(line, "text").str(),
                        json_text(line, "code").str(), json_text(line, "errors").str()});
      // More than expected also ends the wait, which lets the caller's exact size check show a
      // surplus report. With expected 0 it waits only for the jobs, which is how a test shows that
      // nothing was sent.
      return finished && kept.size() >= expected;
    };
    EXPECT_TRUE(eventually(sent, kWaitLimit, "the reports to be sent",
                           [&] { return std::to_string(kept.size()) + " of " + std::to_string(expected) + " kept"; }));
    return kept;
  }
  // How many requests reached "/v1/advance", faulted ones included.
  size_t advance_requests() const {
    HttpReply log = core.control("log");
    size_t count = 0;
    for (int64_t i = 0, n = json_len(log.body, "entries"); i < n; ++i)
      if (json_text(log.body, "entries[" + std::to_string(i) + "].path") == "/v1/advance") ++count;
    return count;
  }
  // The extra text starts with its own comma, as it is spliced into an open object: ,"status":500
  // gives {"path":"/v1/advance","status":500}.
  void fault(std::string_view extra) const {
    HttpReply queued = core.control("fault", R"({"path":"/v1/advance")" + std::string(extra) + "}");
    ASSERT_EQ(queued.status, 200) << queued.body;
  }

  // Members are built in this order and destroyed in reverse, so the temporary home exists before
  // the service starts and outlasts it.
  TempHome home;
  LocalZovraCore core{ZOVRA_SOURCE_DIR};
};

// [SECTION] Fix lessons

TEST_F(Lessons, AFixedProjectSendsItsErrorsAndCodeAtMostOnceInTenMinutes) {
  fs::create_directories(root() / "shop");
  std::ofstream(root() / "shop" / "main.zv") << "fn main():\n    print(\"ok\")\n";
  // 19,999 ASCII bytes, then a two-byte character across the 20,000-byte cut.
  const std::string errors = std::string(19999, 'e') + "\u00e9 and more";
  // These two keys are the whole input of a fix lesson: the project that was fixed, and the errors
  // last seen in it. The tick has to empty both, or the same lesson would be taken up again.
  state_set("lr.fixed", "shop");
  state_set("ac.lasterr:shop", errors);
  const double first = moved_clock();
  tick();
  EXPECT_EQ(state_get("lr.fixed").str(), "");
  EXPECT_EQ(state_get("ac.lasterr:shop").str(), "");
  // The earliest next lesson for this project is stored 600 s after the tick's own time, which is
  // slightly later than `first`.
  EXPECT_NEAR(float_or_zero(state_get("lr.fix_next:shop")), first + 600, 1.0);

  // The second pass 100 s later is dropped, and its errors are emptied all the same.
  move_on(100);
  state_set("lr.fixed", "shop");
  state_set("ac.lasterr:shop", "later errors");
  tick();
  EXPECT_EQ(state_get("ac.lasterr:shop").str(), "");

  const std::vector<Report> sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "lesson");
  EXPECT_EQ(sent[0].title, "Compiler errors the Terminal AI hit and then fixed (shop)");
  EXPECT_EQ(sent[0].text,
            "An AI working in Zovra Studio hit these compiler errors and fixed them. Use them to make the guide or the "
            "error messages clearer.");
  // The cut at 20,000 bytes would keep only the first half of the two-byte character at bytes
  // 20,000 and 20,001, so it falls back to 19,999.
  EXPECT_EQ(sent[0].errors, std::string(19999, 'e'));
  ASSERT_TRUE(json_valid(sent[0].code)) << sent[0].code;
  EXPECT_EQ(sent[0].code, "{" + json_pair("main.zv", "fn main():\n    print(\"ok\")\n").str() + "}");
}

// The ten-minute spacing is kept per project, its key ending in the project's name, so beta goes
// out at once although alpha was sent a moment before.
TEST_F(Lessons, TwoProjectsFixedTogetherSendTwoLessons) {
  for (const char* proj : {"alpha", "beta"}) {
    state_set("lr.fixed", proj);
    state_set(concat("ac.lasterr:", proj), concat("errors of ", proj));
    tick();
  }
  std::vector<Report> sent = reports(2);
  ASSERT_EQ(sent.size(), 2u);
  // The test relies on no order between the two reports; sorting by their errors puts alpha first
  // whichever was kept first.
  std::sort(sent.begin(), sent.end(), [](const Report& a, const Report& b) { return a.errors < b.errors; });
  EXPECT_EQ(sent[0].errors, "errors of alpha");
  EXPECT_EQ(sent[1].errors, "errors of beta");
  EXPECT_EQ(sent[1].code, "{}");  // no such folder: no files
}

TEST_F(Lessons, CodeIsCutAtItsLimitOnACharacterBoundary) {
  fs::create_directories(root() / "big");
  // {"main.zv":"x is 13 bytes; two-byte characters follow, so the 150,000th byte starts one.
  std::string text = "x";
  for (int i = 0; i < 80000; ++i) text += "\u00e9";
  std::ofstream(root() / "big" / "main.zv") << text;
  state_set("lr.fixed", "big");
  state_set("ac.lasterr:big", "e");
  tick();
  const std::vector<Report> sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  // The character at bytes 150,000 and 150,001 would be split, so the cut falls one byte earlier:
  // 13 + 2 × 74,993 = 149,999. The closing quote and brace are cut off too, which is why the
  // checks are a prefix and valid UTF-8 rather than valid JSON.
  EXPECT_EQ(sent[0].code.size(), 149999u);
  EXPECT_TRUE(sent[0].code.starts_with("{\"main.zv\":\"x\u00e9"));
  EXPECT_TRUE(utf8_valid(sent[0].code));
}

// The project is walked on a thread of the lesson's own while frames go on; what it sends stays
// inside the project whatever its links lead to.
TEST_F(Lessons, AFixLessonWalksItsProjectOffTheFrame) {
  fs::create_directories(root() / "shop");
  fs::create_directories(root() / "other");
  std::ofstream(root() / "shop" / "main.zv") << "fn main():\n";
  std::ofstream(root() / "other" / "secret.zv") << "other people's code\n";
  // One link leads to the whole file system, the other to a neighbouring project. Following either
  // would bring in files from outside "shop".
  fs::create_directory_symlink("/", root() / "shop" / "outside");
  fs::create_directory_symlink("../other", root() / "shop" / "other");
  std::promise<void> walking, go_on;
  std::shared_future<void> released = go_on.get_future().share();
  // The hook reports that the walk has begun, then holds it until go_on is set. A promise can be
  // set only once, so the hook may run for a single lesson. The shared future can be copied into
  // it, which a plain future can't.
  set_fix_lesson_hook([&walking, released] {
    walking.set_value();
    released.wait();
  });
  state_set("lr.fixed", "shop");
  state_set("ac.lasterr:shop", "e");
  lessons_tick();  // returns while the walk is held
  ASSERT_EQ(walking.get_future().wait_for(10s), std::future_status::ready) << "the lesson's walk never started";
  // Frames go on while the walk is held: none may block or send anything. The errors are already
  // emptied by then, when the lesson is taken up and not when it is sent.
  for (int i = 0; i < 5; ++i) lessons_tick();
  EXPECT_TRUE(fix_lessons_in_making());
  EXPECT_EQ(advance_requests(), 0u);
  EXPECT_EQ(state_get("ac.lasterr:shop").str(), "");
  go_on.set_value();
  tick();
  // The hook refers to a promise local to this test, so it is taken off before the test returns,
  // and only after the tick has seen the lesson finished.
  set_fix_lesson_hook(nullptr);
  const std::vector<Report> sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].errors, "e");
  EXPECT_EQ(sent[0].code, "{" + json_pair("main.zv", "fn main():\n").str() + "}");
}

// [SECTION] Notes

TEST_F(Lessons, NotesGoOneAtATimeInNameOrderAfterEachAnswer) {
  // Written in reverse, so that the order of creation can't pass for name order.
  note("b.md", "# Second\nb\n");
  note("a.md", "# First\na\n");
  note(".hidden.md", "# Hidden\n");
  note("notes.txt", "# Not a note\n");
  fs::create_directories(notes() / "sent");

  // A single frame instead of tick(), which would run on until the answer is taken and hide the
  // "sending" state checked here.
  lessons_tick();
  EXPECT_EQ(state_get("lr.phase").str(), "sending");
  EXPECT_EQ(state_get("lr.file").str(), "a.md");
  tick();
  EXPECT_TRUE(fs::exists(notes() / "sent" / "a.md"));
  EXPECT_FALSE(fs::exists(notes() / "a.md"));
  EXPECT_EQ(state_get("lr.count").str(), "1");

  // The next look is 5 s after the last one (stored in whole seconds: within half a second).
  move_on(4.4);
  tick();
  EXPECT_TRUE(fs::exists(notes() / "b.md"));
  move_on(1.2);
  tick();
  EXPECT_TRUE(fs::exists(notes() / "sent" / "b.md"));
  EXPECT_EQ(state_get("lr.count").str(), "2");
  // Three more looks with only the hidden file, the text file and the "sent" folder left must
  // cause no further request.
  for (int i = 0; i < 3; ++i) {
    move_on(5.6);
    tick();
  }
  const std::vector<Report> sent = reports(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].title, "Terminal AI: First");
  EXPECT_EQ(sent[0].text, "# First\na\n");
  EXPECT_EQ(sent[0].code, "");
  EXPECT_EQ(sent[0].errors, "");
  EXPECT_EQ(sent[1].title, "Terminal AI: Second");
  EXPECT_TRUE(fs::exists(notes() / ".hidden.md"));
  EXPECT_TRUE(fs::exists(notes() / "notes.txt"));
  EXPECT_EQ(advance_requests(), 2u);
}

TEST(NoteTitle, FirstLineThatIsMoreThanHashesAndBlanks) {
  const std::string long_line(200, 'w');
  const std::pair<std::string, std::string> cases[] = {
      {"#  # \n\n## Heading words ##\nbody\n", "Heading words"},
      {long_line + "\nrest", std::string(120, 'w')},
      {"#\n\n ## \n#\n", "Something the Terminal AI learned"},
      {"", "Something the Terminal AI learned"},
      {"  plain first line \r\nsecond", "plain first line"},
      {"# C# tips\n", "C tips"},
      {"#" + std::string(119, 'a') + "\u00e9\n", std::string(119, 'a')},  // cut back to a character start
  };
  // Hashes go from inside a line as well, so "# C# tips" gives "C tips". The limit is 120 bytes:
  // 119 letters and a two-byte character make 121, and the cut falls back to 119.
  for (const auto& [text, title] : cases) EXPECT_EQ(note_title(text).str(), title) << text;
}

TEST_F(Lessons, KindAndTextCuts) {
  // The cut is at 40,000 bytes, in the middle of the character, so 39,999 are sent. The filler
  // brings the note to 50,000 bytes; s.md, at exactly 40,000, goes out whole.
  std::string crossing = std::string(39999, 'c') + "\u00e9";  // a two-byte character across the cut
  crossing += std::string(50000 - crossing.size(), 'd');
  struct Case {
    const char* name;
    std::string text;
    const char* kind;
    std::string sent;
  };
  const Case cases[] = {
      {"p.md", "# Sort with two keys\n```proposal\nname: sort_by\n```\n", "proposal",
       "# Sort with two keys\n```proposal\nname: sort_by\n```\n"},
      {"q.md", "# Only quoted\n``` proposal\n", "lesson", "# Only quoted\n``` proposal\n"},
      {"r.md", crossing, "lesson", std::string(39999, 'c')},
      {"s.md", std::string(40000, 's'), "lesson", std::string(40000, 's')},
  };
  for (const Case& c : cases) note(c.name, c.text);
  // Each round sends one note, and the names are in alphabetical order, so sent[i] belongs to
  // cases[i].
  for (size_t i = 0; i < std::size(cases); ++i) {
    tick();
    move_on(5.6);
  }
  const std::vector<Report> sent = reports(std::size(cases));
  ASSERT_EQ(sent.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sent[i].kind, cases[i].kind);
    EXPECT_EQ(sent[i].text, cases[i].sent);
  }
}

TEST_F(Lessons, ABlankNoteIsDeletedAndTheNextWaitsForTheNextLook) {
  note("a.md", " \n\t\n  \n");
  note("b.md", "# Kept\n");
  // Deleting the blank note uses up this look: b.md stays where it is although tick() may run
  // several frames.
  tick();
  EXPECT_FALSE(fs::exists(notes() / "a.md"));
  EXPECT_TRUE(fs::exists(notes() / "b.md"));
  move_on(4.4);
  tick();
  EXPECT_TRUE(fs::exists(notes() / "b.md"));
  move_on(1.2);
  tick();
  EXPECT_TRUE(fs::exists(notes() / "sent" / "b.md"));
  EXPECT_EQ(reports(1).size(), 1u);
}

TEST_F(Lessons, AFailedUploadKeepsTheNoteAndWaitsTwoMinutes) {
  for (const char* failure : {R"(,"status":500)", R"(,"drop":true)"}) {
    SCOPED_TRACE(failure);
    // The previous round left a next look some 125 s ahead of a clock that has since been set
    // back, which would hold up this round's first upload.
    state_set("lr.next", "");
    note("a.md", "# Try again\n");
    fault(failure);
    const size_t before = advance_requests();
    tick();
    EXPECT_EQ(advance_requests(), before + 1);
    EXPECT_TRUE(fs::exists(notes() / "a.md"));
    EXPECT_NEAR(float_or_zero(state_get("lr.next")), moved_clock() + 120, 1.0);
    // 119.4 s is still inside the two minutes, and 1.2 s more is past them. The queued fault was
    // used up by the first request, so the second one succeeds.
    move_on(119.4);
    tick();
    EXPECT_EQ(advance_requests(), before + 1);
    move_on(1.2);
    tick();
    EXPECT_EQ(advance_requests(), before + 2);
    EXPECT_TRUE(fs::exists(notes() / "sent" / "a.md"));
    fs::remove(notes() / "sent" / "a.md");
    g_moved_on = 0;
  }
  // One for each round: successful uploads count, failed ones don't.
  EXPECT_EQ(state_get("lr.count").str(), "2");
}

// [SECTION] Notes that must not be read, or sent twice

TEST_F(Lessons, LinksFifosAndNonTextNotesAreNeverSentNorDeleted) {
  TempFolder outside;
  const std::string secret = outside / "secret.md";
  std::ofstream(secret) << "# Private\npassword=hunter2\n";
  fs::create_directories(notes() / "d.md");
  note("b.md", "# bytes \xff\xfe not UTF-8\n");
  // One byte over 1 MiB, so the note is passed over whole instead of being cut like those above
  // 40,000 bytes.
  note("c.md", std::string(1024 * 1024 + 1, 'x'));
  fs::create_symlink(secret, notes() / "a.md");
  fs::create_hard_link(secret, notes() / "h.md");
  // Opening a FIFO for reading blocks until something writes to it, so a plain open of this note
  // would hang the upload.
  ASSERT_EQ(::mkfifo((notes() / "f.md").c_str(), 0600), 0);
  // Last by name, so it is sent only if the entries before it are passed over without holding up
  // the queue.
  note("z.md", "# The one real note\n");

  tick();
  for (int i = 0; i < 3; ++i) {
    move_on(5.6);
    tick();
  }
  const std::vector<Report> sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].title, "Terminal AI: The one real note");
  EXPECT_EQ(advance_requests(), 1u);
  // symlink_status looks at the entry itself, so a.md counts as present because the link is there,
  // not because its target is.
  for (const char* name : {"a.md", "b.md", "c.md", "d.md", "f.md", "h.md"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(notes() / name))) << name;
}

TEST_F(Lessons, ANotesFolderThatIsALinkIsNotLookedInto) {
  TempFolder outside;
  std::ofstream(outside / "a.md") << "# Private\n";
  fs::create_directories(root());
  fs::create_directory_symlink(outside.path(), notes());
  tick();
  EXPECT_EQ(reports(0).size(), 0u);
  EXPECT_TRUE(fs::exists(outside / "a.md"));
}

TEST_F(Lessons, AnUploadedNoteThatCantBeMovedIsNotSentAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> meanwhile;
  };
  const Case cases[] = {
      {"deleted before the move", [](const fs::path& folder) { fs::remove(folder / "a.md"); }},
      {"renamed before the move", [](const fs::path& folder) { fs::rename(folder / "a.md", folder / "a2.txt"); }},
      {"sent is a file", [](const fs::path& folder) { std::ofstream(folder / "sent") << "in the way"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(notes());
    // These keys outlive the folder. A pass-over mark left for a.md would keep the next round's
    // new note of that name from being sent.
    clear_keys({kLessonNext, kLessonCount, concat(kPassedOverPrefix, "a.md")});
    note("a.md", "# Once only\n");
    // The delayed answer leaves time to change the folder between the upload and the move into
    // "sent".
    fault(R"(,"delay":0.3)");
    const size_t before = advance_requests();
    lessons_tick();
    ASSERT_EQ(state_get("lr.phase").str(), "sending");
    c.meanwhile(notes());
    tick();
    // The upload counts although the move failed. In the last case a.md even stays in the folder
    // under its own name, and the later look must still not send it.
    EXPECT_EQ(state_get("lr.count").str(), "1");
    move_on(5.6);
    tick();
    EXPECT_EQ(advance_requests(), before + 1);
  }
}

}  // namespace
}  // namespace zv::test
