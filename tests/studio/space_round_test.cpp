// The sync round: which project each round serves, the pull it sends, and what a push reply
// leaves in the book, on disk and on screen. A reply never costs the user a text, and a round
// never writes into a project that is no longer bound to the space it started with.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/folder_watch.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "studio/space_pull_work.h"
#include "tests/support/eventually.h"
#include "tests/support/space_test_fixture.h"
#include "tests/support/wait_for_job.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv::test {
namespace {

constexpr const char* kEmptyPull = R"({"here":[],"members":[],"changed":[],"seq":7})";

class SyncRoundTest : public SpaceSyncTest {
 protected:
  void SetUp() override {
    SpaceSyncTest::SetUp();
    service.standing("/v1/space/pull", {200, kEmptyPull});
  }

  // Runs the frames of one round from its start to its end; the project it served, "" for none.
  std::string round() {
    sync_tick();
    const std::string served = state_get("sync.phase").empty() ? "" : state_get("sync.proj").str();
    for (int i = 0; i < 10 && !state_get("sync.phase").empty(); ++i) {
      finish_apply();
      if (state_get("sync.phase").empty()) break;
      EXPECT_TRUE(wait_for_job("sync", std::chrono::seconds(60)));  // a 12 MiB pull under the sanitizers
      sync_tick();
    }
    EXPECT_EQ(state_get("sync.phase"), "");
    g_fake_now = g_fake_now + 2.5;  // the pause is over
    return served;
  }
  std::vector<std::string> rounds(int n) {
    std::vector<std::string> served;
    for (int i = 0; i < n; ++i) served.push_back(round());
    return served;
  }
  static std::string next_due() { return state_get("sync.next").str(); }
  // Frames until the work the round does off the frame is done and taken in: the pull's file
  // work, the search for a change to push, a conflict's copy, the book written after a push.
  static bool off_frame() {
    return state_is("sync.phase", "apply") || state_is("sync.phase", "look") || state_is("sync.phase", "copy") ||
           state_is("sync.phase", "save");
  }
  static void finish_apply() {
    EXPECT_TRUE(eventually(ticking(sync_tick, [] { return !off_frame(); }), kWaitLimit, "the work off the frame to end",
                           keys_seen({"sync.phase"})));
  }
};

// [SECTION] Choosing the target

TEST_F(SyncRoundTest, OpenProjectEveryOtherRoundBackgroundSpacesInTurn) {
  const std::string a = shared_project("a"), b = shared_project("b"), p = shared_project("p");
  // Never candidates: a hidden folder with a space file, and a plain file.
  write_bytes(root() / ".hidden" / ".zovr" / "space.txt", "sp-1");
  write_bytes(root() / "c-note.md", "a file, not a project");
  fresh_project("plain");  // a name never made: nothing on disk

  state_set("proj", p);
  EXPECT_EQ(rounds(6), (std::vector<std::string>{p, a, p, b, p, a}));
  EXPECT_EQ(state_get("spl.local"), a + "\n" + b + "\n" + p + "\n");

  // P is no longer shared and nothing is open: the two background spaces take turns.
  fs::remove(root() / p / ".zovr" / "space.txt");
  state_set("isp:" + p + ":t", "");
  state_set("spl.local.t", "");
  state_set("proj", "");
  state_set("sync.rr", "");
  EXPECT_EQ(rounds(3), (std::vector<std::string>{a, b, a}));
  for (const auto& r : service.requests("/v1/space/pull")) EXPECT_EQ(json_text(r.body, "space"), "sp-1") << r.body;
}

TEST_F(SyncRoundTest, OnlyTheOpenSharedProjectIsServedEveryRound) {
  const std::string p = shared_project("p");
  state_set("proj", p);
  EXPECT_EQ(rounds(3), (std::vector<std::string>{p, p, p}));
}

TEST_F(SyncRoundTest, RoundRobinPositionWrapsEuclidean) {
  const std::string a = shared_project("a"), b = shared_project("b"), c = shared_project("c");
  const struct {
    const char* rr;
    std::string target;
    const char* rr_after;
  } cases[] = {{"7", b, "2"}, {"-1", c, "3"}, {"x", a, "1"}, {"", a, "1"}, {"2", c, "3"}};
  for (const auto& t : cases) {
    state_set("sync.rr", t.rr);
    EXPECT_EQ(round(), t.target) << "sync.rr " << t.rr;
    EXPECT_EQ(state_get("sync.rr"), t.rr_after) << "sync.rr " << t.rr;
  }
}

TEST_F(SyncRoundTest, NoSharedProjectNoRequestEver) {
  write_bytes(root() / "solo" / "main.zv", "fn main():\n");
  state_set("proj", "solo");
  state_set("sync.next", "");
  for (int i = 0; i < 3; ++i) {
    sync_tick();
    EXPECT_EQ(state_get("sync.phase"), "");
    EXPECT_EQ(next_due(), number_to_text(g_fake_now + 2, 1).str());
    sync_tick();  // not due again yet
    EXPECT_EQ(next_due(), number_to_text(g_fake_now + 2, 1).str());
    g_fake_now = g_fake_now + 2.5;
  }
  EXPECT_TRUE(service.requests().empty());
}

// [SECTION] The pull

TEST_F(SyncRoundTest, PullNamesTheSpaceTheBookAndTheOpenFile) {
  const std::string p = shared_project("p"), a = shared_project("a");
  write_bytes(root() / p / ".zovr" / "sync.txt", "#seq\t5\n");
  state_set("proj", p);
  state_set("file", p + "/notes/" + p + "/a.md");
  service.queue("/v1/space/pull", {500, "<html>down</html>"});  // the seq stays as the book had it
  round();
  // The book was loaded once: what its file says later is not read again in this run.
  write_bytes(root() / p / ".zovr" / "sync.txt", "#seq\t99\n");
  round();
  round();
  const auto pulls = service.requests("/v1/space/pull");
  ASSERT_EQ(pulls.size(), 3u);
  EXPECT_EQ(pulls[0].body, R"({"space":"sp-1","since":5,"file":"notes/)" + p + R"(/a.md"})");
  EXPECT_EQ(pulls[1].body, R"({"space":"sp-1","since":0,"file":""})");  // the background space
  EXPECT_EQ(pulls[2].body, R"({"space":"sp-1","since":5,"file":"notes/)" + p + R"(/a.md"})");
  (void)a;
}

TEST_F(SyncRoundTest, PullAppliedThenPushStartedInTheSameFrame) {
  const std::string p = shared_project("p");
  put(p, "main.zv", "mine");
  state_set("proj", p);
  service.queue("/v1/space/pull",
                {200, R"({"here":[],"members":[],"changed":[{"path":"notes.md","rev":3,"by":"bob@example.com",)"
                      R"("deleted":false,"content":"from bob"}],"seq":9})"});
  sync_tick();
  ASSERT_EQ(state_get("sync.phase"), "pull");
  ASSERT_TRUE(wait_for_job("sync"));
  sync_tick();
  finish_apply();
  EXPECT_EQ(disk(p, "notes.md"), "from bob");
  EXPECT_EQ(state_get("sync.phase"), "push");
  EXPECT_EQ(state_get("sync.path"), "main.zv");
  ASSERT_TRUE(wait_for_job("sync"));
  sync_tick();
  EXPECT_EQ(state_get("sp.rev:" + p + "/main.zv"), "1");
  finish_apply();  // the book written
  EXPECT_EQ(next_due(), "1700000002.0");

  // A share sets "sync.next" to "0": the next frame starts a round.
  state_set("sync.next", "0");
  sync_tick();
  EXPECT_EQ(state_get("sync.phase"), "pull");
  ASSERT_TRUE(wait_for_job("sync"));
  EXPECT_EQ(json_text(service.requests("/v1/space/pull").back().body, "since"), "9");
  sync_tick();
  finish_apply();
}

TEST_F(SyncRoundTest, PullRepliesPastTheBodyLimitOfOtherCallsArrive) {
  // 12 MiB waiting: more than any other call may read, well within the sync's own limit.
  const std::string p = shared_project("big");
  state_set("proj", p);
  const std::string text(12u << 20, 'x');
  service.queue("/v1/space/pull", {200, R"({"here":[],"members":[],"changed":[{"path":"big.md","rev":1,)"
                                        R"("by":"bob@example.com","deleted":false,"content":")" + text + R"("}],"seq":1})"});
  round();
  EXPECT_EQ(state_get("sync.state"), "live");
  EXPECT_EQ(disk(p, "big.md"), text);
  EXPECT_EQ(state_get("sp.seq:" + p), "1");
}

TEST_F(SyncRoundTest, APullTooLargeToFetchIsNamedAndAskedForOnceAMinute) {
  const std::string p = shared_project("huge");
  put(p, "mine.md", "mine");
  state_set("proj", p);
  sync_tick();
  ASSERT_TRUE(wait_for_job("sync"));
  file_finished_job("sync", 200, "", 300'400'000);  // as a reply past the limit is filed
  sync_tick();
  finish_apply();
  EXPECT_EQ(state_get("sync.state"), "too large");
  EXPECT_EQ(too_large_words(),
            "the waiting changes are too large to fetch (301 MB) — ask the others to remove or shrink their largest "
            "files");
  EXPECT_EQ(state_get("sp.seq:" + p), "");
  // The round goes on: its local change is offered all the same.
  EXPECT_EQ(state_get("sync.phase"), "push");
  ASSERT_TRUE(wait_for_job("sync"));
  sync_tick();
  EXPECT_EQ(state_get("sp.rev:" + p + "/mine.md"), "1");
  const size_t pulls = service.requests("/v1/space/pull").size();
  for (int i = 0; i < 20; ++i) round();  // 50 s of rounds: no pull, and the words stay
  EXPECT_EQ(service.requests("/v1/space/pull").size(), pulls);
  EXPECT_EQ(state_get("sync.state"), "too large");
  g_fake_now = g_fake_now + 11;
  round();
  EXPECT_EQ(service.requests("/v1/space/pull").size(), pulls + 1);
  EXPECT_EQ(state_get("sync.state"), "live");
  EXPECT_EQ(too_large_words(), "");
}

// An idle window runs its timers once a second; the round asks for them at its next start, and a
// quiet round asks for no frame: it changed nothing on screen.
TEST_F(SyncRoundTest, EveryRoundAsksForTheTimersWhenTheNextIsDue) {
  const std::string p = shared_project("wake");
  state_set("proj", p);
  for (const bool with_push : {false, true}) {
    SCOPED_TRACE(with_push ? "a round that pushed" : "a quiet round");
    if (with_push) put(p, "a.md", "mine");
    (void)take_wake_deadline();
    (void)take_timers_deadline();
    set_inside_frame(true);
    const auto before = std::chrono::steady_clock::now();
    round();
    set_inside_frame(false);
    const std::optional<std::chrono::steady_clock::time_point> due = take_timers_deadline();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due - before, std::chrono::milliseconds(1900));
    EXPECT_LE(*due - std::chrono::steady_clock::now(), std::chrono::milliseconds(2100));
    if (!with_push) {
      EXPECT_FALSE(take_wake_deadline().has_value());
    }
  }
}

