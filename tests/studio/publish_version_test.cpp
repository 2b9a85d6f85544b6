// tests/studio/publish_version_test.cpp — publishing against the local Zovra Core: version
// numbers and the kept history, what a version holds, failed checks, the project that was
// checked, copies that fail without leaving half a version, links back into the project, and
// what the user does while a publish is under way.

#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/jobs.h"
#include "studio/deskapp.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "tests/support/eventually.h"
#include "tests/support/headless.h"
#include "tests/support/local_core_fixture.h"
#include "tests/support/wait_for_job.h"
#include "window/icons.h"

namespace zv::test {
namespace {

class Publishing : public SignedInAtLocalCore {
 protected:
  void SetUp() override {
    SignedInAtLocalCore::SetUp();
    put("p/main.zv", "fn main():\n    print(1)\n");
    state_set("proj", "p");
  }
  // One publish as the top bar starts it; `during` runs while the check is out.
  void publish(std::string_view note = "", const std::function<void()>& during = {}) {
    state_set("app.phase", "");
    state_set("app.queued", "");
    start_publish_check(note);
    // `during` runs once the check has gone out with the files it gathered.
    EXPECT_TRUE(eventually([] { return !publish_check_sending(); }, kWaitLimit, "the publish check to be sent"));
    if (during) during();
    ASSERT_TRUE(wait_for_publish_check());
    finish_publishing();
  }
  // Polls as the frames do until the publish has ended and what it let go of is deleted.
  static void finish_publishing() {
    poll_publish_check();
    const auto ended = [] { return state_get("pub.phase") != "checking" && !publish_deleting(); };
    EXPECT_TRUE(eventually(ticking(poll_publish_check, ended), kWaitLimit, "the publish to end",
                           keys_seen({"pub.phase"})));
    ASSERT_EQ(state_get("pub.phase"), "");
    ASSERT_FALSE(publish_deleting());
  }
  std::string record(const std::string& proj = "p") const { return read_bytes(root() / proj / ".zovr/live.json"); }
  // The "v" of every history item, in order.
  std::vector<std::string> kept(const std::string& proj = "p") const {
    std::vector<std::string> vs;
    const std::string text = record(proj);
    for (int64_t i = 0, n = json_len(text, "history"); i < n; ++i)
      vs.push_back(json_text(text, "history[" + std::to_string(i) + "].v").str());
    return vs;
  }
  std::vector<std::string> version_folders(const std::string& proj = "p") const {
    std::vector<std::string> names;
    if (!fs::exists(root() / proj / ".zovr/versions")) return names;
    for (const auto& item : fs::directory_iterator(root() / proj / ".zovr/versions")) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  void write_record(int live, const std::vector<std::string>& vs) const {
    std::string items;
    for (const std::string& v : vs) {
      if (!items.empty()) items += ",";
      items += "{\"v\":" + v + ",\"note\":\"\",\"when\":\"1\"}";
      const std::string name = v.front() == '"' ? v.substr(1, v.size() - 2) : v;
      put("p/.zovr/versions/v" + name + "/main.zv", "old");
    }
    put("p/.zovr/live.json", "{\"version\":" + std::to_string(live) + ",\"history\":[" + items + "]}");
  }
};

TEST_F(Publishing, TheFirstPublishMakesV1AndTheRecord) {
  ASSERT_FALSE(fs::exists(root() / "p/.zovr"));
  publish("first cut");
  EXPECT_EQ(read_bytes(root() / "p/.zovr/versions/v1/main.zv"), "fn main():\n    print(1)\n");
  const std::string text = record();
  EXPECT_TRUE(text.starts_with("{\"version\":1,\"history\":[{\"v\":\"1\",\"note\":\"first cut\",\"when\":\"")) << text;
  EXPECT_NEAR(float_or_zero(json_text(text, "history[0].when")), unix_time(), 30);
  EXPECT_EQ(live_version("p"), 1);
  EXPECT_EQ(version_folders(), std::vector<std::string>{"v1"});
  const std::string output = state_get("output").str();
  EXPECT_TRUE(output.starts_with("Published p v1 — the live version is now exactly what's in your project folder. "
                                 "The 9 newest versions are kept under Versions (list icon, top bar): preview any of "
                                 "them, make one live again, or restore its files.\n\nBuilding the desktop app of v1 "
                                 "for this computer…"))
      << output;
  EXPECT_EQ(take_toasts(), std::vector<std::string>{icon("rocket").str() + "  p v1 is live"});
  // The desktop app of v1 is on its way, built from the version folder.
  EXPECT_EQ(state_get("app.phase"), "compiling");
  EXPECT_EQ(state_get("app.v"), "1");
}

// A sparse file stays sparse in each version: a gigabyte of holes is no gigabyte on the disk.
TEST_F(Publishing, ASparseFileIsKeptWithItsHoles) {
  const off_t size = off_t{1} << 30;
  put("p/disk.img", "");
  fs::resize_file(root() / "p/disk.img", uintmax_t(size));
  publish("sparse");
  struct stat info{};
  ASSERT_EQ(::stat((root() / "p/.zovr/versions/v1/disk.img").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, size);
  EXPECT_LT(info.st_blocks * 512, 1 << 20) << "the holes were written";
}

// Closing the window while a publish is under way waits for it: the version is made, and the
// close goes ahead once it is.
TEST_F(Publishing, AClosePendingWhileAPublishIsUnderWayWaitsForIt) {
  for (int i = 0; i < 40; ++i) put("p/lib/f" + std::to_string(i) + ".zv", "# " + std::string(64 << 10, 'x') + "\n");
  bool held = false;
  publish("closing", [&] { held = !close_request_allowed(); });
  EXPECT_TRUE(held);
  EXPECT_EQ(state_get(kQuitAfterPublish), "1");
  EXPECT_EQ(kept(), std::vector<std::string>{"1"});
  // The desktop app of v1 is being built: the close waits for that too, and goes ahead after it.
  EXPECT_FALSE(close_request_allowed());
  const auto idle = [] { return state_get("app.phase").empty() && state_get("app.queued").empty(); };
  EXPECT_TRUE(eventually(ticking(app_build_tick, idle), std::chrono::seconds(60), "the desktop app's build to end",
                         keys_seen({"app.phase", "app.queued"})));
  ASSERT_EQ(state_get("app.phase"), "");
  EXPECT_TRUE(close_request_allowed());  // nothing under way any more
}

// Holds a publish's copy on its thread once its first entry is copied, until released. The state
// is shared with the hook, which may still be waking when the hold goes.
class CopyHold {
 public:
  CopyHold() {
    set_publish_copy_hook([state = state_] {
      std::unique_lock lock(state->mutex);
      state->reached = true;
      state->changed.notify_all();
      state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
    });
  }
  ~CopyHold() {
    release();
    set_publish_copy_hook({});
  }
  CopyHold(const CopyHold&) = delete;
  CopyHold& operator=(const CopyHold&) = delete;
  bool reached() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->reached; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each action that changes a project's versions, its live record or its folder, taken while the
// publish's copy is held: it is refused with a sentence, or (a quit) waits for the publish; then
// the publish ends with the draft as the new live version, and the draft is still the project.
TEST_F(Publishing, WhatTheUserDoesDuringAPublishWaitsOrIsRefused) {
  const std::string draft = "fn main():\n    print(1)\n";
  constexpr int kLibFiles = 30;
  test::Headless ui(true);
  auto frame = [] {
    quit_dialog();
    quit_after_publish();
    label_turnover();
  };
  struct Case {
    const char* what;
    std::function<void()> act;  // while the copy is held
    std::string refusal;        // the toast's words after the warning glyph; "" for none
    std::string quit;           // what "quit.pub" is afterwards
  };
  const Case cases[] = {
      {"restore v1", [] {
         state_set("restore.v", "1");
         dialog_ok(DialogKind::Restore, "");
       },
       "Can't restore v1 while p is being published — try again once it's done", ""},
      {"roll back to v1", [] { roll_back("p", 1); },
       "Can't make v1 live again while p is being published — try again once it's done", ""},
      {"delete the project", [] {
         state_set("selected", "p");
         dialog_ok(DialogKind::Trash, "");
       },
       "Can't delete p while p is being published — try again once it's done", ""},
      {"rename the project", [] {
         state_set("selected", "p");
         dialog_ok(DialogKind::Rename, "q");
       },
       "Can't rename p while p is being published — try again once it's done", ""},
      {"close the window", [&] {
         EXPECT_FALSE(close_request_allowed());
         for (int i = 0; i < 3; ++i) ui.frame(frame);  // a window that fits its contents shows from its second
         EXPECT_NE(test::drawn_text({0, 0, 1440, 900}).find("Publishing…ZovraStudioclosesoncepispublished."),
                   std::string::npos)
             << test::drawn_text({0, 0, 1440, 900});
       },
       "", "1"},
      // The quit dialog was up when Publish (which saves every tab) was clicked under it.
      {"quit without saving from the quit dialog", [&] {
         state_set(kQuitAsked, "1");
         ui.frame(frame);
         (void)test::tap("Quit without saving", 0, [&] { ui.frame(frame); });
         ui.frame(frame);
       },
       "", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root() / "p");
    put("p/main.zv", draft);
    for (int i = 0; i < kLibFiles; ++i) put("p/lib/f" + std::to_string(i) + ".zv", "# " + std::to_string(i) + "\n");
    write_record(1, {"1"});  // v1 holds main.zv "old"
    state_set("proj", "p");
    state_set(kQuitAsked, "");
    state_set(kQuitAfterPublish, "");
    take_toasts();
    {
      CopyHold hold;
      state_set("app.phase", "");
      state_set("app.queued", "");
      start_publish_check("");
      ASSERT_TRUE(wait_for_publish_check());
      poll_publish_check();  // the passed check starts the copy
      ASSERT_TRUE(hold.reached());
      if (&c == &cases[0]) {  // the Versions page says what is under way
        for (int i = 0; i < 2; ++i) ui.frame([] { publish_panel(); });
        EXPECT_NE(test::drawn_text({0, 0, 1440, 900}).find("Publishing—copyingtheprojectintoitsnewversion…"),
                  std::string::npos)
            << test::drawn_text({0, 0, 1440, 900});
      }
      c.act();
      if (c.refusal.empty()) {
        EXPECT_EQ(take_toasts(), std::vector<std::string>{});
      } else {
        EXPECT_EQ(take_toasts(), std::vector<std::string>{icon("warning").str() + "  " + c.refusal});
      }
      EXPECT_EQ(state_get(kQuitAfterPublish), c.quit);
    }
    finish_publishing();
    EXPECT_EQ(kept(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(json_text(record(), "version"), "2");
    EXPECT_EQ(read_bytes(root() / "p/main.zv"), draft);
    EXPECT_EQ(read_bytes(root() / "p/.zovr/versions/v2/main.zv"), draft);
    EXPECT_EQ(read_bytes(root() / "p/.zovr/versions/v1/main.zv"), "old");
    EXPECT_EQ(read_bytes(root() / "p/.zovr/versions/v2/lib/f29.zv"), "# 29\n");
    EXPECT_FALSE(fs::exists(root() / "q"));
    EXPECT_TRUE(state_get("output").str().starts_with("Published p v2 — ")) << state_get("output").str();
    // Once the publish has ended, the same actions go ahead.
    EXPECT_FALSE(publish_under_way("p"));
  }
}

// A file saved while the copy runs: no version of mixed files, and the draft stays as saved.
TEST_F(Publishing, ASaveDuringTheCopyMakesNoMixedVersion) {
  put("p/a.zv", "# old\n");
  write_record(1, {"1"});
  {
    CopyHold hold;
    state_set("app.phase", "");
    state_set("app.queued", "");
    start_publish_check("");
    ASSERT_TRUE(wait_for_publish_check());
    poll_publish_check();
    ASSERT_TRUE(hold.reached());  // a.zv is copied, main.zv not yet
    put("p/a.zv", "# new\n");
    put("p/main.zv", "fn main():\n    print(2)\n");
  }
  finish_publishing();
  EXPECT_EQ(kept(), std::vector<std::string>{"1"});
  EXPECT_EQ(state_get("output"), "Not published: the project changed while it was being published — publish again.");
  EXPECT_EQ(version_folders(), std::vector<std::string>{"v1"});
  EXPECT_EQ(read_bytes(root() / "p/a.zv"), "# new\n");
}

// A close waits for the desktop app's build as for the publish before it.
TEST_F(Publishing, ACloseWaitsForTheDesktopAppsBuild) {
  for (const char* queued : {"", "p\np/.zovr/versions/v1\n1"}) {
    state_set(kQuitAfterPublish, "");
    state_set("app.phase", *queued ? "" : "compiling");
    state_set("app.queued", queued);
    EXPECT_FALSE(close_request_allowed()) << queued;
    EXPECT_EQ(state_get(kQuitAfterPublish), "1");
  }
  state_set("app.phase", "");
  state_set("app.queued", "");
  EXPECT_TRUE(close_request_allowed());
}

TEST_F(Publishing, VersionNumbersAndTheKeptHistory) {
  struct Case {
    const char* what;
    int live;
    std::vector<std::string> history;  // "v" values as JSON
    std::vector<std::string> kept;     // after one publish
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"rolled back to v3 with 3…7 kept", 3, {"3", "4", "5", "6", "7"}, {"3", "4", "5", "6", "7", "8"},
       {"v3", "v4", "v5", "v6", "v7", "v8"}},
      {"a gap", 5, {"\"2\"", "\"5\""}, {"2", "5", "6"}, {"v2", "v5", "v6"}},
      {"a negative number still counts", 2, {"-4", "2"}, {"-4", "2", "3"}, {"v-4", "v2", "v3"}},
      {"and is dropped once N ≥ 5", 4, {"-4", "4"}, {"4", "5"}, {"v4", "v5"}},
      {"numbers that aren't whole are ignored and dropped, their folders kept", 2,
       {"\"x\"", "2.5", "\"2\"", "true"}, {"2", "3"}, {"v2", "v2.5", "v3", "vtrue", "vx"}},
      {"the largest number has no next one, so it is no version number", 1, {"1", "\"9223372036854775807\""},
       {"1", "2"}, {"v1", "v2", "v9223372036854775807"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root() / "p/.zovr");
    write_record(c.live, c.history);
    publish();
    EXPECT_EQ(kept(), c.kept) << c.what << ": " << record();
    EXPECT_EQ(json_text(record(), "version"), c.kept.back()) << c.what;
    EXPECT_EQ(version_folders(), c.folders) << c.what;
  }

  // Ten publishes keep v2…v10; v1's folder goes.
  fs::remove_all(root() / "p/.zovr");
  for (int i = 1; i <= 10; ++i) publish("n" + std::to_string(i));
  EXPECT_EQ(kept(), (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(json_text(record(), "history[8].note"), "n10");
  EXPECT_EQ(version_folders(), (std::vector<std::string>{"v10", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}));
}

TEST_F(Publishing, AVersionLeavesOutTopLevelNamesOnly) {
  for (const char* rel : {".hidden", ".claude/settings.json", "CLAUDE.md", "ZOVR_FOR_AI.md", "Desktop app/p",
                          "sub/CLAUDE.md", "sub/.secret", "sub/Desktop app/x", "notes.zvp"})
    put(std::string("p/") + rel, "x");
  publish();
  std::vector<std::string> held;
  const fs::path v1 = root() / "p/.zovr/versions/v1";
  for (const auto& item : fs::recursive_directory_iterator(v1))
    if (item.is_regular_file()) held.push_back(fs::relative(item.path(), v1).string());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"main.zv", "notes.zvp", "sub/.secret", "sub/CLAUDE.md", "sub/Desktop app/x"}));
}

TEST_F(Publishing, AFailedCheckChangesNoFile) {
  publish();
  const std::string before = record();
  const std::pair<std::string, std::string> cases[] = {
      {R"("status":200,"body":{"ok":false,"messages":"main.zv:1: no"})",
       "Not published — the compiler found problems. Fix them first:\n\nmain.zv:1: no"},
      {R"("status":500)", "Not published: "},
      {R"("drop":true)", "Not published: "},
      {R"("status":200,"not_json":true)", "Not published: "},
  };
  for (const auto& [fault_members, said] : cases) {
    state_set("What changed in this version?", "my note");
    fault("/v1/check", fault_members);
    publish("my note");
    EXPECT_TRUE(state_get("output").view().starts_with(said)) << fault_members << " gave " << state_get("output").view();
    EXPECT_EQ(record(), before) << fault_members;
    EXPECT_EQ(version_folders(), std::vector<std::string>{"v1"}) << fault_members;
    EXPECT_EQ(state_get("What changed in this version?"), "my note") << fault_members;
  }
}

TEST_F(Publishing, TheCheckedProjectIsTheOnePublishedAndOnlyAsChecked) {
  put("q/main.zv", "fn main():\n");
  // Another project opened while the check runs.
  publish("", [] { state_set("proj", "q"); });
  EXPECT_EQ(kept("p"), std::vector<std::string>{"1"});
  EXPECT_FALSE(fs::exists(root() / "q/.zovr"));

  // An edit saved while the check runs: the check didn't see it, so nothing is published.
  state_set("proj", "p");
  state_set("What changed in this version?", "my note");
  publish("my note", [this] { put("p/main.zv", "fn main():\n    print(2)\n"); });
  EXPECT_EQ(state_get("output"), "Not published: the project changed while it was being published — publish again.");
  EXPECT_EQ(state_get("pub.msg"), "Not published: the project changed while it was being published — publish again.");
  EXPECT_EQ(state_get("What changed in this version?"), "my note");
  EXPECT_EQ(kept("p"), std::vector<std::string>{"1"});
  EXPECT_EQ(version_folders(), std::vector<std::string>{"v1"});
}

TEST_F(Publishing, NoHalfVersions) {
  // A folder v2 that the record doesn't list is moved aside, not merged into.
  publish();
  put("p/.zovr/versions/v2/stray.txt", "left over");
  publish();
  EXPECT_FALSE(fs::exists(root() / "p/.zovr/versions/v2/stray.txt"));
  EXPECT_TRUE(fs::exists(root() / "p/.zovr/versions/v2/main.zv"));
  std::vector<std::string> aside = version_folders();
  ASSERT_EQ(aside.size(), 3u);
  EXPECT_TRUE(aside[0].starts_with(".orphan-v2-")) << aside[0];
  EXPECT_EQ(read_bytes(root() / "p/.zovr/versions" / aside[0] / "stray.txt"), "left over");

  // A special file the copy refuses: no v3, no staging folder, the record as it was.
  const std::string before = record();
  ASSERT_EQ(mkfifo((root() / "p/pipe").c_str(), 0600), 0);
  publish();
  EXPECT_EQ(record(), before);
  EXPECT_EQ(version_folders(), aside);
  const std::string output = state_get("output").str();
  EXPECT_TRUE(output.starts_with("Not published: copying the project into v3 failed — ")) << output;
  EXPECT_EQ(state_get("pub.msg"), output);

  // A record that can't be written takes its new version folder with it.
  put("r/main.zv", "fn main():\n    print(1)\n");
  fs::create_directories(root() / "r/.zovr/live.json");
  state_set("proj", "r");
  publish();
  EXPECT_TRUE(state_get("output").view().starts_with("Not published: the publish record couldn't be written — "))
      << state_get("output").view();
  EXPECT_EQ(version_folders("r"), std::vector<std::string>{});
}

TEST_F(Publishing, AProjectThatDoesntCompileMakesNoVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"an undeclared name", "fn main():\n    print(y)\n"},
      {"a tab in the indentation", "fn main():\n\tprint(1)\n"},
      {"types that mix", "fn main():\n    print(1 + 2.0)\n"},
  };
  for (const auto& [what, text] : cases) {
    put("p/main.zv", text);
    publish();
    EXPECT_TRUE(state_get("output").view().starts_with(
        "Not published — the compiler found problems. Fix them first:\n\nmain.zv:2: "))
        << what << ": " << state_get("output").view();
    EXPECT_FALSE(fs::exists(root() / "p/.zovr/live.json")) << what;
    EXPECT_EQ(version_folders(), std::vector<std::string>{}) << what;
  }
  // A second file is compiled as main.zv is.
  put("p/main.zv", "fn main():\n    print(1)\n");
  put("p/lib/util.zv", "this is = = not zovra\n");
  publish();
  EXPECT_TRUE(state_get("output").view().starts_with(
      "Not published — the compiler found problems. Fix them first:\n\nlib/util.zv:1: "))
      << state_get("output").view();
  EXPECT_EQ(version_folders(), std::vector<std::string>{});
}

TEST_F(Publishing, OnlyNamesAVersionNeverHoldsMakeNoFolder) {
  fs::remove(root() / "p/main.zv");
  put("p/.hidden/x", "x");
  put("p/CLAUDE.md", "ai");
  fault("/v1/check", R"("status":200,"body":{"ok":true})");
  publish();
  EXPECT_TRUE(state_get("output").view().starts_with("Published p v1 — ")) << state_get("output").view();
  EXPECT_EQ(kept(), std::vector<std::string>{"1"});
  EXPECT_EQ(version_folders(), std::vector<std::string>{});
}

TEST_F(Publishing, LinksLeadingOutOfTheProjectAreLeftOutAndNamed) {
  const fs::path outside = fs::path(home.path()) / "private";
  write_bytes(outside / "diary.txt", "dear diary");
  write_bytes(outside / "key.zv", "# secret key\n");
  put("p/lib/util.zv", "# util\n");
  fs::create_directory_symlink(outside, root() / "p/private");            // a folder outside
  fs::create_symlink(outside / "key.zv", root() / "p/lib/key.zv");         // a file outside, deeper down
  fs::create_directory_symlink(root() / "p/lib", root() / "p/inside");    // a folder inside
  fs::create_symlink("lib/util.zv", root() / "p/alias.zv");                // a file inside
  fs::create_directory_symlink("/", root() / "p/root");                    // once walked without end
  asked();
  publish();
  // The check sent only what lies inside the project.
  HttpReply log = core.control("log", R"({"clear":true})");
  bool checked = false;
  for (int64_t i = 0, n = json_len(log.body, "entries"); i < n; ++i) {
    const std::string at = "entries[" + std::to_string(i) + "]";
    if (json_text(log.body, at + ".path") != "/v1/check") continue;
    checked = true;
    EXPECT_EQ(json_text(log.body, at + ".body"),
              "{\"files\":{\"alias.zv\":\"# util\\n\",\"inside/util.zv\":\"# util\\n\","
              "\"lib/util.zv\":\"# util\\n\",\"main.zv\":\"fn main():\\n    print(1)\\n\"},\"main\":\"main.zv\"}");
  }
  EXPECT_TRUE(checked);
  const fs::path v1 = root() / "p/.zovr/versions/v1";
  std::vector<std::string> held;
  for (auto it = fs::recursive_directory_iterator(v1); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_FALSE(it->is_symlink()) << it->path();
    if (it->is_regular_file()) held.push_back(fs::relative(it->path(), v1).string() + "=" + read_bytes(it->path()));
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"alias.zv=# util\n", "inside/util.zv=# util\n",
                                            "lib/util.zv=# util\n", "main.zv=fn main():\n    print(1)\n"}));
  const std::string output = state_get("output").str();
  EXPECT_NE(output.find("\n\nLeft out of v1 — links that lead out of the project:\n  inside/key.zv\n  lib/key.zv\n"
                        "  private"),
            std::string::npos)
      << output;
  EXPECT_TRUE(output.starts_with("Published p v1 — ")) << output;
}

// Links back into the project (to itself, to a folder above, into its ".zovr") are never walked
// into: the version holds the draft's files once, as the project walk sees them.
TEST_F(Publishing, LinksBackIntoTheProjectAreNotWalkedAgain) {
  put("p/lib/util.zv", "# util\n");
  fs::create_directory_symlink(".", root() / "p/self");
  fs::create_directory_symlink("..", root() / "p/lib/up");
  write_record(1, {"1"});
  fs::remove(root() / "p/.zovr/versions/v1/main.zv");  // the check would send it through the link
  put("p/.zovr/versions/v1/notes.txt", "v1");
  fs::create_directory_symlink("../.zovr", root() / "p/lib/zovr");
  publish();
  ASSERT_EQ(kept(), (std::vector<std::string>{"1", "2"})) << state_get("output").str();
  const fs::path v2 = root() / "p/.zovr/versions/v2";
  std::vector<std::string> held;
  for (auto it = fs::recursive_directory_iterator(v2); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) held.push_back(fs::relative(it->path(), v2).string());
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"lib/util.zv", "main.zv"}));
  EXPECT_TRUE(state_get("output").str().starts_with("Published p v2 — ")) << state_get("output").str();
}

