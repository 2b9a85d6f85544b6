// tests/studio/main_screen_frames_test.cpp — the main screen's panels drawn in frames
// without a window, on a temporary studio folder: every view, every dialog kind and the explorer
// tree draw without tripping the layout's guards, and the explorer's clicks land in the state.

#include <gtest/gtest.h>

#include "runtime/icon.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "tests/studio/studio_fixture.h"
#include "tests/support/headless.h"
#include "window/icons.h"
#include "window/labels.h"
#include "window/widgets.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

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

  // Without the main screen's side panels the explorer's tree would lie over the editor, so
  // only_central draws the central view alone.
  void screen() {
    ui.frame([this] {
      if (!only_central) {
        top_bar();
        explorer_panel();
      }
      central_view();
      prompt_dialogs();
    });
    label_turnover();
  }
  bool only_central = false;
  // Presses and releases the first widget whose label contains the text; false when none shows it.
  bool tap(std::string_view text) {
    screen();
    for (const LabelEntry& entry : previous_labels()) {
      if (entry.text.find(text) == std::string::npos) continue;
      const Vec2 at = entry.rect.centre();
      for (bool down : {true, false}) {
        ImGui::GetIO().AddMousePosEvent(at.x, at.y);
        ImGui::GetIO().AddMouseButtonEvent(0, down);
        screen();
      }
      return true;
    }
    return false;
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

TEST_F(MainScreenFrames, ViewTogglesAndTheOutputsClear) {
  set_script_active();
  open_tab("p/main.zv");
  state_set("view", "editor");
  ASSERT_TRUE(tap("Co-Op"));
  EXPECT_EQ(state_get("view"), "coop");
  ASSERT_TRUE(tap("Versions: see"));
  EXPECT_EQ(state_get("view"), "publish");
  ASSERT_TRUE(tap("Versions: see"));
  EXPECT_EQ(state_get("view"), "editor");
  ASSERT_TRUE(tap("Settings"));
  EXPECT_EQ(state_get("view"), "settings");
  ASSERT_TRUE(tap("Settings"));
  EXPECT_EQ(state_get("view"), "editor");

  state_set("output", "pi is about 3.14");
  ASSERT_TRUE(tap("Clear"));
  EXPECT_EQ(state_get("output"), "");
  // Publish without a project only tells.
  state_set("proj", "");
  ASSERT_TRUE(tap("Publish"));
  EXPECT_EQ(state_get("pub.phase"), "");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Pick a project on the left first"});
}

TEST_F(MainScreenFrames, TabsOpenOnAClickAndCloseInTheirBox) {
  set_script_active();
  only_central = true;
  open_tab("p/main.zv");
  open_tab("q/main.zv");
  state_set("buf:p/main.zv", "edited\n");
  screen();
  std::vector<Rect> tabs;
  for (const LabelEntry& entry : previous_labels()) {
    if (entry.text == "main.zv" && entry.rect.height() == 34) tabs.push_back(entry.rect);
  }
  ASSERT_EQ(tabs.size(), 2u);
  auto press = [&](float x, float y) {
    for (bool down : {true, false}) {
      ImGui::GetIO().AddMousePosEvent(x, y);
      ImGui::GetIO().AddMouseButtonEvent(0, down);
      screen();
    }
  };
  const float mid = tabs[0].centre().y;
  press(tabs[0].left + 20, mid);  // beside the close box: opens
  EXPECT_EQ(state_get("file"), "p/main.zv");
  EXPECT_EQ(state_get("tabs"), "p/main.zv\nq/main.zv\n");
  press(tabs[0].right - 14, mid);  // in it: saves and closes
  EXPECT_EQ(state_get("tabs"), "q/main.zv\n");
  EXPECT_EQ(state_get("file"), "q/main.zv");
  EXPECT_EQ(disk("p/main.zv"), "edited\n");
}

TEST_F(MainScreenFrames, ThePlusMenuOpensTheDialogOfItsEntry) {
  set_script_active();
  state_set("proj", "p");
  const std::pair<const char*, const char*> entries[] = {
      {"New project", "project"}, {"New shared space", "space"}, {"New page", "page"}, {"New file", "file"},
      {"New folder", "folder"}};
  for (const auto& [entry, kind] : entries) {
    state_set("dialog", "");
    ASSERT_TRUE(tap(icon("plus").view()));
    ASSERT_TRUE(tap(entry)) << entry;
    EXPECT_EQ(state_get("dialog"), kind) << entry;
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
    screen();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
    screen();
    EXPECT_EQ(state_get("dialog"), "") << entry;
  }
}

TEST_F(MainScreenFrames, ThePlusMenuAndTheDialogMakeItemsOnDisk) {
  set_script_active();
  ImGui::GetIO().ConfigInputTrickleEventQueue = false;
  auto create = [&](const char* entry, const char* name) {
    ASSERT_TRUE(tap(icon("plus").view()));
    ASSERT_TRUE(tap(entry)) << entry;
    screen();
    ImGui::GetIO().AddInputCharactersUTF8(name);
    screen();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    screen();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    screen();
    EXPECT_EQ(state_get("dialog"), "") << entry;
  };
  create("New project", "demo");
  EXPECT_EQ(disk("demo/main.zv"), kFirstProgram);
  state_set("selected", "demo");
  create("New folder", "lib");
  EXPECT_TRUE(fs::is_directory(root() / "demo" / "lib"));
  create("New file", "util");
  EXPECT_EQ(disk("demo/lib/util.zv"), "# util.zv\n");
  state_set("selected", "demo");
  create("New page", "plan");
  EXPECT_TRUE(fs::exists(root() / "demo" / "plan.zvp"));
  EXPECT_EQ(state_get("file"), "demo/plan.zvp");
}

TEST_F(MainScreenFrames, TheFootersDeleteRemovesFromDiskAndClosesTabs) {
  set_script_active();
  ImGui::GetIO().ConfigInputTrickleEventQueue = false;
  open_tab("p/notes/plan.zvp");
  open_tab("q/main.zv");
  state_set("selected", "p");
  ASSERT_TRUE(tap("Delete p"));
  EXPECT_EQ(state_get("dialog"), "trash");
  screen();  // the field takes the focus
  screen();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
  screen();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
  screen();
  EXPECT_FALSE(fs::exists(root() / "p"));
  EXPECT_EQ(state_get("tabs"), "q/main.zv\n");
  EXPECT_EQ(state_get("proj"), "");
  // With nothing selected the button only tells.
  state_set("selected", "");
  ASSERT_TRUE(tap("Select a project, folder or file to delete it"));
  EXPECT_EQ(state_get("dialog"), "");
  EXPECT_EQ(toasts().back(), "Select a project, folder or file first");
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