TEST_F(SyncRoundTest, ALargeBookIsReadOffTheFrameBeforeTheFirstPull) {
  const std::string p = shared_project("bigbook");
  std::string book = "#seq\t41\n#space\tsp-1\n";
  for (int n = 0; n < 3000; ++n) book += "notes/n" + std::to_string(n) + ".md\t" + std::to_string(n) + "\t" + sha("x") + "\n";
  write_bytes(root() / p / ".zovr" / "sync.txt", book);
  state_set("proj", p);
  sync_tick();
  EXPECT_EQ(state_get("sync.phase"), "book");
  EXPECT_TRUE(service.requests("/v1/space/pull").empty());
  int frames = 0;
  EXPECT_TRUE(eventually(ticking([&] {
                           sync_tick();
                           ++frames;
                         }, [] { return !state_is("sync.phase", "book"); }),
                         kWaitLimit, "the book to be read", keys_seen({"sync.phase"})));
  EXPECT_GE(frames, 2) << "taken in parts";
  ASSERT_EQ(state_get("sync.phase"), "pull");
  ASSERT_TRUE(wait_for_job("sync"));
  EXPECT_EQ(json_text(service.requests("/v1/space/pull").back().body, "since"), "41");
  EXPECT_EQ(state_get("sp.rev:" + p + "/notes/n2999.md"), "2999");
  EXPECT_EQ(state_get("sp.known:" + p).view().substr(0, 16), "notes/n0.md\nnote");
  round();
}

