// tests/studio/main_replies_test.cpp — the shell's service replies against a scripted service:
// advance notices and the popup, the version check and the update offer, the publish check and
// the space list; and the self-update's check-and-run script on a local installer.

#include <sys/stat.h>

#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/studio_fixture.h"
#include "tests/support/wait_for_job.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::CoreClientTest;
using test::LoopbackService;
using test::eventually;
using test::holds_for;
using test::keys_seen;
using test::kWaitLimit;
using test::ticking;

// Up to 60 s: a 10 MB reply is read and parsed under the sanitizers on a loaded machine.
::testing::AssertionResult wait_for_job(std::string_view name) {
  return test::wait_for_job(name, std::chrono::seconds(60));
}

using test::take_toasts;

// A client with a device and a token talks to a scripted local service. Each round helper queues
// the reply first, starts the request, waits for its job and then polls once more, because a reply
// is only acted on by a poll after the job is over.
class Replies : public CoreClientTest {
 protected:
  void SetUp() override {
    CoreClientTest::SetUp();
    give_device("dev-1");
    give_token("tok");
    // Toasts left from before are emptied, so later counts are the test's own.
    take_toasts();
  }
  fs::path root() const { return fs::path(home.path()) / "Desktop" / "Zovra Studio"; }
  // Opening a file for writing does not make its folders, so they are made first.
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((root() / rel).parent_path());
    std::ofstream(root() / rel, std::ios::binary) << text;
  }

  // Runs the frame that asks while the service holds back its reply to the path: the reply comes
  // after that frame is over, as it does unless the frame thread stalls (a loaded machine can
  // stall it for as long as a loopback exchange takes).
  void frame_before_reply(std::string_view path, const std::function<void()>& frame) {
    // The handler holds a shared_future because std::function needs a copyable callable, which a
    // plain future would not be. Requests to other paths are answered without waiting.
    std::promise<void> frame_over;
    service.on_request([path = std::string(path), asked = frame_over.get_future().share()](
                           const LoopbackService::Request& request) {
      if (request.path == path) asked.wait();
    });
    frame();
    // This releases the held reply. It has to come after the frame, and the caller can then rely
    // on having seen the asking phase.
    frame_over.set_value();
    service.on_request(nullptr);
  }
  // One advance-notice round answered with the reply.
  void advances(LoopbackService::Reply reply) {
    service.queue("/v1/advances", std::move(reply));
    // One second after the epoch is long past, so the next poll asks at once. An empty time would
    // not do, since it means that no advance request is due.
    state_set("adv.next", "1.0");
    frame_before_reply("/v1/advances", poll_advances);
    // This check fails if the frame did not send a request; without it the wait below would be for
    // a job that was never started.
    ASSERT_EQ(state_get("adv.phase"), "asking");
    ASSERT_TRUE(wait_for_job("adv"));
    poll_advances();
  }
  void version(LoopbackService::Reply reply) {
    service.queue("/v1/version", std::move(reply));
    // A handled reply sets this mark and later ones are then ignored. Clearing it lets one test go
    // through several replies.
    state_set("ver.seen", "");
    core_post_job("ver", "/v1/version", "{}");
    ASSERT_TRUE(wait_for_job("ver"));
    poll_version();
  }
  void publish_check(LoopbackService::Reply reply) {
    service.queue("/v1/check", std::move(reply));
    // The job is posted directly and not through start_publish_check, so the phase that goes with
    // a running check is set by hand.
    state_set("pub.phase", "checking");
    core_post_job("pubcheck", "/v1/check", "{}");
    ASSERT_TRUE(wait_for_job("pubcheck"));
    poll_publish_check();
  }
  void space_list(LoopbackService::Reply reply) {
    service.queue("/v1/space/list", std::move(reply));
    // For the space list an empty time means due now, unlike the advance notices, where it means
    // not at all.
    state_set("spl.next", "");
    frame_before_reply("/v1/space/list", poll_space_list);
    ASSERT_EQ(state_get("spl.phase"), "asking");
    ASSERT_TRUE(wait_for_job("spl"));
    poll_space_list();
  }
};

