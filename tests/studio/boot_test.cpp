// tests/studio/boot_test.cpp — the start-up step without a window: the sign-in gate, which project
// opens first, the due time of the first advance notice, the version request and demo mode.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/signin.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/wait_for_job.h"

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// Unset both before and after each test, so that neither the caller's environment nor an earlier
// test can switch on demo mode.
constexpr const char* kDemoVariables[] = {"ZOVR_STUDIO_DEMO", "ZOVR_STUDIO_DEMO_FILE", "ZOVR_STUDIO_DEMO_VIEW",
                                          "ZOVR_STUDIO_DEMO_ENGINE", "ZOVR_STUDIO_DEMO_SCREEN"};

class BootTest : public CoreClientTest {
 protected:
  void SetUp() override {
    CoreClientTest::SetUp();
    for (const char* name : kDemoVariables) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kDemoVariables) unsetenv(name);
    CoreClientTest::TearDown();
  }

  // boot_studio() uses this same folder under the fixture's home, so a library laid out with put()
  // before the call is the one it finds.
  fs::path root() const { return fs::path(home.path()) / "Desktop" / "Zovra Studio"; }
  // The stream is a temporary, closed at the end of its statement, so the file is complete on disk
  // when put() returns.
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((root() / rel).parent_path());
    std::ofstream(root() / rel, std::ios::binary) << text;
  }
};

TEST_F(BootTest, WithoutADeviceRecordOnlyTheSignInScreenComes) {
  // Only the exact value "1" starts demo mode; these all start normally.
  for (const char* demo : {"", "true", "0", " 1", "1 "}) {
    SCOPED_TRACE(demo);
    setenv("ZOVR_STUDIO_DEMO", demo, 1);
    // Takes away the "done" of the round before; otherwise the check below would pass without this
    // round's boot.
    state_set("boot", "");
    boot_studio();
    EXPECT_EQ(state_get("boot"), "done");
    EXPECT_EQ(state_get("screen"), "signin");
    // Not even the Desktop folder is made: nothing touches the disk for a library before the
    // sign-in.
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "Desktop"));
    EXPECT_EQ(state_get("adv.next"), "");
    EXPECT_EQ(state_get("file"), "");
  }
  // Checked after the loop, so it covers all five values at once.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(BootTest, ARecordThisRunDoesNotKnowIsReadOffTheFrame) {
  // The first boot only starts the read (a locked keyring asks for its password first) and the
  // sign-in screen waits for it; once it has come, the start runs again with the record at hand.
  // An old key file stands in for an entry of the desktop's store here.
  const struct {
    const char* name;
    const char* record;  // "" for none
    const char* screen;
  } cases[] = {
      {"no record", "", "signin"},
      {"a record", R"({"id":"dev-7","secret":"0a0b","email":""})", "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a device name of its own, so a record read in one isn't already known in the
    // other.
    state_set("zv.device", std::string("boot-read-") + c.name);
    const std::string path = key_file_path(device_entry()).str();
    if (*c.record) {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << c.record;
    }
    service.standing("/v1/version", {200, R"({"zovr":"0.17.1"})"});
    state_set("boot", "");
    state_set("screen", "");
    boot_studio();
    // The first boot gives the same answer in both cases, since the record hasn't been read yet;
    // signin.step says that the screen is waiting for it.
    EXPECT_EQ(state_get("screen"), "signin");
    EXPECT_EQ(state_get("signin.step"), "keyring");
    // As the sign-in screen's frames do.
    ASSERT_TRUE(eventually(ticking(signin_keyring_poll, [] { return state_get("boot") != "done"; }), kWaitLimit,
                           "the key store's read to come", keys_seen({"boot", "signin.step"})));
    // The poll sets boot back from "done" to empty when the read has come. That is the sign to run
    // boot_studio() again, with or without a record.
    ASSERT_EQ(state_get("boot"), "") << "the read never came";
    EXPECT_EQ(state_get("signin.step"), "");
    boot_studio();
    EXPECT_EQ(state_get("screen"), c.screen);
    // For the case without a record there is no file, which fs::remove answers with false rather
    // than an error.
    fs::remove(path);
  }
}

