// tests/studio_frames/main_screen_frames_test.cpp — the main screen's panels drawn in frames
// without a window, on a temporary studio folder: every view, every dialog kind and the explorer
// tree draw without tripping the layout's guards, and the explorer's clicks land in the state.

#include <gtest/gtest.h>

#include "runtime/icon.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "tests/studio/studio_fixture.h"
#include "tests/window/headless.h"
#include "window/widgets.h"

namespace zv {
namespace {

class MainScreenFrames : public testing::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    app_icon();
    // Nothing here may reach a service.
    setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
    put("p/main.zv", "fn main():\n");
    put("p/notes/plan.zvp", "# plan\n");
    put("q/main.zv", "");
    for (const char* key : {"dialog", "dialog.text", "open:p", "open:p/notes", "page.mode", "output", "update"})
      state_set(key, "");
  }
  void TearDown() override {
    unsetenv("ZOVR_CORE_URL");
    StudioTest::TearDown();
  }

  void screen() {
    ui.frame([] {
      top_bar();
      explorer_panel();
      central_view();
      prompt_dialogs();
    });
  }
  testing_support::Headless ui;
};

TEST_F(MainScreenFrames, EveryViewAndDialogDraws) {
  state_set("open:p", "1");
  state_set("open:p/notes", "1");
  open_tab("p/main.zv");
  open_tab("p/notes/plan.zvp");
  state_set("update", "0.5.0");
  state_set("adv.total", "4");
  for (const char* view : {"editor", "", "settings", "publish", "coop", "Settings"}) {
    state_set("view", view);
    for (const char* mode : {"View", "Edit"}) {
      state_set("page.mode", mode);
      screen();
      screen();
    }
  }
  for (const char* kind : {"project", "file", "folder", "page", "rename", "trash", "space", "space2", "invite", "share",
                           "restore", "unknown"}) {
    state_set("dialog", kind);
    screen();
    EXPECT_EQ(state_get("dialog"), kind);  // open until answered
  }
  state_set("file", "");
  screen();
}

TEST_F(MainScreenFrames, AClickOnAProjectRowExpandsSelectsAndMakesItCurrent) {
  screen();
  // Rows start below the panel's heading row; find the first project row by pressing down the
  // column of the tree until "proj" changes.
  ImGuiIO& io = ImGui::GetIO();
  for (float y = 30; y < 200 && state_get("proj").empty(); y += 6) {
    for (bool down : {true, false}) {
      io.AddMousePosEvent(60, y);
      io.AddMouseButtonEvent(0, down);
      screen();
    }
  }
  EXPECT_EQ(state_get("proj"), "p");
  EXPECT_EQ(state_get("selected"), "p");
  EXPECT_EQ(state_get("open:p"), "1");
}

}  // namespace
}  // namespace zv