// [SECTION] Advance notices

TEST_F(Replies, AdvancesSetTheTotalAndThankForNewOnes) {
  // A total with an empty list of new items updates the number but opens no popup.
  advances({200, "{\"total\":3,\"new\":[]}"});
  EXPECT_EQ(state_get("adv.total"), "3");
  EXPECT_EQ(state_get("popup"), "");
  EXPECT_EQ(state_get("adv.phase"), "");
  // The next round is due about a minute later; the bound is lower to leave room for a slow run.
  EXPECT_GT(float_or_zero(state_get("adv.next")), unix_time() + 50);

  // The second title contains %s and must arrive in the popup unchanged, which would fail if
  // titles were used as a format string.
  advances({200,
            "{\"total\":5,\"new\":[{\"title\":\"Faster loops\",\"version\":\"0.17\"},"
            "{\"title\":\"Text %s\",\"version\":\"0.18\"}]}"});
  const std::string star = icon("star").str();
  EXPECT_EQ(state_get("popup"), "You advanced Zovra — thank you!\n\n" + star + "  Faster loops   (Zovra 0.17)\n" + star +
                                    "  Text %s   (Zovra 0.18)");
  EXPECT_EQ(state_get("adv.total"), "5");
}

TEST_F(Replies, AdvanceRepliesThatSayNothingUsefulChangeOnlyTheTimer) {
  // The total starts at 2, a value that none of the replies below contains, so any change would
  // come from a reply that should have been ignored.
  state_set("adv.total", "2");
  for (LoopbackService::Reply reply : std::vector<LoopbackService::Reply>{
           {503, "{\"error\":\"down\"}"},
           {200, "not json"},
           {200, "{}"},
           {200, "{\"total\":\"lots\",\"new\":[{\"title\":\"no version\"}]}"},
           {200, "{\"total\":1.5,\"new\":\"none\"}"},
           // Numbers the reply can't mean as a count, and a text where the list belongs.
           {200, "{\"total\":\"3\"}"},
           {200, "{\"total\":\"-3\",\"new\":[]}"},
           {200, "{\"total\":9223372036854775808}"},
           {200, "{\"total\":18446744073709551615}"},
           {200, "{\"total\":1e3}"},
           {200, "{\"total\":2.0}"},
           {200, "{\"total\":true,\"new\":\"[{\\\"title\\\":\\\"t\\\",\\\"version\\\":\\\"1\\\"}]\"}"},
           {200, "{\"new\":{\"0\":{\"title\":\"t\",\"version\":\"1\"}}}"},
           {200, "{\"new\":\"[" + std::string(10'000'000, 'x') + "\"}"},
       }) {
    state_set("adv.next", "");
    advances(reply);
    // One of the replies is 10 MB long, so a failure prints only its first 80 characters.
    const std::string shown = reply.body.substr(0, 80);
    EXPECT_EQ(state_get("adv.total"), "2") << shown;
    EXPECT_EQ(state_get("popup"), "") << shown;
    EXPECT_EQ(state_get("adv.phase"), "");
    EXPECT_FALSE(state_get("adv.next").empty());
  }
}

TEST_F(Replies, AdvanceTotalsAcrossTheSignedRange) {
  // These are zero and both ends of a signed 64-bit number. One above the upper end,
  // 9223372036854775808, is refused in the test before, so the range neither wraps nor gets
  // clamped.
  for (const char* total : {"0", "-9223372036854775808", "9223372036854775807"}) {
    advances({200, std::string("{\"total\":") + total + "}"});
    EXPECT_EQ(state_get("adv.total"), total);
  }
}

// Written on the reply's thread and read on the test's, hence atomic. It is a global because the
// preparer captures nothing and so has no other way to hand the thread out.
std::atomic<std::thread::id> g_prepared_on;