TEST_F(BootTest, SignedInBootOpensTheFirstProjectWithAMainFileAndAsksForTheVersion) {
  give_device("dev-1");
  service.standing("/v1/session", {200, session_reply("tok-1")});
  service.standing("/v1/version", {200, R"({"zovr":"0.17.1"})"});
  // Folder a comes first but has no main.zv, so b is opened. c has one too and must stay closed,
  // since only the first match counts.
  put("a/notes.txt", "no program here");
  put("b/main.zv", "fn main():\n    print(1)\n");
  put("c/main.zv", "fn main():\n    print(2)\n");
  // Taken before the boot, so that the due time can be compared with the real clock.
  const double before = unix_time();
  boot_studio();
  EXPECT_EQ(state_get("screen"), "main");
  EXPECT_EQ(state_get("file"), "b/main.zv");
  EXPECT_EQ(state_get("buf:b/main.zv"), "fn main():\n    print(1)\n");
  EXPECT_EQ(state_get("open:b"), "1");
  EXPECT_EQ(state_get("open:a"), "");
  EXPECT_EQ(state_get("open:c"), "");
  EXPECT_EQ(state_get("tabs"), "b/main.zv\n");
  // The first advance notice is due about 4 seconds on, written with one decimal.
  const std::string due = state_get("adv.next").str();
  // The point and one digit make 2: "12.5" has size 4 and its point at 2. With no point find()
  // returns npos and the unsigned subtraction wraps to the size plus one, so "125" gives 4 and
  // fails.
  ASSERT_EQ(due.size() - due.find('.'), 2u) << due;
  // The 1.5 seconds of tolerance take in the rounding to one decimal and the time the boot itself
  // needs.
  EXPECT_NEAR(std::stod(due), before + 4.0, 1.5);
  // The version request runs as a job beside the boot, so its status and what was sent can be read
  // only after the job has ended.
  ASSERT_TRUE(wait_for_job("ver"));
  EXPECT_EQ(job_status("ver"), 200);
  auto sent = service.requests("/v1/version");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}");
  // A filled X-Sig shows that the request was signed, though its body is just an empty object.
  EXPECT_FALSE(sent[0].header("X-Sig").empty());
}

TEST_F(BootTest, ASecondBootKeepsTheOpenFileAndAnEmptyLibraryGetsHello) {
  give_device("dev-1");
  service.standing("/v1/session", {200, session_reply("tok-1")});
  boot_studio();
  // The library was empty: the first project was made and its main.zv opened.
  EXPECT_EQ(state_get("file"), "hello/main.zv");
  EXPECT_EQ(read_file((root() / "hello" / "main.zv").string()), kFirstProgram);
  // This project sorts before hello, so a boot that chose anew would open it. That hello/main.zv
  // stays shows that an open file wins over the search.
  put("a/main.zv", "x\n");
  state_set("boot", "");
  boot_studio();
  EXPECT_EQ(state_get("file"), "hello/main.zv");
  EXPECT_EQ(state_get("open:a"), "");
}

