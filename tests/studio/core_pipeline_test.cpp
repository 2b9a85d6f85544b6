// tests/studio/core_pipeline_test.cpp — Check and Preview against the local Zovra Core (its
// stand-in compiler, and canned compile replies for programs it can't make), and the automatic
// check against a scripted service on a clock the test sets.

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/background_writes.h"
#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/main_output.h"
#include "studio/projects.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/local_core.h"
#include "tests/support/local_core_fixture.h"
#include "tests/support/wait_for_job.h"
#include "window/toasts.h"

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// Ticks the pipeline until "phase" is back to "".
void run_pipeline() {
  ASSERT_TRUE(eventually(ticking(pipeline_tick, [] { return state_get("phase").empty(); }), kWaitLimit,
                         "the pipeline to end", keys_seen({"phase", "output"})));
}

void reset_pipeline_state() {
  clear_keys({"phase", kOutputText, kCoreStatus, kProgramFile, kCompileStartedAt, kCompiledAt, kCurrentProject,
              kSelectedPath, kOpenTabs, kCurrentFile});
}

// [SECTION] Check and Preview against the local Zovra Core

class Pipeline : public SignedInAtLocalCore {
 protected:
  void SetUp() override {
    SignedInAtLocalCore::SetUp();
    reset_pipeline_state();
    state_set("proj", "hello");
  }
  void TearDown() override {
    SignedInAtLocalCore::TearDown();
    reset_pipeline_state();
  }

  // Queues the compile reply the service gives next.
  void next_compile_reply(std::string_view body) const {
    fault("/v1/compile", "\"status\":200,\"body\":" + json_quote(body).str());
  }
  void next_program(std::string_view script) const {
    next_compile_reply("{\"ok\":true,\"program\":\"" + base64_of(script) + "\"}");
  }
  std::string preview() const {
    start_compile();
    run_pipeline();
    return state_get("output").str();
  }
};

TEST_F(Pipeline, PreviewRunsTheCompiledProgramAndReportsHowItEnded) {
  put("hello/main.zv", "fn main():\n    print(\"hi\", 6 * 7)\n");
  const std::string printed = preview();
  EXPECT_EQ(state_get("core.status"), "200");
  ASSERT_TRUE(printed.starts_with("hi 42\n\n\n✓ finished in ")) << printed;
  EXPECT_NE(printed.find(" s  ·  compiled in "), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(state_get("exe").str())) << "the program is deleted after its run";
  EXPECT_TRUE(state_get("exe").view().starts_with(temp_dir().str() + "/zovr-run-"));

  put("hello/main.zv", "fn main():\n    var n = 0\n    print(10 / n)\n");
  const std::string failed = preview();
  EXPECT_NE(failed.find("Zovra runtime error at main.zv:3"), std::string::npos) << failed;
  EXPECT_TRUE(failed.ends_with("\n\n✕ stopped with an error (code 101)")) << failed;
}

// Whether the process is there and not a zombie waiting for its parent.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

pid_t pid_in(const fs::path& file) {
  pid_t pid = 0;
  EXPECT_TRUE(eventually(
      [&] {
        std::ifstream in(file);
        return in >> pid && pid > 0;
      },
      kWaitLimit, "a process id in " + file.string()));
  return pid > 0 ? pid : 0;
}