// A periodic request's preparer: what the frame takes is made on the reply's thread, and a reply
// filed without it (as tests and fuzzers file them) is prepared when taken, the same way.
TEST_F(Replies, PeriodicRepliesArePreparedOffTheFrame) {
  constexpr PeriodicRequest request{"prep", "/v1/advances", "prep.phase", "prep.next", 60.0, true,
                                    [](const JsonDoc& reply) -> std::any {
                                      g_prepared_on = std::this_thread::get_id();
                                      // The any holds a std::optional<int64_t>, and the casts
                                      // below must name exactly that type, since any_cast throws
                                      // on a different one, even a plain int64_t.
                                      return reply.whole_number("total");
                                    }};
  service.queue("/v1/advances", {200, "{\"total\":7}"});
  state_set("prep.next", "1.0");
  std::optional<ServiceReply> round;
  frame_before_reply("/v1/advances", [&] { round = periodic_reply(request); });
  // The first call only sends the request. The reply is held back until this frame is over, so
  // there is nothing to return yet.
  EXPECT_FALSE(round);
  ASSERT_TRUE(wait_for_job("prep"));
  round = periodic_reply(request);
  ASSERT_TRUE(round);
  // With a preparer the parsed document is not handed over; the frame gets the prepared value
  // alone.
  EXPECT_FALSE(round->json);
  EXPECT_EQ(std::any_cast<std::optional<int64_t>>(round->prepared), 7);
  // A large reply would stall the frame if it were read there, so the preparer has to run on
  // another thread.
  EXPECT_NE(g_prepared_on.load(), std::this_thread::get_id());

  // This files a finished reply without a request behind it, so no preparer has run. The phase is
  // set by hand because no poll did the asking.
  file_finished_job("prep", 200, "{\"total\":8}");
  state_set("prep.phase", "asking");
  round = periodic_reply(request);
  ASSERT_TRUE(round);
  EXPECT_EQ(std::any_cast<std::optional<int64_t>>(round->prepared), 8);
  // The value is made during the call itself this time, on the thread that takes the reply.
  EXPECT_EQ(g_prepared_on.load(), std::this_thread::get_id());

  file_finished_job("prep", 503, "{\"error\":\"down\"}");
  state_set("prep.phase", "asking");
  round = periodic_reply(request);
  ASSERT_TRUE(round);
  // A failed reply has no prepared value, and its body is passed on as text so that the caller can
  // still read the error.
  EXPECT_FALSE(round->prepared.has_value());
  EXPECT_EQ(round->body, "{\"error\":\"down\"}");

  // The advance notices read their reply the same way either path.
  file_finished_job("adv", 200, "{\"total\":4,\"new\":[{\"title\":\"Sets\",\"version\":\"0.2\"}]}");
  state_set("adv.phase", "asking");
  poll_advances();
  EXPECT_EQ(state_get("adv.total"), "4");
  EXPECT_EQ(state_get("popup"), "You advanced Zovra — thank you!\n\n" + icon("star").str() + "  Sets   (Zovra 0.2)");
}

TEST_F(Replies, NoAdvanceRequestWithoutADueTime) {
  poll_advances();
  EXPECT_EQ(state_get("adv.phase"), "");
  // The first poll had no due time at all; this one has a time 100 seconds ahead. Neither may send
  // anything.
  state_set("adv.next", number_to_text(unix_time() + 100, 1));
  poll_advances();
  EXPECT_EQ(state_get("adv.phase"), "");
}

// [SECTION] Start-up with a failing session service

TEST_F(Replies, StartUpWaitsOnOneFailedRenewalAtMost) {
  // Without a token each of the three calls needs a session first, and the standing reply refuses
  // however often it is asked.
  state_set("core.token", "");
  service.standing("/v1/session", {500, "{\"error\":\"down\"}"});
  core_post_job("ver", "/v1/version", "{}");  // start-up
  poll_space_list();                          // the first frame
  state_set("adv.next", "1.0");
  poll_advances();                            // the first advance notice
  for (const char* job : {"ver", "spl", "adv"}) EXPECT_TRUE(wait_for_job(job)) << job;
  // The three calls waited for one renewal in their jobs; the service answered it, refusing.
  EXPECT_EQ(service.requests("/v1/session").size(), 1u);
  // An answer of 500 still proves that the service was reached, so the session counts as refused
  // and not as unreachable.
  EXPECT_TRUE(session_refused());
  EXPECT_FALSE(session_unreachable());
  // The call still goes out after the refusal, with no token after the word Bearer.
  EXPECT_EQ(trim_view(service.requests("/v1/space/list").at(0).header("Authorization")), "Bearer");
}