TEST_F(SyncRoundTest, TheMembersLastKnownStayWhileNoPullCanBeTaken) {
  const std::string p = shared_project("people");
  state_set("proj", p);
  service.queue("/v1/space/pull", {200, R"({"here":[],"members":["ana@example.com","bob@example.com"],"changed":[],"seq":3})"});
  round();
  EXPECT_EQ(read_bytes(root() / p / ".zovr" / "people.txt"), "#space\tsp-1\nana@example.com\nbob@example.com\n");
  // A new run whose first pull is too large to fetch still lists them.
  forget_studio_state();
  state_set("proj", p);
  sync_tick();
  EXPECT_EQ(state_get("space.list:" + p), "ana@example.com\nbob@example.com\n");
  EXPECT_EQ(state_get("space.members:" + p), "2");
  ASSERT_TRUE(wait_for_job("sync"));
  file_finished_job("sync", 200, "", 300'400'000);
  sync_tick();
  finish_apply();
  EXPECT_EQ(state_get("sync.state"), "too large");
  EXPECT_EQ(state_get("space.list:" + p), "ana@example.com\nbob@example.com\n");
  // The list of another space is not taken.
  forget_studio_state();
  write_bytes(root() / p / ".zovr" / "space.txt", "sp-other");
  prepare_sync_book(p);
  EXPECT_EQ(state_get("space.list:" + p), "");
}