// Nothing stops a program early, but it doesn't outlive the Studio: the exit ends its whole
// process group, TERM first and KILL for what ignores it, and removes the downloaded file.
TEST_F(Pipeline, AProgramThatNeverEndsIsEndedWithItsGroupAtExitAndSaysSoMeanwhile) {
  put("hello/main.zv", "fn main():\n");
  for (const char* trap : {"", "trap '' TERM\n"}) {
    SCOPED_TRACE(*trap ? "ignores TERM" : "ends at TERM");
    const fs::path leader = fs::path(home.path()) / "leader.pid", child = fs::path(home.path()) / "child.pid";
    fs::remove(leader);
    fs::remove(child);
    next_program("#!/bin/sh\n" + std::string(trap) + "sleep 1000 &\necho $! > '" + child.string() + "'\necho $$ > '" +
                 leader.string() + "'\nwhile :; do sleep 0.05; done\n");
    state_set("proj", "hello");
    start_compile();
    EXPECT_TRUE(eventually(ticking(pipeline_tick, [] { return state_get("phase") == "running"; }), kWaitLimit,
                           "the program to run", keys_seen({"phase", "output"})));
    ASSERT_EQ(state_get("phase"), "running");
    const pid_t program = pid_in(leader), grandchild = pid_in(child);
    ASSERT_GT(program, 0);
    ASSERT_GT(grandchild, 0);

    // Ctrl+R and Check say which project's program still runs, and start nothing.
    state_set("proj", "other");
    take_toasts();
    EXPECT_FALSE(pipeline_free());
    EXPECT_EQ(take_toasts(),
              std::vector<std::string>{"hello is still running: Check and Preview start again once its program ends"});

    const std::string exe = state_get("exe").str();
    ASSERT_TRUE(fs::exists(exe));
    end_running_program();
    EXPECT_TRUE(wait_for_job("run"));
    EXPECT_FALSE(fs::exists(exe));
    EXPECT_TRUE(eventually([&] { return !alive(program) && !alive(grandchild); }, std::chrono::seconds(5),
                           "the program and its child to end"));
    EXPECT_FALSE(alive(program));
    EXPECT_FALSE(alive(grandchild));
    state_set("phase", "");
  }
}

TEST_F(Pipeline, ProgramsTheStandInCannotMakeEndAsTheyShould) {
  put("hello/main.zv", "fn main():\n");
  struct Case {
    std::string script;
    std::string output;  // exactly, or the start when `prefix`
    bool prefix;
  };
  const std::string ok = "\n\n✓ finished in ";
  const Case cases[] = {
      {"#!/bin/sh\nexit 3\n", "\n\n✕ stopped with an error (code 3)", false},
      {"#!/bin/sh\nkill -9 $$\n", "\n\n✕ stopped with an error (code -1)", false},
      {"#!/bin/sh\necho err >&2\necho out\n", "out\nerr\n" + ok, true},
      {"#!/bin/sh\ncat\necho read\n", "read\n" + ok, true},  // stdin ends at once
      {"#!/bin/sh\nstat -c %a \"$0\"\n", "700\n" + ok, true},
      {"#!/bin/sh\n", ok, true},
  };
  for (const Case& c : cases) {
    next_program(c.script);
    const std::string output = preview();
    if (c.prefix)
      EXPECT_TRUE(output.starts_with(c.output)) << c.script << " gave " << output;
    else
      EXPECT_EQ(output, c.output) << c.script;
    EXPECT_EQ(state_get("phase"), "");
    EXPECT_FALSE(fs::exists(state_get("exe").str())) << c.script;
  }
}

TEST_F(Pipeline, RunAndCompileTimesAreMeasuredFromTheirStarts) {
  put("hello/main.zv", "fn main():\n");
  next_program("#!/bin/sh\nsleep 0.5\n");
  start_compile();
  EXPECT_TRUE(eventually(ticking(pipeline_tick, [] { return state_get("phase") != "compiling"; }), kWaitLimit,
                         "the compile to end", keys_seen({"phase", "output"})));
  ASSERT_EQ(state_get("phase"), "running");
  // As if the compile had taken 2.04 s.
  state_set("t0", number_to_text(float_or_zero(state_get("t1")) - 2.04, 3));
  run_pipeline();
  const std::string output = state_get("output").str();
  const size_t at = output.find("finished in ");
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_GE(float_or_zero(output.substr(at + 12, 5)), 0.5) << output;
  EXPECT_TRUE(output.ends_with("compiled in 2.0 s")) << output;
}

TEST_F(Pipeline, RepliesThatCannotBeRunAreSentencesNotStops) {
  put("hello/main.zv", "fn main():\n");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"ok":true,"program":"not base64!"})", "Couldn't save the compiled program: "},
      {R"({"ok":true})", "Zovra Core sent a reply without a result."},
      {R"({})", "Zovra Core sent a reply without a result."},
      {R"({"ok":false})", "Zovra Core sent a reply without a result."},
      {R"({"ok":false,"messages":"main.zv:1: no"})", "main.zv:1: no"},
  };
  for (const auto& [reply, said] : cases) {
    next_compile_reply(reply);
    const std::string output = preview();
    EXPECT_TRUE(output.starts_with(said)) << reply << " gave " << output;
    EXPECT_EQ(state_get("phase"), "") << reply;
  }
  // No program file is left behind by the one that couldn't be saved.
  for (const StrValue& name : list_dir(temp_dir())) {
    if (!name.view().starts_with("zovr-run-")) continue;
    EXPECT_NE(read_file(concat(concat(temp_dir(), "/"), name)), "not base64!");
  }
}

