// tests/studio/main_screen_test.cpp — the main screen's work before its panels, in frames without
// a window: saving every frame with automatic saving on, nothing before cmd+s with it off,
// reloading changed files, and the build keys held back while a build runs.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "tests/support/headless.h"
#include "runtime/jobs.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "window/theme.h"
#include "studio/config.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "tests/support/eventually.h"
#include "tests/support/studio_fixture.h"
#include "tests/support/wait_for_job.h"

namespace zv::test {
namespace {

class MainScreenTest : public StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    // No service here: requests fail at once, and the space list is not due during the test.
    setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
    state_set("spl.next", "9999999999.0");
    put("hello/main.zv", "fn main():\n    print(1)\n");
    open_tab("hello/main.zv");
  }

  template <class F>
  void in_frame(F&& body) {
    ui_.frame(body);
  }

  // Frames of the main screen's steps until `done` (the writes run beside them).
  template <class F>
  ::testing::AssertionResult frames_until(F&& done) {
    return eventually(ticking([this] { ui_.frame([] { studio_steps(); }); }, done), kWaitLimit,
                      "the main screen's writes to land");
  }

  // One frame of the main screen's steps; `keys` are pressed with Ctrl held during it.
  void step(std::initializer_list<ImGuiKey> keys = {}) {
    ImGuiIO& io = ImGui::GetIO();
    if (keys.size() > 0) io.AddKeyEvent(ImGuiMod_Ctrl, true);
    for (ImGuiKey key : keys) io.AddKeyEvent(key, true);
    ui_.frame([] { studio_steps(); });
    for (ImGuiKey key : keys) io.AddKeyEvent(key, false);
    if (keys.size() > 0) io.AddKeyEvent(ImGuiMod_Ctrl, false);
    // The releases get a frame of their own, so the next presses are not trickled into a later one.
    if (keys.size() > 0) ui_.frame([] {});
  }

 private:
  test::Headless ui_{true};
};

TEST_F(MainScreenTest, AutomaticSavingWritesAnEditInTheNextFrame) {
  state_set("buf:hello/main.zv", "fn main():\n    print(2)\n");
  ASSERT_TRUE(is_dirty("hello/main.zv"));
  step();  // starts the write
  EXPECT_TRUE(frames_until([&] { return disk("hello/main.zv") == "fn main():\n    print(2)\n" && !is_dirty("hello/main.zv"); }));
}

TEST_F(MainScreenTest, ManualSavingWaitsForCmdS) {
  set_setting("autosave", "off");
  state_set("buf:hello/main.zv", "edited\n");
  state_set("files.next", "5.0");
  step();
  step({ImGuiKey_J, ImGuiKey_A});  // keys that are no shortcut save nothing (cmd+R, Preview, saves)
  EXPECT_EQ(disk("hello/main.zv"), "fn main():\n    print(1)\n");
  EXPECT_TRUE(is_dirty("hello/main.zv"));
  EXPECT_EQ(state_get("files.next"), "5.0");
  toasts();
  step({ImGuiKey_S});
  // The frames that follow take in the write, also with automatic saving off.
  EXPECT_TRUE(frames_until([&] { return disk("hello/main.zv") == "edited\n" && !is_dirty("hello/main.zv"); }));
  const std::vector<std::string> shown = toasts();
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back().ends_with("  Saved to the Desktop folder")) << shown.back();
}

TEST_F(MainScreenTest, ChangedFilesAreReloadedOnceTheirDueTimeHasPassed) {
  step();  // the first frame sets the due time a second on
  const std::string due = state_get("files.next").str();
  ASSERT_FALSE(due.empty());
  EXPECT_EQ(due.size() - due.find('.'), 2u) << due;
  put("hello/main.zv", "changed outside\n");
  step();
  EXPECT_EQ(state_get("buf:hello/main.zv"), "fn main():\n    print(1)\n");  // not due yet
  state_set("files.next", "0.0");
  step();
  EXPECT_EQ(state_get("buf:hello/main.zv"), "changed outside\n");
}

TEST_F(MainScreenTest, BuildKeysDoNothingWhileABuildRuns) {
  for (const char* phase : {"checking", "compiling", "running"}) {
    state_set("phase", phase);
    step({ImGuiKey_R});
    step({ImGuiKey_Enter});
    EXPECT_EQ(state_get("output"), "") << phase;
  }
  state_set("phase", "");
  step({ImGuiKey_Enter});
  EXPECT_NE(state_get("output"), "");
}

TEST_F(MainScreenTest, BootAppliesTheThemeSettingAsWritten) {
  // Signed in, with no service to answer: the version request fails at once.
  keychain_set(device_entry(), R"({"id":"dev-1","secret":"00","email":""})");
  struct Case {
    const char* line;
    bool light;
  };
  for (const Case& c : {Case{"theme=Light\n", true}, Case{"theme=LIGHT\n", true}, Case{"theme=dark\n", false},
                        Case{"theme=Light\r\n", false}, Case{"theme=Solarized\n", false}}) {
    SCOPED_TRACE(c.line);
    put(".zovr/settings.txt", c.line);
    state_set("set.loaded", "");
    state_set("set:theme", "");
    in_frame([] { set_theme("light"); });  // the opposite of dark, so each case shows its choice
    if (c.light) in_frame([] { set_theme("dark"); });
    in_frame([] { boot_studio(); });
    EXPECT_EQ(light_theme(), c.light);
    EXPECT_EQ(state_get("theme.name"), setting("theme"));
    EXPECT_EQ(state_get("screen"), "main");
  }
  // An empty setting leaves the theme as it was.
  put(".zovr/settings.txt", "autosave=on\n");
  state_set("set.loaded", "");
  state_set("set:theme", "");
  in_frame([] { set_theme("light"); });
  in_frame([] { boot_studio(); });
  EXPECT_TRUE(light_theme());
  in_frame([] { set_theme("dark"); });
  keychain_delete(device_entry());
  // The version request's thread ends before the test does.
  EXPECT_TRUE(wait_for_job("ver"));
}

}  // namespace
}  // namespace zv::test