TEST_F(SyncRoundTest, APullThatBringsNothingLeavesTheBookFileAsItIs) {
  const std::string p = shared_project("still");
  state_set("proj", p);
  round();  // "seq" 7: the book is written
  const fs::path book = root() / p / ".zovr" / "sync.txt";
  ASSERT_EQ(read_bytes(book).rfind("#seq\t7\n", 0), 0u);
  write_bytes(book, "#seq\t7\n#space\tsp-1\n# untouched\n");
  round();
  EXPECT_EQ(read_bytes(book), "#seq\t7\n#space\tsp-1\n# untouched\n");
  // One removed by hand is written again.
  fs::remove(book);
  round();
  EXPECT_EQ(read_bytes(book).rfind("#seq\t7\n", 0), 0u);
}

TEST_F(SyncRoundTest, APushThatKeepsFailingHoldsUpNoOtherFile) {
  const std::string p = shared_project("stuck");
  put(p, "a.md", "a");
  put(p, "b.md", "b");
  put(p, "c.md", "c");
  state_set("proj", p);
  service.standing("/v1/space/push", {503, "<html>busy</html>"});
  std::vector<std::string> offered;
  auto offers = [&](int n) {
    for (int i = 0; i < n; ++i) {
      round();
      offered.push_back(json_text(service.requests("/v1/space/push").back().body, "path").str());
    }
  };
  offers(2);
  service.standing("/v1/space/push", {200, R"({"ok":true,"rev":1})"});
  offers(1);
  EXPECT_EQ(offered, (std::vector<std::string>{"a.md", "a.md", "b.md"}));
  // a.md comes back in turn, and the order is the list's again once it went through.
  offers(2);
  EXPECT_EQ(offered, (std::vector<std::string>{"a.md", "a.md", "b.md", "c.md", "a.md"}));
  put(p, "a.md", "a2");
  put(p, "c.md", "c2");
  offers(1);
  EXPECT_EQ(offered.back(), "a.md");
}

TEST_F(SyncRoundTest, ThePullsFileWorkRunsOffTheFrameAndTheBookWaitsForIt) {
  const std::string p = shared_project("slow");
  put(p, "a.md", "old");
  write_bytes(root() / p / ".zovr" / "sync.txt", "#seq\t3\n#space\tsp-1\na.md\t1\t" + sha("old") + "\n");
  state_set("proj", p);
  open_tab(p + "/a.md");
  service.queue("/v1/space/pull", {200, R"({"here":[],"members":[],"changed":[{"path":"a.md","rev":2,)"
                                        R"("by":"bob@example.com","deleted":false,"content":"new"}],"seq":9})"});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  set_pull_work_hook([released] { released.wait(); });
  sync_tick();
  ASSERT_TRUE(wait_for_job("sync"));
  const auto started = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 3; ++frame) sync_tick();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(state_get("sync.phase"), "apply");
  EXPECT_EQ(disk(p, "a.md"), "old");
  EXPECT_EQ(state_get("sp.rev:" + p + "/a.md"), "1");
  EXPECT_EQ(state_get("buf:" + p + "/a.md"), "old");
  EXPECT_TRUE(service.requests("/v1/space/push").empty());
  release.set_value();
  set_pull_work_hook({});
  finish_apply();
  EXPECT_EQ(disk(p, "a.md"), "new");
  EXPECT_EQ(state_get("sp.rev:" + p + "/a.md"), "2");
  EXPECT_EQ(state_get("sp.seq:" + p), "9");
  EXPECT_EQ(state_get("buf:" + p + "/a.md"), "new");
  EXPECT_FALSE(is_dirty(p + "/a.md"));
  EXPECT_EQ(state_get("sync.phase"), "");
}