TEST_F(Pipeline, CheckNamesTheProjectOpenWhenTheAnswerComes) {
  put("hello/main.zv", "fn main():\n    print(1)\n");
  put("other/main.zv", "fn main():\n");
  start_check();
  EXPECT_EQ(state_get("output"), "Checking hello…");
  EXPECT_EQ(state_get("phase"), "checking");
  state_set("proj", "other");
  run_pipeline();
  EXPECT_EQ(state_get("output"), "✓ No problems in other.");
  EXPECT_EQ(take_toasts(), std::vector<std::string>{"No problems found"});

  state_set("proj", "hello");
  put("hello/main.zv", "fn main():\n    print((1)\n");
  start_check();
  run_pipeline();
  EXPECT_NE(state_get("output").view().find("main.zv:2"), std::string::npos) << state_get("output").view();
  EXPECT_TRUE(take_toasts().empty());
}

TEST_F(Pipeline, ABrokenSecondFileFailsTheCheckAndThePreview) {
  put("hello/main.zv", "fn main():\n    print(1)\n");
  put("hello/lib/util.zv", "this is = = not zovra\n");
  start_check();
  run_pipeline();
  EXPECT_TRUE(state_get("output").view().starts_with("lib/util.zv:1: ")) << state_get("output").view();
  start_compile();
  run_pipeline();
  EXPECT_TRUE(state_get("output").view().starts_with("lib/util.zv:1: ")) << state_get("output").view();
}

// The copies the Studio keeps beside a file (Keep both, a Co-Op conflict) each hold a second
// `fn main():`; they are not sent, and the Output says so. A file that only looks like one, with
// no file of its name beside it, is sent.
TEST_F(Pipeline, CopiesKeptBesideAFileAreNotPartOfTheProgram) {
  const std::string program = "fn main():\n    print(1)\n";
  put("hello/main.zv", program);
  put("hello/lib/util.zv", "fn util():\n    print(2)\n");
  for (const char* copy : {"main copy.zv", "main copy 2.zv", "main (from ana).zv", "main (from ana 2).zv",
                           "lib/util (from bob).zv"}) {
    put(std::string("hello/") + copy, program);
  }
  start_check();
  run_pipeline();
  EXPECT_EQ(state_get("output"), "✓ No problems in hello.");
  start_compile();
  run_pipeline();
  EXPECT_NE(state_get("output").view().find("✓ finished"), std::string::npos) << state_get("output").view();
  EXPECT_EQ(files_object("").str().find("copy"), std::string::npos);
  EXPECT_NE(files_left_out().view().find("main copy.zv (a copy kept beside main.zv)"), std::string::npos)
      << files_left_out().view();

  put("hello/notes copy.zv", "fn notes():\n    print(3)\n");  // no notes.zv: the user's own file
  put("hello/broken (from ana).zv", "this is = = not zovra\n");
  start_check();
  run_pipeline();
  EXPECT_TRUE(state_get("output").view().starts_with("broken (from ana).zv:1: ")) << state_get("output").view();
}

// The file shown decides: after closing a tab or choosing another project's row, Check and
// Preview go to the project of the file in the editor, and say its name.
TEST_F(Pipeline, CheckAndPreviewGoToTheProjectOfTheFileShown) {
  put("hello/main.zv", "fn main():\n    print(1)\n");
  put("dice/main.zv", "this is = = not zovra\n");
  open_tab("hello/main.zv");
  open_tab("dice/main.zv");
  close_tab("dice/main.zv");
  EXPECT_EQ(state_get("proj"), "hello");
  for (const char* chosen : {"hello", "dice"}) {
    state_set("proj", chosen);  // a project's row clicked, the file still shown
    start_check();
    EXPECT_EQ(state_get("output"), "Checking hello…") << chosen;
    run_pipeline();
    EXPECT_EQ(state_get("output"), "✓ No problems in hello.") << chosen;
    start_compile();
    run_pipeline();
    EXPECT_EQ(state_get("run.proj"), "hello") << chosen;
  }
  state_set("view", "settings");  // no file shown: the project chosen decides
  start_check();
  EXPECT_EQ(state_get("output"), "Checking dice…");
  run_pipeline();
}