// [SECTION] Version and the update offer

TEST_F(Replies, VersionOffersOnlyANewerPlainVersionWithItsDigest) {
  const std::string digest(64, 'a');
  struct Case {
    std::string reply;
    std::string update;
  };
  // The running studio is 0.4.10. Parts compare as numbers, so 0.4.9 is older although it sorts
  // later as text. An offer also needs a version made of digits and single dots, and a digest of
  // exactly 64 hex digits; 63 digits, or 63 and a g, are refused.
  const Case cases[] = {
      {"{\"zovr\":\"0.17.1\",\"studio\":\"0.4.11\",\"studio_sha256\":\"" + digest + "\"}", "0.4.11"},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"1.0\",\"studio_sha256\":\"" + std::string(64, 'F') + "\"}", "1.0"},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"0.4.10\",\"studio_sha256\":\"" + digest + "\"}", ""},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"0.4.9\",\"studio_sha256\":\"" + digest + "\"}", ""},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"1.0;touch x\",\"studio_sha256\":\"" + digest + "\"}", ""},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"1..0\",\"studio_sha256\":\"" + digest + "\"}", ""},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"\",\"studio_sha256\":\"" + digest + "\"}", ""},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"0.5.0\"}", ""},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"0.5.0\",\"studio_sha256\":\"" + std::string(63, 'a') + "\"}", ""},
      {"{\"zovr\":\"0.17.1\",\"studio\":\"0.5.0\",\"studio_sha256\":\"" + std::string(63, 'a') + "g\"}", ""},
      {"{\"zovr\":\"0.17.1\"}", ""},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an offer left by the one before cannot be taken for this one's.
    state_set("update", "");
    version({200, c.reply});
    EXPECT_EQ(state_get("update"), c.update) << c.reply;
    // The language version is stored even when the studio offer in the same reply is refused.
    EXPECT_EQ(state_get("zovr.version"), "0.17.1");
    EXPECT_EQ(state_get("core.status"), "200");
  }
  // The digest comes from the second case, whose capital F's are stored in lower case. The refused
  // replies after it did not replace it.
  EXPECT_EQ(state_get("update.sha256"), std::string(64, 'f'));
}

TEST_F(Replies, VersionReplyIsHandledOnceAndAFailureOnlySetsTheStatus) {
  // The body names versions, but with status 503 only the status is kept.
  version({503, "{\"zovr\":\"9\",\"studio\":\"9.0\"}"});
  EXPECT_EQ(state_get("core.status"), "503");
  EXPECT_EQ(state_get("zovr.version"), "");
  EXPECT_EQ(state_get("update"), "");
  EXPECT_EQ(state_get("ver.seen"), "yes");
  // A later reply of the run is not looked at.
  service.queue("/v1/version", {200, "{\"zovr\":\"1\"}"});
  // Posted without the version helper, because that would clear ver.seen, the very mark this part
  // is testing.
  core_post_job("ver", "/v1/version", "{}");
  ASSERT_TRUE(wait_for_job("ver"));
  poll_version();
  EXPECT_EQ(state_get("core.status"), "503");
}

TEST(StudioVersion, NewerMeansDigitsAndDotsAboveOurs) {
  for (const char* newer : {"0.4.11", "0.5", "1", "0.4.10.1", "10.0.0"}) EXPECT_TRUE(newer_studio_version(newer)) << newer;
  // Apart from the equal and older ones, these are refused for their form. The last has only
  // digits and a dot and would be higher, but its first part is ten digits long.
  for (const char* not_newer : {"0.4.10", "0.4.10.0", "0.4.9", "0.3.99", "", "1.", ".1", "1..2", "v1.0", "1.0-rc1",
                                "1.0;touch x", "1.0 ", "$(reboot)", "1234567890.0"})
    EXPECT_FALSE(newer_studio_version(not_newer)) << not_newer;
  EXPECT_TRUE(looks_like_sha256(std::string(64, '0')));
  EXPECT_FALSE(looks_like_sha256(std::string(65, '0')));
  // This one has the right length of 64, so only the check on its characters can refuse it.
  EXPECT_FALSE(looks_like_sha256(std::string(63, '0') + ";"));
}