// Keys typed while the pull writes the file are made on the text before it: neither the pulled
// text nor the keys are written over. The tab's save waits for the pull, which then keeps its
// text beside the tab's as a conflict copy. Held once the file holds the pulled text.
TEST_F(SyncRoundTest, AKeyTypedWhileThePullWritesTheFileLosesNeitherText) {
  const std::string p = shared_project("typed");
  put(p, "a.md", "old");
  write_bytes(root() / p / ".zovr" / "sync.txt", "#seq\t3\n#space\tsp-1\na.md\t1\t" + sha("old") + "\n");
  state_set("proj", p);
  const std::string tab = p + "/a.md";
  open_tab(tab);
  service.queue("/v1/space/pull", {200, R"({"here":[],"members":[],"changed":[{"path":"a.md","rev":2,)"
                                        R"("by":"bob@example.com","deleted":false,"content":"bob's"}],"seq":9})"});
  std::promise<void> release, reach;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> reached = reach.get_future();
  set_pull_written_hook([released, &reach] {
    reach.set_value();
    released.wait();
  });
  sync_tick();
  ASSERT_TRUE(wait_for_job("sync"));
  sync_tick();
  ASSERT_EQ(reached.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(state_get("sync.phase"), "apply");
  state_set("buf:" + tab, "old and mine");
  save_all_tabs();  // held while the pull writes
  wait_for_saves(p);
  EXPECT_EQ(disk(p, "a.md"), "bob's");
  release.set_value();
  set_pull_written_hook({});
  finish_apply();
  EXPECT_EQ(disk(p, "a (from bob).md"), "bob's");
  EXPECT_EQ(state_get("buf:" + tab), "old and mine");
  EXPECT_TRUE(is_dirty(tab));
  const std::vector<std::string> shown = toasts();
  EXPECT_NE(std::find(shown.begin(), shown.end(),
                      icon("warning").str() + "  bob also changed a.md — their version is saved next to yours"),
            shown.end());
  save_all_tabs();
  wait_for_saves(p);
  EXPECT_EQ(disk(p, "a.md"), "old and mine");
  // The book holds bob's revision and text, so the tab's text is pushed on it.
  EXPECT_EQ(state_get("sp.rev:" + tab), "2");
  EXPECT_EQ(state_get("sp.sha:" + tab), sha("bob's"));
}

// [SECTION] The push reply

struct PushReplyCase {
  const char* name;
  int64_t status;
  std::string body;
  std::string rev_after, sha_after;  // the book's values for a.md after
  bool book_saved;
  std::string toast;                 // "" none
  std::string sync_state;
  std::optional<std::string> copy = std::nullopt;  // the conflict copy's text, when one is written
};

TEST_F(SyncRoundTest, PushReplyRecordsWhatTheSpaceSaid) {
  const std::string mine = sha("mine"), old = sha("old");
  const std::string warning = icon("warning").str() + "  ";
  const std::string conflict_toast = warning + "bob changed a.md at the same time — their version is saved next to yours";
  const std::string too_big = R"({"error":"This file is too big to share (over 8 MB)."})";
  const PushReplyCase cases[] = {
      {"accepted", 200, R"({"ok":true,"rev":5})", "5", mine, true, "", ""},
      {"accepted, ok as text", 200, R"({"ok":"true","rev":5})", "5", mine, true, "", ""},
      {"conflict, deleted there", 200, R"({"ok":false,"conflict":true,"rev":4,"by":"bob@example.com","content":null})",
       "4", sha(""), true, conflict_toast, "", ""},
      {"conflict with their text", 200, R"({"conflict":true,"rev":4,"by":"bob@example.com","content":"theirs"})", "4",
       sha("theirs"), true, conflict_toast, "", "theirs"},
      {"refused with a message", 413, too_big, "3", old, true, warning + "a.md can't be shared: " + core_error_text(too_big, 413).str(),
       ""},
      {"neither accepted nor a conflict", 200, R"({"ok":false})", "3", old, true, "", ""},
      {"500 with HTML", 500, "<html>oops</html>", "3", old, false, "", "offline"},
      {"500 with JSON", 500, R"({"error":"try later"})", "3", old, false, "", "offline"},
      {"no answer", 0, "", "3", old, false, "", "offline"},
      {"signed out", 403, R"({"error":"no"})", "3", old, false, "", "offline"},
      {"slow down", 429, R"({"error":"slow"})", "3", old, false, "", "offline"},
      {"413 that isn't JSON", 413, "too big", "3", old, false, "", "offline"},
      {"accepted without rev", 200, R"({"ok":true})", "3", old, false, "", "offline"},
      {"accepted, rev quoted", 200, R"({"ok":true,"rev":"5"})", "3", old, false, "", "offline"},
      {"accepted, rev a fraction", 200, R"({"ok":true,"rev":5.5})", "3", old, false, "", "offline"},
      {"accepted, rev negative", 200, R"({"ok":true,"rev":-1})", "3", old, false, "", "offline"},
      {"conflict without by", 200, R"({"conflict":true,"rev":4,"content":"x"})", "3", old, false, "", "offline"},
      {"conflict, by a number", 200, R"({"conflict":true,"rev":4,"by":7,"content":"x"})", "3", old, false, "", "offline"},
      {"conflict without content", 200, R"({"conflict":true,"rev":4,"by":"bob"})", "3", old, false, "", "offline"},
      {"conflict, content a number", 200, R"({"conflict":true,"rev":4,"by":"bob","content":7})", "3", old, false, "",
       "offline"},
      {"conflict without rev", 200, R"({"conflict":true,"by":"bob","content":"x"})", "3", old, false, "", "offline"},
      {"an array", 200, R"([1,2])", "3", old, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = shared_project("reply");
    put(p, "a.md", "mine");
    write_bytes(root() / p / ".zovr" / "sync.txt", "#seq\t2\n#space\tsp-1\na.md\t3\t" + old + "\n");
    prepare_sync_book(p);
    fs::remove(root() / p / ".zovr" / "sync.txt");
    state_set("sync.state", "");
    state_set("sync.phase", "push");
    state_set("sync.proj", p);
    state_set("sync.space", "sp-1");
    state_set("sync.path", "a.md");
    state_set("sync.sha", mine);
    file_finished_job("sync", c.status, c.body);
    sync_tick();
    finish_apply();  // a conflict's copy is written off the frame
    EXPECT_EQ(state_get("sync.phase"), "");
    EXPECT_EQ(next_due(), "1700000002.0");
    EXPECT_EQ(state_get("sp.rev:" + p + "/a.md"), c.rev_after);
    EXPECT_EQ(state_get("sp.sha:" + p + "/a.md"), c.sha_after);
    EXPECT_EQ(fs::exists(root() / p / ".zovr" / "sync.txt"), c.book_saved);
    EXPECT_EQ(state_get("sync.state"), c.sync_state);
    EXPECT_EQ(disk(p, "a.md"), "mine");
    EXPECT_EQ(disk(p, "a (from bob).md"), c.copy);
    const std::vector<std::string> shown = toasts();
    EXPECT_EQ(shown, c.toast.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.toast});
  }
}

TEST_F(SyncRoundTest, RefusedTextWaitsForANewOneAndSurvivesARemoteEdit) {
  const std::string p = shared_project("refused");
  put(p, "a.md", "mine");
  write_bytes(root() / p / ".zovr" / "sync.txt", "#seq\t2\n#space\tsp-1\na.md\t3\t" + sha("old") + "\n");
  state_set("proj", p);
  service.queue("/v1/space/push", {413, R"({"error":"too big"})"});
  round();
  ASSERT_EQ(toasts().size(), 1u);
  // The same text isn't offered again.
  const size_t pushes = service.requests("/v1/space/push").size();
  round();
  EXPECT_EQ(service.requests("/v1/space/push").size(), pushes);
  // Someone else changes the file: the refused text is the user's and stays.
  service.queue("/v1/space/pull", {200, R"({"here":[],"members":[],"changed":[{"path":"a.md","rev":4,)"
                                        R"("by":"bob@example.com","deleted":false,"content":"theirs"}],"seq":8})"});
  service.queue("/v1/space/push", {413, R"({"error":"too big"})"});  // the copy goes out next
  round();
  EXPECT_EQ(disk(p, "a.md"), "mine");
  EXPECT_EQ(disk(p, "a (from bob).md"), "theirs");
  prune_toasts(unix_time() + 3600);
  // A new text is offered again.
  put(p, "a.md", "mine, shorter");
  service.standing("/v1/space/push", {200, R"({"ok":true,"rev":5})"});
  for (int i = 0; i < 3; ++i) round();
  EXPECT_EQ(state_get("sp.sha:" + p + "/a.md"), sha("mine, shorter"));
  EXPECT_EQ(json_text(service.requests("/v1/space/push").back().body, "base_rev"), "4");
}

TEST_F(SyncRoundTest, RefusedDeletionIsNotSentAgain) {
  const std::string p = shared_project("refused-deletion");
  write_bytes(root() / p / ".zovr" / "sync.txt", "#seq\t2\n#space\tsp-1\ngone.md\t3\t" + sha("old") + "\n");
  state_set("proj", p);
  service.queue("/v1/space/push", {404, R"({"error":"no such space"})"});
  round();
  round();
  EXPECT_EQ(service.requests("/v1/space/push").size(), 1u);
  EXPECT_EQ(state_get("sp.sha:" + p + "/gone.md"), sha("old"));
}

// [SECTION] Quiet rounds

// After a round with nothing to push, the next ones look at no file until something the choice
// read has changed: a file below the project, or the book while no file did.
TEST_F(SyncRoundTest, AQuietRoundHoldsOnlyUntilAFileOrTheBookChanges) {
  const struct {
    const char* name;
    std::function<void(const std::string& p)> change;
    const char* space;  // the push goes to
    const char* path;   // and offers this file's text
    const char* content;
  } cases[] = {
      {"an edit made at once", [&](const std::string& p) { put(p, "a.md", "edited"); }, "sp-1", "a.md", "edited"},
      {"a file in a folder made at once", [&](const std::string& p) { put(p, "notes/new/b.md", "b"); }, "sp-1",
       "notes/new/b.md", "b"},
      {"a pull that records another text", [](const std::string& p) { sync_note_file(p, "a.md", "7", sha("theirs")); },
       "sp-1", "a.md", "zero"},
      {"the project shared anew, so its book is forgotten",
       [&](const std::string& p) { write_bytes(root() / p / ".zovr" / "space.txt", "sp-2"); }, "sp-2", "a.md", "zero"},
  };
  // Each round serves the open project, though the earlier cases' projects are shared too.
  auto open_round = [&] {
    state_set("sync.alt", "");
    EXPECT_EQ(round(), state_get("proj"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = shared_project("quiet");
    put(p, "a.md", "zero");
    state_set("proj", p);
    ASSERT_TRUE(folder_generation(studio_path(p)).has_value()) << "the case is about a watched folder";
    open_round();  // a.md goes out
    const size_t pushed = service.requests("/v1/space/push").size();
    open_round();
    ASSERT_NE(state_get("sp.quiet:" + p), "") << "the round with nothing to push is remembered";
    open_round();
    ASSERT_EQ(service.requests("/v1/space/push").size(), pushed);
    c.change(p);
    open_round();
    ASSERT_EQ(service.requests("/v1/space/push").size(), pushed + 1);
    const std::string body = service.requests("/v1/space/push").back().body;
    EXPECT_EQ(json_text(body, "space"), c.space);
    EXPECT_EQ(json_text(body, "path"), c.path);
    EXPECT_EQ(json_text(body, "content"), c.content);
  }
}

// As a file system that keeps whole seconds shows them: size and modification time stay.
TEST_F(SyncRoundTest, AFileRewrittenTwiceInOneSecondAtTheSameSizeIsPushedBothTimes) {
  const std::string p = shared_project("same-second");
  put(p, "a.md", "zero");
  state_set("proj", p);
  round();
  round();
  const timespec second{::time(nullptr), 0};
  const timespec times[2] = {second, second};
  for (const char* text : {"one!", "two!"}) {
    SCOPED_TRACE(text);
    put(p, "a.md", text);
    ASSERT_EQ(::utimensat(AT_FDCWD, (root() / p / "a.md").c_str(), times, 0), 0);
    round();
    EXPECT_EQ(json_text(service.requests("/v1/space/push").back().body, "content"), text);
    EXPECT_EQ(state_get("sp.sha:" + p + "/a.md"), sha(text));
  }
}

// [SECTION] A project that changes under a round

TEST_F(SyncRoundTest, ReplyForAProjectNoLongerBoundIsDropped) {
  const std::string change_reply = R"({"here":[],"members":[],"changed":[{"path":"x.md","rev":1,"by":"b",)"
                                   R"("deleted":false,"content":"old space"}],"seq":3})";
  const struct {
    const char* name;
    const char* phase;
    void (*meanwhile)(const fs::path& project);
  } cases[] = {
      {"pull, shared anew", "pull", [](const fs::path& d) { write_bytes(d / ".zovr" / "space.txt", "sp-2"); }},
      {"pull, renamed", "pull", [](const fs::path& d) { fs::rename(d, d.string() + " renamed"); }},
      {"pull, deleted", "pull", [](const fs::path& d) { fs::remove_all(d); }},
      {"push, deleted", "push", [](const fs::path& d) { fs::remove_all(d); }},
      {"push, shared anew", "push", [](const fs::path& d) { write_bytes(d / ".zovr" / "space.txt", "sp-2"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = shared_project("moved");
    put(p, "a.md", "mine");
    state_set("proj", p);
    state_set("sync.alt", "");
    state_set("sync.next", "");
    service.queue("/v1/space/pull", {200, std::string(c.phase) == "pull" ? change_reply : kEmptyPull});
    service.queue("/v1/space/push", {200, R"({"conflict":true,"rev":4,"by":"bob@example.com","content":"x"})"});
    sync_tick();
    if (std::string(c.phase) == "push") {
      ASSERT_TRUE(wait_for_job("sync"));
      sync_tick();
      finish_apply();
      ASSERT_EQ(state_get("sync.phase"), "push");
    }
    ASSERT_TRUE(wait_for_job("sync"));
    const std::string before = everything_but("(none)");
    c.meanwhile(root() / p);
    const std::string after = everything_but("(none)");
    sync_tick();
    EXPECT_EQ(state_get("sync.phase"), "");
    EXPECT_EQ(next_due(), "1700000002.0");
    EXPECT_EQ(everything_but("(none)"), after);  // nothing written, nothing made again
    EXPECT_NE(before, after);
    EXPECT_TRUE(toasts().empty());
  }
}

// The search for a change to push and a push conflict's copy touch the disk: frames go on
// while they run, and the round takes their outcome once they are done.
TEST_F(SyncRoundTest, TheSearchForAChangeAndAConflictCopyRunOffTheFrame) {
  const std::string p = shared_project("offframe");
  put(p, "a.md", "mine");
  state_set("proj", p);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  set_push_work_hook([released] { released.wait(); });
  sync_tick();
  ASSERT_TRUE(wait_for_job("sync"));
  service.queue("/v1/space/push", {200, R"({"conflict":true,"rev":4,"by":"bob@example.com","content":"theirs"})"});
  const auto held = [&](const char* phase) {
    for (int frame = 0; frame < 5; ++frame) {
      const auto started = std::chrono::steady_clock::now();
      sync_tick();
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << phase;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // frames a little apart, as the window draws them
      if (!state_is("sync.phase", "apply")) {
        EXPECT_EQ(state_get("sync.phase"), phase);
      }
    }
  };
  held("look");
  EXPECT_TRUE(service.requests("/v1/space/push").empty());
  release.set_value();
  finish_apply();
  ASSERT_EQ(state_get("sync.phase"), "push");
  EXPECT_EQ(state_get("sync.path"), "a.md");
  std::promise<void> release_copy;
  std::shared_future<void> copy_released = release_copy.get_future().share();
  set_push_work_hook([copy_released] { copy_released.wait(); });
  ASSERT_TRUE(wait_for_job("sync"));
  held("copy");
  EXPECT_FALSE(fs::exists(root() / p / "a (from bob).md"));
  release_copy.set_value();
  finish_apply();
  set_push_work_hook({});
  EXPECT_EQ(state_get("sync.phase"), "");
  EXPECT_EQ(disk(p, "a (from bob).md"), "theirs");
  EXPECT_EQ(state_get("sp.rev:" + p + "/a.md"), "4");
  EXPECT_EQ(toasts().size(), 1u);
}

// A book of every file of a large project takes longer than a frame to write: after an accepted
// push it is written on a thread while frames go on, and the pause starts once it is on disk.
TEST_F(SyncRoundTest, TheBookOfAnAcceptedPushIsWrittenOffTheFrame) {
  const std::string p = shared_project("bookoff");
  put(p, "a.md", "mine");
  state_set("proj", p);
  sync_tick();
  ASSERT_TRUE(wait_for_job("sync"));
  sync_tick();
  finish_apply();
  ASSERT_EQ(state_get("sync.phase"), "push");
  const std::string before = book_file(p);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  set_push_work_hook([released] { released.wait(); });
  ASSERT_TRUE(wait_for_job("sync"));
  for (int frame = 0; frame < 5; ++frame) {
    const auto started = std::chrono::steady_clock::now();
    sync_tick();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(state_get("sync.phase"), "save");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // frames a little apart, as the window draws them
  }
  EXPECT_EQ(state_get("sp.rev:" + p + "/a.md"), "1");  // recorded in the frame that took the reply
  EXPECT_EQ(book_file(p), before);
  release.set_value();
  finish_apply();
  set_push_work_hook({});
  EXPECT_EQ(state_get("sync.phase"), "");
  EXPECT_EQ(next_due(), number_to_text(g_fake_now + 2, 1).str());
  EXPECT_NE(book_file(p).find("a.md\t1\t" + sha("mine") + "\n"), std::string::npos) << book_file(p);
}

TEST_F(SyncRoundTest, ConflictCopyWhoseFolderIsGoneIsStillKept) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a file where the folder was" : "folder removed");
    const std::string p = shared_project("copyfolder");
    put(p, "notes/a.md", "mine");
    prepare_sync_book(p);
    fs::remove_all(root() / p / "notes");
    if (blocked) write_bytes(root() / p / "notes", "a file now");
    state_set("sync.phase", "push");
    state_set("sync.proj", p);
    state_set("sync.space", "sp-1");
    state_set("sync.path", "notes/a.md");
    state_set("sync.sha", sha("mine"));
    file_finished_job("sync", 200, R"({"conflict":true,"rev":4,"by":"../x@y","content":"theirs"})");
    sync_tick();
    finish_apply();
    EXPECT_EQ(state_get("sync.phase"), "");
    const std::vector<std::string> shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    if (blocked) {
      // Not kept here, so not recorded: the next pull brings their text again.
      EXPECT_EQ(state_get("sp.rev:" + p + "/notes/a.md"), "");
      EXPECT_EQ(disk(p, "notes"), "a file now");
    } else {
      EXPECT_EQ(disk(p, "notes/a (from --x).md"), "theirs");
      EXPECT_EQ(state_get("sp.rev:" + p + "/notes/a.md"), "4");
      EXPECT_NE(shown[0].find("--x changed notes/a.md at the same time"), std::string::npos) << shown[0];
    }
  }
}

}  // namespace
}  // namespace zv::test