// The status bar tells what the last check of the project found, a Check's as an automatic one's.
TEST_F(Pipeline, ACheckTellsTheStatusBarWhatItFound) {
  state_set("ac.status:hello", "ok");
  put("hello/main.zv", "fn main():\n    print((1)\n");
  start_check();
  run_pipeline();
  EXPECT_EQ(state_get("ac.status:hello"), "problems");
  EXPECT_EQ(state_get("ac.lasterr:hello"), state_get("output"));
  put("hello/main.zv", "fn main():\n    print(1)\n");
  start_check();
  run_pipeline();
  EXPECT_EQ(state_get("ac.status:hello"), "ok");
}

TEST_F(Pipeline, ACheckPastTheServicesRateLimitSaysToWait) {
  put("hello/main.zv", "fn main():\n    print(1)\n");
  ASSERT_EQ(core.control("rate_limit", R"({"path":"/v1/check","limit":1})").status, 200);
  start_check();
  run_pipeline();
  EXPECT_EQ(state_get("output"), "✓ No problems in hello.");
  start_check();
  run_pipeline();
  EXPECT_EQ(state_get("output"), "Too many requests for now — wait a few minutes.");
  EXPECT_EQ(state_get("core.status"), "429");
}

// A link to "/" once walked /proc without end on the frame; links out of the project sent the
// home's and other projects' files.
TEST_F(Pipeline, CheckAndPreviewSendOnlyWhatLiesInsideTheProject) {
  const std::string main_text = "fn main():\n    print(\"inside\")\n";
  put("hello/main.zv", main_text);
  put("other/secret.zv", "fn other():\n");
  write_bytes(fs::path(home.path()) / "mine.zv", "fn home():\n");
  fs::create_directory_symlink("/", root() / "hello/outside");
  fs::create_directory_symlink(home.path(), root() / "hello/home");
  fs::create_directory_symlink("../other", root() / "hello/other");
  fs::create_directory_symlink(".", root() / "hello/loop");
  asked();
  const std::string files = "{\"files\":{" + json_pair("main.zv", main_text).str() + "},\"main\":\"main.zv\"";
  const struct {
    void (*start)();
    const char* path;
    std::string body;
    const char* said;
  } cases[] = {
      {start_check, "/v1/check", files + "}", "✓ No problems in hello."},
      {start_compile, "/v1/compile", files + ",\"target\":\"linux\"}", "inside\n"},
  };
  for (const auto& c : cases) {
    c.start();
    run_pipeline();
    EXPECT_TRUE(state_get("output").view().starts_with(c.said)) << c.path << ": " << state_get("output").view();
    HttpReply log = core.control("log", R"({"clear":true})");
    const std::string last = "entries[" + std::to_string(json_len(log.body, "entries") - 1) + "]";
    EXPECT_EQ(json_text(log.body, last + ".path"), c.path);
    EXPECT_EQ(json_text(log.body, last + ".body"), c.body) << c.path;
  }
}

TEST_F(Pipeline, NothingIsSentWithoutAProjectOrItsMainFile) {
  asked();  // what was asked before this test
  put("hello/notes.zv", "fn x():\n");
  start_compile();
  EXPECT_EQ(state_get("output"), "This project has no main.zv — that's where a program starts.");
  EXPECT_EQ(state_get("phase"), "");

  state_set("proj", "");
  start_check();
  EXPECT_EQ(state_get("output"), "Pick a project on the left first");
  start_compile();
  EXPECT_EQ(state_get("output"), "Pick a project on the left first");
  EXPECT_EQ(state_get("phase"), "");
  for (const std::string& path : asked()) {
    EXPECT_NE(path, "/v1/compile");
    EXPECT_NE(path, "/v1/check");
  }
}