// [SECTION] Publish check

TEST_F(Replies, PublishCheckProblemsGoToOutputAndThePublishCard) {
  // The note is stored under the label of its input field. It must survive a refused check, so
  // that it need not be typed again after the fix.
  state_set("What changed in this version?", "my note");
  publish_check({200, "{\"ok\":false,\"messages\":\"main.zv:3: unknown name x\"}"});
  const std::string text = "Not published — the compiler found problems. Fix them first:\n\nmain.zv:3: unknown name x";
  EXPECT_EQ(state_get("pub.msg"), text);
  EXPECT_EQ(state_get("output"), text);
  EXPECT_EQ(state_get("pub.phase"), "");
  EXPECT_EQ(state_get("What changed in this version?"), "my note");
  EXPECT_EQ(take_toasts(), std::vector<std::string>{icon("warning").str() + "  Not published — see the problems below"});
}

TEST_F(Replies, PublishCheckFailuresAreSentences) {
  publish_check({500, "{\"error\":\"busy\"}"});
  // The publish card shows the service's sentence alone, while the output puts "Not published:" in
  // front of it.
  EXPECT_EQ(state_get("pub.msg"), "busy");
  EXPECT_EQ(state_get("output"), "Not published: busy");
  // A 200 without "ok" is reported, not read.
  publish_check({200, "{\"messages\":\"x\"}"});
  EXPECT_EQ(state_get("output"), "Not published: Zovra Core sent a reply without a result.");
  // Nor is a refusal that gives no messages.
  publish_check({200, "{\"ok\":false}"});
  EXPECT_EQ(state_get("output"), "Not published: Zovra Core sent a reply without a result.");
}

TEST_F(Replies, PassedPublishCheckEmptiesTheNoteAndTheMessage) {
  put("p/main.zv", "fn main():\n");
  state_set("proj", "p");
  state_set("What changed in this version?", "my note");
  state_set("pub.msg", "old");
  service.queue("/v1/check", {200, "{\"ok\":true,\"messages\":\"\"}"});
  // The real start is used here instead of the helper, since a passed check goes on to copy the
  // project's files as a version.
  start_publish_check("my note");
  ASSERT_TRUE(test::wait_for_publish_check());
  poll_publish_check();
  // The version is copied off the frame.
  EXPECT_TRUE(eventually(ticking(poll_publish_check, [] { return state_get("pub.phase") != "checking"; }), kWaitLimit,
                         "the version to be kept", keys_seen({"pub.phase"})));
  EXPECT_TRUE(fs::is_directory(root() / "p/.zovr/versions/v1"));
  EXPECT_EQ(state_get("pub.msg"), "");
  EXPECT_EQ(state_get("What changed in this version?"), "");
  EXPECT_EQ(state_get("pub.phase"), "");
}

// [SECTION] Space list