// A record's temporary file that a killed roll-back left goes at the next start, also in a
// project whose versions folder is gone.
TEST_F(Publishing, TheNextStartSweepsAKilledRollBacksTemporaryRecord) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its id now names no process
  write_record(1, {"1"});
  fs::remove_all(root() / "p/.zovr/versions");
  const fs::path temporary = root() / ("p/.zovr/.live.json.zovr-" + std::to_string(child) + ".tmp");
  put("p/.zovr/.live.json.zovr-" + std::to_string(child) + ".tmp", "");
  finish_interrupted_publishes();
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::exists(root() / "p/.zovr/live.json"));
}

TEST_F(Publishing, WhatAKilledPublishLeftIsFinishedOrRemoved) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> folders;  // after the cleanup
  };
  const fs::path versions = root() / "p/.zovr/versions";
  const Case cases[] = {
      {"killed before the record named its copy", [&] {
         write_record(1, {"1"});
         put("p/.zovr/versions/v2/main.zv", "a copy the record never named");
         put("p/.zovr/versions/.publish", "2\n");
       },
       {"v1"}},
      {"killed while pruning", [&] {
         // The record of v10 is written; v1, pruned by it, is still there.
         write_record(10, {"2", "3", "4", "5", "6", "7", "8", "9", "10"});
         put("p/.zovr/versions/v1/main.zv", "old");
         put("p/.zovr/versions/.publish", "10\n1 ");
       },
       {"v10", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9"}},
      {"killed while copying or deleting", [&] {
         write_record(1, {"1"});
         put("p/.zovr/versions/.staging-0123abcd/main.zv", "half a copy");
         put("p/.zovr/versions/.trash-89abcdef/lib/a.zv", "half deleted");
         put("p/.zovr/versions/.publish", "2\n");
       },
       {"v1"}},
      {"a folder the record doesn't list, without a journal, is the user's", [&] {
         write_record(1, {"1"});
         put("p/.zovr/versions/v7/mine.txt", "mine");
       },
       {"v1", "v7"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root() / "p/.zovr");
    c.arrange();
    ASSERT_TRUE(json_valid(record())) << c.what << ": " << record();
    finish_interrupted_publishes();  // what the next start does
    EXPECT_TRUE(eventually([] { return !publish_deleting(); }, kWaitLimit, "the let-go versions to be deleted"));
    EXPECT_EQ(version_folders(), c.folders) << c.what;
  }
  // The next publish does the same.
  fs::remove_all(root() / "p/.zovr");
  write_record(1, {"1"});
  put("p/.zovr/versions/v2/main.zv", "a copy the record never named");
  put("p/.zovr/versions/.staging-0123abcd/main.zv", "half a copy");
  put("p/.zovr/versions/.publish", "2\n");
  publish();
  EXPECT_EQ(version_folders(), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(read_bytes(versions / "v2/main.zv"), "fn main():\n    print(1)\n");
}

}  // namespace
}  // namespace zv::test