// [SECTION] Automatic check

class AutoCheck : public CoreClientTest {
 protected:
  void SetUp() override {
    CoreClientTest::SetUp();
    give_device("dev-1");
    give_token("tok");
    put("a/main.zv", "fn main():\n");
    put("b/main.zv", "fn main():\n");
    state_set("proj", "a");
  }
  fs::path root() const { return fs::path(home.path()) / "Desktop" / "Zovra Studio"; }
  void put(const std::string& rel, std::string_view text) const { write_bytes(root() / rel, text); }
  std::string problems(const std::string& proj) const { return read_bytes(root() / proj / ".zovr/problems.md"); }

  // Frames until the look at the project, made on a thread of its own, has been taken in.
  static void tick_past_the_look() {
    autocheck_tick();
    ASSERT_TRUE(eventually(ticking(autocheck_tick, [] { return state_get("ac.phase") != "looking"; }), kWaitLimit,
                           "the look at the project to be taken in", keys_seen({"ac.phase", "proj"})));
  }
  // One frame at the given second after the test's start; waits for a request it sent.
  void frame_at(double seconds) {
    g_fake_now = kNow + seconds;
    tick_past_the_look();
    if (state_get("ac.phase") == "asking") {
      ASSERT_TRUE(wait_for_job("autocheck"));
      autocheck_tick();
      wait_for_problems_files();
    }
  }
  size_t sent() const { return service.requests("/v1/autocheck").size(); }
};

TEST_F(AutoCheck, AsksWhenFilesChangeAtMostEveryEightSeconds) {
  service.standing("/v1/autocheck", {200, R"({"ok":true})"});
  frame_at(0);
  EXPECT_EQ(sent(), 1u) << "the first frame asks at once";
  EXPECT_EQ(state_get("ac.status:a"), "ok");
  EXPECT_EQ(state_get("ac.next"), number_to_text(kNow + 8.0, 1));
  EXPECT_EQ(problems("a"), "# Problems in a\n\nNone — the Zovra compiler accepts every file (checked 1700000000).\n");
  const std::string body = service.requests("/v1/autocheck")[0].body;
  EXPECT_EQ(body, R"({"files":{"main.zv":"fn main():\n"},"main":"main.zv"})");

  frame_at(9);
  frame_at(30);
  EXPECT_EQ(sent(), 1u) << "an unchanged project is asked once";

  put("a/main.zv", "fn main():\n    print(1)\n");
  frame_at(31);
  EXPECT_EQ(sent(), 1u) << "within 8 s of the last attempt";
  frame_at(39);
  EXPECT_EQ(sent(), 2u);
}

TEST_F(AutoCheck, OutcomesAndTheHandOverToLessons) {
  struct Step {
    int code;  // of the reply, and its body
    std::string body;
    std::string status;
    std::string middle;  // the problems file after its heading
    std::string fixed;   // "lr.fixed" afterwards
  };
  const std::string error_text = core_error_text("", 500).str();
  const Step steps[] = {
      {500, "", "offline", "Couldn't check right now (" + error_text + "). Studio tries again shortly.\n", ""},
      {200, R"({"ok":true})", "ok", "None — the Zovra compiler accepts every file (checked 1700000008).\n", ""},
      {200, R"({"ok":false,"messages":"main.zv:1: bad"})", "problems",
       "The Zovra compiler found problems (checked 1700000016):\n\nmain.zv:1: bad\n", ""},
      {200, R"({"ok":true})", "ok", "None — the Zovra compiler accepts every file (checked 1700000024).\n", "a"},
      {200, R"({"messages":"x"})", "offline",
       "Couldn't check right now (Zovra Core sent a reply without a result.). Studio tries again shortly.\n", "a"},
  };
  double at = 0;
  int edit = 0;
  for (const Step& step : steps) {
    service.queue("/v1/autocheck", {step.code, step.body});
    // An edit makes each attempt send; after an offline answer the same files are sent again.
    if (state_get("ac.status:a") != "offline") put("a/main.zv", "fn main():\n# " + std::to_string(++edit) + "\n");
    frame_at(at);
    at += 8;
    EXPECT_EQ(state_get("ac.status:a"), step.status) << step.middle;
    EXPECT_EQ(problems("a"), "# Problems in a\n\n" + step.middle);
    EXPECT_EQ(state_get("lr.fixed"), step.fixed) << step.middle;
    if (step.status == "offline") {
      EXPECT_EQ(state_get("ac.fp:a"), "");
    }
  }
  EXPECT_EQ(sent(), 5u);
  EXPECT_EQ(state_get("ac.lasterr:a"), "main.zv:1: bad") << "never cleared here";
}