TEST_F(Replies, ListedSpacesGetAFreeFolderOnce) {
  // The spaces around the id are ignored when it is read, so s1 counts as already here and no
  // folder A is made for it.
  put("a/.zovr/space.txt", " s1\n");
  put("b/main.zv", "");
  // Both b and b (shared) are taken, so s2 gets b (shared 2). The later s4 has the same name and
  // gets b (shared 3).
  put("b (shared)/main.zv", "");
  put(".hidden/.zovr/space.txt", "s9");
  space_list({200,
              "{\"spaces\":[{\"space\":\"s1\",\"name\":\"A\"},{\"space\":\"s2\",\"name\":\"b\"},"
              "{\"space\":\"s2\",\"name\":\"again\"},{\"space\":\"s3\",\"name\":\"../x/..\"},"
              "{\"space\":\"s4\",\"name\":\"b\"},{\"space\":\"s5\"},{\"name\":\"no id\"},"
              "{\"space\":\"s9\",\"name\":\"..\\u0001.\"}]}"});
  poll_space_list();  // a few folders a frame: the fourth comes in the next one
  EXPECT_EQ(read_space_id("b (shared 2)"), "s2");
  EXPECT_EQ(read_space_id("b (shared 3)"), "s4");
  EXPECT_FALSE(fs::exists(root() / "A"));
  EXPECT_FALSE(fs::exists(root() / "again"));
  // The user's own project b only shares its name with the space and must not be turned into it.
  EXPECT_FALSE(fs::exists(root() / "b" / ".zovr"));
  // The name from the service tries to climb out of the studio folder. Cleaning takes the slashes
  // out of it, and the test asks the same function for the resulting name.
  const std::string x = space_folder_name("../x/..").str();
  EXPECT_EQ(read_space_id(x), "s3");
  // The hidden project is not searched, so its space gets a visible folder.
  EXPECT_EQ(read_space_id("Shared space"), "s9");
  // One notice each for s2, s3, s4 and s9. The repeated s2, the space without a name and the entry
  // without an id make neither folder nor notice.
  EXPECT_EQ(take_toasts().size(), 4u);
  EXPECT_EQ(state_get("spl.phase"), "");
  EXPECT_GT(float_or_zero(state_get("spl.next")), unix_time() + 20);
}

TEST_F(Replies, ALongSpaceListMakesAFewFoldersAFrame) {
  std::string spaces;
  // Ten different ids share one name, so each needs a folder name of its own.
  for (int i = 0; i < 10; ++i) spaces += std::string(i ? "," : "") + "{\"space\":\"m" + std::to_string(i) + "\",\"name\":\"main\"}";
  space_list({200, "{\"spaces\":[" + spaces + "]}"});
  auto folders = [&] {
    size_t n = 0;
    // Folders are counted by their space.txt and not by name, so the count does not depend on how
    // clashes are numbered.
    for (const auto& entry : fs::directory_iterator(root())) n += fs::exists(entry.path() / ".zovr" / "space.txt");
    return n;
  };
  // The helper's last poll made the first three, and each further poll adds up to three more.
  EXPECT_EQ(folders(), 3u);
  poll_space_list();
  EXPECT_EQ(folders(), 6u);
  // The same list again adds nothing twice.
  space_list({200, "{\"spaces\":[" + spaces + "]}"});
  // At three a frame ten folders take four frames, so five further polls are more than enough to
  // finish.
  for (int frame = 0; frame < 5; ++frame) poll_space_list();
  EXPECT_EQ(folders(), 10u);
  EXPECT_EQ(take_toasts().size(), 10u);
}

TEST_F(Replies, SpaceListFailuresCreateNothing) {
  // The first reply has a valid list but status 500, so the status has to be looked at before the
  // body. In the others the list is missing or is not an array.
  for (LoopbackService::Reply reply : std::vector<LoopbackService::Reply>{
           {500, "{\"spaces\":[{\"space\":\"s1\",\"name\":\"x\"}]}"},
           {200, "{\"spaces\":\"s1\"}"},
           {200, "{}"},
           {200, "[1,2]"},
           // The list written as a text, short and 10 MB long: a text is no list.
           {200, "{\"spaces\":\"[{\\\"space\\\":\\\"s1\\\",\\\"name\\\":\\\"x\\\"}]\"}"},
           {200, "{\"spaces\":\"[" + std::string(10'000'000, '{') + "\"}"},
           {200, "{\"spaces\":{\"0\":{\"space\":\"s1\",\"name\":\"x\"}}}"}}) {
    space_list(reply);
    EXPECT_FALSE(fs::exists(root() / "x")) << reply.body.substr(0, 80);
  }
  EXPECT_TRUE(take_toasts().empty());
}