TEST_F(BootTest, DemoModeFillsTheStudioAndSendsNothing) {
  setenv("ZOVR_STUDIO_DEMO", "1", 1);
  boot_studio();
  EXPECT_EQ(state_get("boot"), "done");
  EXPECT_EQ(state_get("screen"), "main");
  EXPECT_EQ(state_get("zv.device"), "zovr-demo-device");
  EXPECT_EQ(state_get("file"), "hello/main.zv");
  EXPECT_EQ(state_get("open:hello"), "1");
  EXPECT_EQ(state_get("output"), "pi is about 3.1416192\n\n✓ finished in 0.255 s  ·  compiled in 1.0 s");
  EXPECT_EQ(state_get("zovr.version"), "0.17.1");
  EXPECT_EQ(state_get("core.status"), "200");
  EXPECT_EQ(state_get("adv.total"), "1");
  EXPECT_EQ(state_get("zv.demo.email").size(), 24u);
  // No advance notice is scheduled, unlike in a signed-in boot, which sets a due time.
  EXPECT_EQ(state_get("adv.next"), "");

  // The chat key holds objects joined by commas with no brackets round them, so they are wrapped
  // in an array to be checked and read as JSON.
  const std::string chat = "{\"c\":[" + state_get("chat").str() + "]}";
  ASSERT_TRUE(json_valid(chat)) << chat;
  ASSERT_EQ(json_len(chat, "c"), 3);
  EXPECT_EQ(json_text(chat, "c[0].who"), "you");
  EXPECT_EQ(json_text(chat, "c[1].who"), "Claude");
  EXPECT_EQ(json_text(chat, "c[2].who"), "system");
  const std::string answer = json_text(chat, "c[1].text").str();
  // Twelve line breaks make thirteen lines, code fences included.
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 12);
  EXPECT_TRUE(answer.starts_with("Here's the updated program — it times the loop with clock():\n```zv\nfn main():\n"));
  EXPECT_TRUE(answer.ends_with("clock() - t0, \"s\")\n```"));
  EXPECT_EQ(json_text(chat, "c[2].text"),
            "✓ This code passes the Zovra compiler. Press “Use in editor” to put it in main.zv.");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(BootTest, DemoVariablesSetTheirKeys) {
  setenv("ZOVR_STUDIO_DEMO", "1", 1);
  // The page is put in place before the boot, which opens it by its path relative to the Studio
  // folder.
  put("extra/page.zvp", "# A page\n");
  setenv("ZOVR_STUDIO_DEMO_FILE", "extra/page.zvp", 1);
  setenv("ZOVR_STUDIO_DEMO_VIEW", "settings", 1);
  setenv("ZOVR_STUDIO_DEMO_ENGINE", "GPT", 1);
  setenv("ZOVR_STUDIO_DEMO_SCREEN", "signin", 1);
  boot_studio();
  EXPECT_EQ(state_get("file"), "extra/page.zvp");
  // The named file doesn't replace the usual one: hello/main.zv keeps its tab and the page is
  // added behind it as the open file.
  EXPECT_EQ(state_get("tabs"), "hello/main.zv\nextra/page.zvp\n");
  EXPECT_EQ(state_get("open:extra"), "1");
  EXPECT_EQ(state_get("view"), "settings");
  EXPECT_EQ(state_get("ai.engine"), "GPT");
  // The variable has the last word over "main", the screen that demo mode shows without it.
  EXPECT_EQ(state_get("screen"), "signin");
}

TEST_F(BootTest, DemoFileOutsideTheStudioFolderIsNotOpened) {
  setenv("ZOVR_STUDIO_DEMO", "1", 1);
  const std::string outside = home.path() + "/secret.txt";
  std::ofstream(outside) << "not for the editor\n";
  // An absolute path, one that begins with .. and one with .. further in. Each is passed over, and
  // the demo opens hello/main.zv as if the variable weren't set.
  for (const std::string& value : {outside, std::string("../secret.txt"), std::string("hello/../../secret.txt")}) {
    SCOPED_TRACE(value);
    setenv("ZOVR_STUDIO_DEMO_FILE", value.c_str(), 1);
    state_set("tabs", "");
    // Clears what the round before opened, so hello/main.zv in the checks below comes from this
    // boot.
    state_set("file", "");
    boot_studio();
    EXPECT_EQ(state_get("file"), "hello/main.zv");
    EXPECT_EQ(state_get("tabs"), "hello/main.zv\n");
  }
}

TEST(DemoFile, OnlyRootRelativePathsWithoutDotDotParts) {
  struct Case {
    const char* path;
    bool allowed;
  };
  // The rule looks at whole parts between slashes. "..x" and "..hello" merely begin with two dots
  // and pass, while a part that is exactly ".." is refused at the start, in the middle, at the end
  // and after a doubled slash. An empty path and one from the file system's root are refused too.
  for (const Case& c : {Case{"hello/main.zv", true}, Case{"hello", true}, Case{"a/b/c.zv", true},
                        Case{"hello/..x/main.zv", true}, Case{"..hello/main.zv", true}, Case{"", false},
                        Case{"/etc/passwd", false}, Case{"..", false}, Case{"../x", false}, Case{"a/../b", false},
                        Case{"a/..", false}, Case{"a//../b", false}}) {
    // None of these paths is created first: the answer depends on the text alone, not on what is
    // on the disk.
    EXPECT_EQ(demo_file_allowed(c.path), c.allowed) << c.path;
  }
}

}  // namespace
}  // namespace zv::test