// A look while the project folder's watcher saw nothing keeps the last fingerprint; any change
// below, made right after a quiet look, is sent at the next attempt.
TEST_F(AutoCheck, AnyChangeAfterAQuietLookIsSentAtTheNextAttempt) {
  service.standing("/v1/autocheck", {200, R"({"ok":true})"});
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"edit", [&] { put("a/main.zv", "fn main():\n    print(7)\n"); }},
      {"a file in a new folder", [&] { put("a/lib/deep/util.zv", "fn util():\n"); }},
      {"a file renamed", [&] { fs::rename(root() / "a/lib/deep/util.zv", root() / "a/lib/deep/tools.zv"); }},
      {"a folder removed", [&] { fs::remove_all(root() / "a/lib"); }},
  };
  double at = 0;
  frame_at(at);
  size_t asked = sent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frame_at(at += 8);
    frame_at(at += 8);
    EXPECT_EQ(sent(), asked) << "quiet looks";
    c.change();
    frame_at(at += 8);
    EXPECT_EQ(sent(), ++asked);
  }
}

// An unreachable service isn't sent the project every 8 s: each offline answer in a row doubles
// the wait, up to 128 s; an answer brings the usual spacing back.
TEST_F(AutoCheck, OfflineAnswersInARowWaitLongerEachTime) {
  service.standing("/v1/autocheck", {500, ""});
  const struct {
    double at;
    size_t sent;
  } frames[] = {{0, 1},   {8, 2},   {16, 2},  {23.9, 2}, {24, 3},  {55, 3},  {56, 4},  {119, 4},
                {120, 5}, {247, 5}, {248, 6}, {375, 6},  {376, 7}, {503, 7}, {504, 8}};
  for (const auto& f : frames) {
    frame_at(f.at);
    EXPECT_EQ(sent(), f.sent) << "at " << f.at;
  }
  EXPECT_EQ(state_get("ac.status:a"), "offline");
  service.standing("/v1/autocheck", {200, R"({"ok":true})"});
  frame_at(632);
  EXPECT_EQ(sent(), 9u);
  EXPECT_EQ(state_get("ac.status:a"), "ok");
  put("a/main.zv", "fn main():\n# edited\n");
  frame_at(640);
  EXPECT_EQ(sent(), 10u) << "the usual 8 s after an answer";
}

// After an offline answer the request kept from it is sent again only while the files are as it
// holds them: an edit in between is sent, never the kept text.
TEST_F(AutoCheck, AnOfflineRequestIsSentAgainOnlyWhileTheFilesAreUnchanged) {
  service.standing("/v1/autocheck", {500, ""});
  frame_at(0);
  frame_at(8);
  put("a/main.zv", "fn main():\n    print(3)\n");
  frame_at(24);
  frame_at(56);
  const auto requests = service.requests("/v1/autocheck");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[2].body, R"({"files":{"main.zv":"fn main():\n    print(3)\n"},"main":"main.zv"})");
  EXPECT_EQ(requests[3].body, requests[2].body);
}

// Files opened in the given folders since the last count, as another program sees it (inotify);
// folders opened to be listed are counted apart (the folders given, each opened itself).
class FileOpens {
 public:
  explicit FileOpens(std::initializer_list<fs::path> folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::path& folder : folders) EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0) << folder;
  }
  ~FileOpens() { close(fd_); }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;
  size_t count() {
    take();
    return std::exchange(files_, 0);
  }
  size_t folders() {
    take();
    return std::exchange(folders_, 0);
  }

 private:
  void take() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR)) ++files_;
        if ((event->mask & IN_OPEN) && (event->mask & IN_ISDIR) && event->len == 0) ++folders_;
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  int fd_;
  size_t files_ = 0;
  size_t folders_ = 0;
};