TEST(SpaceFolderName, CleanedCappedAndNeverEmpty) {
  EXPECT_EQ(space_folder_name(".hidden"), "hidden");
  EXPECT_EQ(space_folder_name("..."), "Shared space");
  EXPECT_EQ(space_folder_name(""), "Shared space");
  // Control characters, the tab and the delete character among them, are dropped and not replaced,
  // whereas a slash becomes a dash.
  EXPECT_EQ(space_folder_name("a\x01\tb\x7f"), "ab");
  EXPECT_EQ(space_folder_name("x/y"), "x-y");
  std::string long_name(79, 'a');
  long_name += "é";  // two bytes across the cap
  // The name is 81 bytes long. A plain cut at 80 would keep half of the last letter and leave
  // broken UTF-8, so the whole letter goes and 79 bytes remain.
  EXPECT_EQ(space_folder_name(long_name), std::string(79, 'a'));
}

// [SECTION] Self-update

class Update : public CoreClientTest {
 protected:
  // An installer that leaves its argument in the marker file.
  std::string installer(const std::string& marker) {
    std::string path = home.path() + "/install.sh";
    std::ofstream(path) << "printf '%s' \"$1\" > '" << marker << "'\n";
    return path;
  }
  // The job can be over before the installer has written its marker, so the file is waited for and
  // not looked up once.
  static ::testing::AssertionResult appears(const std::string& path) {
    return eventually([&] { return fs::exists(path); }, kWaitLimit, path + " to appear");
  }
  void verify_and_run(const std::string& file, const std::string& digest) {
    // With sh -c the first word after the script becomes $0, so the file is $1, the digest $2 and
    // the version $3. Passed as separate arguments, they are not parsed as shell code.
    start_shell_job("update-test", home.path(),
                    {StrValue("-c"), StrValue(kVerifyAndRunScript), StrValue("sh"), StrValue(file), StrValue(digest),
                     StrValue("0.5.0")});
    ASSERT_TRUE(wait_for_job("update-test"));
  }
};

TEST_F(Update, InstallerWithTheRightDigestRuns) {
  const std::string marker = home.path() + "/marker";
  const std::string file = installer(marker);
  verify_and_run(file, sha256_hex(read_file(file)).str());
  EXPECT_EQ(job_status("update-test"), 0);
  ASSERT_TRUE(appears(marker));
  // The installer's one short printf: whole once it is there at all.
  EXPECT_TRUE(eventually([&] { return !read_file(marker).empty(); }, kWaitLimit, "the installer's argument"));
  EXPECT_EQ(read_file(marker), "0.5.0");
}

TEST_F(Update, InstallerWithAnotherDigestNeverRunsAndIsDeleted) {
  const std::string marker = home.path() + "/marker";
  const std::string file = installer(marker);
  std::string wrong = sha256_hex(read_file(file)).str();
  // Changing one digit keeps the digest well formed, so only the comparison with the file can
  // refuse it.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // The empty digest and the star are there for the shell: a star used as a pattern would match
  // whatever digest the file has.
  for (const std::string& digest : {wrong, std::string(), std::string("*")}) {
    // The installer is written again in each round because a refused one is deleted.
    installer(marker);
    verify_and_run(file, digest);
    // Status 3 is how the script reports a digest that does not match.
    EXPECT_EQ(job_status("update-test"), 3) << digest;
    EXPECT_FALSE(fs::exists(file)) << digest;
  }
  // An installer could still be starting after its job is over, so the marker has to stay away for
  // a while and not just be missing at one moment.
  EXPECT_TRUE(holds_for([&] { return !fs::exists(marker); }, std::chrono::milliseconds(200), "no marker of the installer"));
}

TEST_F(Update, NothingStartsWithoutAPlainNewerVersionAndADigest) {
  // Each offer is refused for its own reason: a version with a command in it, a version equal to
  // ours, a digest that is none, and no offer at all.
  const std::pair<std::string, std::string> offers[] = {
      {"1.0;touch x", std::string(64, 'a')}, {"0.4.10", std::string(64, 'a')}, {"1.0", "not a digest"}, {"", ""}};
  for (const auto& [version, digest] : offers) {
    state_set("update", version);
    state_set("update.sha256", digest);
    start_update();
    // A status of -1 shows that no update job was started.
    EXPECT_EQ(job_status("update"), -1) << version;
  }
  // The file x would be there if the first offer's version had been run as a command in this
  // folder.
  EXPECT_FALSE(fs::exists("x"));
}

}  // namespace
}  // namespace zv