// While the service is out of reach, an attempt on unchanged files sends the request again
// without reading them; a change is read and sent, also one written through a hard link made
// outside the project, which the folder's watcher doesn't hear of.
TEST_F(AutoCheck, AnOfflineRequestIsSentAgainWithoutReadingUnchangedFiles) {
  service.standing("/v1/autocheck", {500, ""});
  put("a/lib/util.zv", "fn util():\n");
  // Past the time in which a file's facts can't tell a change: such files are read every time.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  FileOpens opens({root() / "a", root() / "a/lib"});
  const auto last_body = [&] { return service.requests("/v1/autocheck").back().body; };

  frame_at(0);
  EXPECT_GT(opens.count(), 0u) << "the first attempt reads the files";
  const std::string first = last_body();
  frame_at(8);
  EXPECT_EQ(opens.count(), 0u);
  EXPECT_EQ(last_body(), first);

  const fs::path outside = fs::path(home.path()) / "util-elsewhere.zv";
  fs::create_hard_link(root() / "a/lib/util.zv", outside);
  frame_at(24);
  EXPECT_EQ(last_body(), first);
  write_bytes(outside, "fn utix():\n");  // the same length, through the other name
  frame_at(56);
  const std::string changed =
      R"({"files":{"lib/util.zv":"fn utix():\n","main.zv":"fn main():\n"},"main":"main.zv"})";
  EXPECT_EQ(last_body(), changed);
  frame_at(120);
  EXPECT_EQ(last_body(), changed);
  EXPECT_EQ(sent(), 5u);
}

// While no reply comes at all, an attempt sends the kept request without walking the project;
// once the service answers again, the answer to such an attempt is not taken: the project is
// walked and what the walk finds is sent, also a write the folder's watcher didn't hear of.
TEST_F(AutoCheck, WhileNoReplyComesTheKeptRequestIsSentWithoutAWalk) {
  service.standing("/v1/autocheck", {200, R"({"ok":true})"});
  put("a/lib/util.zv", "fn util():\n");
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  setenv("ZOVR_CORE_URL", nowhere.c_str(), 1);
  FileOpens opens({root() / "a", root() / "a/lib"});

  frame_at(0);
  EXPECT_EQ(state_get("ac.status:a"), "offline");
  EXPECT_GT(opens.folders(), 0u) << "the first attempt walks the project";
  frame_at(8);
  EXPECT_EQ(state_get("ac.status:a"), "offline");
  EXPECT_EQ(opens.folders(), 0u) << "an attempt on unchanged files walked the project";

  const fs::path outside = fs::path(home.path()) / "util-elsewhere.zv";
  fs::create_hard_link(root() / "a/lib/util.zv", outside);
  write_bytes(outside, "fn utix():\n");  // the same length, through the other name
  setenv("ZOVR_CORE_URL", service.url().c_str(), 1);
  frame_at(24);
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(state_get("ac.status:a"), "offline") << "an answer to texts no walk vouched for was taken";
  frame_at(24.5);
  ASSERT_EQ(sent(), 2u) << "asked again at once";
  EXPECT_EQ(service.requests("/v1/autocheck").back().body,
            R"({"files":{"lib/util.zv":"fn utix():\n","main.zv":"fn main():\n"},"main":"main.zv"})");
  EXPECT_EQ(state_get("ac.status:a"), "ok");
  EXPECT_TRUE(problems("a").find("None — the Zovra compiler accepts every file") != std::string::npos) << problems("a");
}

TEST_F(AutoCheck, AnOfflineAnswerBeforeACleanOneIsNoFix) {
  service.queue("/v1/autocheck", {500, ""});
  service.queue("/v1/autocheck", {200, R"({"ok":true})"});
  state_set("ac.lasterr:a", "old messages");
  frame_at(0);
  frame_at(8);
  EXPECT_EQ(state_get("ac.status:a"), "ok");
  EXPECT_EQ(state_get("lr.fixed"), "");
}

TEST_F(AutoCheck, TheAnswerIsFiledForTheProjectItWasAskedFor) {
  service.queue("/v1/autocheck", {200, R"({"ok":false,"messages":"m"})"});
  g_fake_now = kNow;
  tick_past_the_look();
  ASSERT_EQ(state_get("ac.phase"), "asking");
  state_set("proj", "b");
  ASSERT_TRUE(wait_for_job("autocheck"));
  autocheck_tick();
  wait_for_problems_files();
  EXPECT_EQ(state_get("ac.status:a"), "problems");
  EXPECT_EQ(state_get("ac.status:b"), "");
  EXPECT_FALSE(fs::exists(root() / "b/.zovr/problems.md"));
  EXPECT_NE(problems("a").find("\n\nm\n"), std::string::npos);
}

// The frame that takes an answer in files it at once; the problems file's write, with its fsync,
// waits on a writer thread instead of holding the frame up.
TEST_F(AutoCheck, TheProblemsFileIsWrittenOffTheFrame) {
  service.queue("/v1/autocheck", {200, R"({"ok":true})"});
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, let_go = false;
  set_write_delay([&](std::string_view path) {
    if (!path.ends_with("problems.md")) return;
    std::unique_lock guard(lock);
    held = true;
    changed.notify_all();
    changed.wait(guard, [&] { return let_go; });
  });
  auto release = [&] {
    {
      std::lock_guard guard(lock);
      let_go = true;
    }
    changed.notify_all();
    wait_for_problems_files();
    set_write_delay({});
  };
  g_fake_now = kNow;
  tick_past_the_look();
  ASSERT_EQ(state_get("ac.phase"), "asking");
  ASSERT_TRUE(wait_for_job("autocheck"));
  autocheck_tick();
  EXPECT_EQ(state_get("ac.status:a"), "ok");
  {
    std::unique_lock guard(lock);
    const bool started = changed.wait_for(guard, std::chrono::seconds(10), [&] { return held; });
    guard.unlock();
    if (!started) release();
    ASSERT_TRUE(started) << "the problems file was not written by a writer thread";
  }
  EXPECT_FALSE(fs::exists(root() / "a/.zovr/problems.md")) << "on disk before its writer was let go";
  release();
  EXPECT_EQ(problems("a"), "# Problems in a\n\nNone — the Zovra compiler accepts every file (checked 1700000000).\n");
}

// A look still under way when the state is reset (a fresh run's state) is never taken in: the
// next attempt sends what the project it looks at holds.
TEST_F(AutoCheck, ALookCutShortByAResetSendsNothing) {
  service.standing("/v1/autocheck", {200, R"({"ok":true})"});
  put("b/main.zv", "fn main():\n    print(2)\n");
  g_fake_now = kNow;
  autocheck_tick();
  ASSERT_EQ(state_get("ac.phase"), "looking");
  ASSERT_TRUE(eventually(autocheck_look_ended, kWaitLimit, "the look at \"a\" to end"));
  for (const char* key : {"ac.phase", "ac.next"}) state_set(key, "");
  state_set("proj", "b");
  frame_at(0);
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(service.requests("/v1/autocheck")[0].body, R"({"files":{"main.zv":"fn main():\n    print(2)\n"},"main":"main.zv"})");
  EXPECT_EQ(state_get("ac.status:a"), "");
}

TEST_F(AutoCheck, ADeletedProjectIsNotMadeAgain) {
  put("gone/main.zv", "fn main():\n");
  state_set("proj", "gone");
  service.queue("/v1/autocheck", {200, R"({"ok":true})"});
  g_fake_now = kNow;
  tick_past_the_look();
  ASSERT_EQ(state_get("ac.phase"), "asking");
  fs::remove_all(root() / "gone");
  ASSERT_TRUE(wait_for_job("autocheck"));
  autocheck_tick();
  EXPECT_EQ(state_get("ac.phase"), "");
  EXPECT_FALSE(fs::exists(root() / "gone"));
}

TEST_F(AutoCheck, ProjectsWithoutAMainFileAreNeverChecked) {
  put("b/notes.zv", "x");
  fs::remove(root() / "b/main.zv");
  state_set("proj", "b");
  frame_at(0);
  state_set("proj", "");
  frame_at(10);
  EXPECT_EQ(sent(), 0u);
}

}  // namespace
}  // namespace zv::test
