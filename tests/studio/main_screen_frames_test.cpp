// tests/studio/main_screen_frames_test.cpp — the main screen's panels drawn in frames
// without a window, on a temporary studio folder: every view, every dialog kind and the explorer
// tree draw without tripping the layout's guards, and the explorer's clicks land in the state.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/icon.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/config.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "tests/support/eventually.h"
#include "tests/support/headless.h"
#include "tests/support/studio_fixture.h"
#include "window/icons.h"
#include "window/labels.h"
#include "window/layout.h"
#include "window/widgets.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::drawn_text;

class MainScreenFrames : public test::StudioTest {
 protected:
  explicit MainScreenFrames(bool real_fonts = false) : ui(real_fonts) {}
  void SetUp() override {
    StudioTest::SetUp();
    app_icon();
    // Nothing here may reach a service.
    setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
    put("p/main.zv", "fn main():\n");
    put("p/notes/plan.zvp", "# plan\n");
    put("q/main.zv", "");
  }
  void TearDown() override {
    unsetenv("ZOVR_CORE_URL");
    StudioTest::TearDown();
  }

  // The main screen's panels as the Studio draws them, or with only_central the central view
  // alone over the whole window.
  void screen() {
    ImGui::GetIO().DisplaySize = ImVec2(window.right, window.bottom);
    ui.frame(
        [this] {
          if (only_central) {
            central_view();
          } else {
            main_panels();
          }
          prompt_dialogs();
        },
        window);
    label_turnover();
  }
  Rect window{0, 0, 1440, 900};  // the window's inner size
  bool only_central = false;
  // Presses and releases the first widget whose label contains the text; false when none shows it.
  bool tap(std::string_view text) {
    screen();
    return test::tap(text, 0, [this] { screen(); }, test::LabelMatch::part);
  }
  test::Headless ui;
};

// The whole main screen with the Studio's fonts, so that a test can read what was drawn where.
class MainScreenLook : public MainScreenFrames {
 protected:
  MainScreenLook() : MainScreenFrames(true) {}
  // Project p answers "shared" and "live version" from the store's caches, not from disk.
  static void project_p(bool shared, int64_t live) {
    const StrValue now = number_to_text(unix_time() + 3600, 1);
    state_set("isp:p", shared ? "1" : "0");
    state_set("isp:p:t", now);
    state_set("lv:p", int_to_text(live));
    state_set("lv:p:t", now);
  }
  static constexpr Rect kTopBar{0, 0, 1440, 46};
  static constexpr Rect kStatusLeft{0, 874, 700, 900};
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

// The Studio replaces an open tab's text (the assistant's code put in, a task ticked on a page
// never shown in Edit); Ctrl+Z in the editor gives back the text before it, byte for byte, which
// is then saved again, and Ctrl+Shift+Z the new text once more. A file changed by another program
// and reloaded is not the user's step: Ctrl+Z leaves it, in the tab and on disk.
TEST_F(MainScreenFrames, ChangesTheStudioMakesToAnOpenTabAreOneUndoStep) {
  set_script_active();
  ImGuiIO& io = ImGui::GetIO();
  const std::string before = "fn main():\r\n\tprint(\"\xC3\xA9t\xC3\xA9\")  \n";
  test::clear_keys({kChatLog, kAiFile, kAiPageTarget, "ai.phase"});
  state_set("proj", "p");
  chat_log_append("Claude", "Here:\n```zv\nfn main():\n    print(1)\n```");
  struct Case {
    const char* file;
    std::string before;
    std::string after;
    std::function<void()> change;
    bool undone = true;
  } cases[] = {
      {"p/tasks.zvp", before + "- [ ] Ship\n", before + "- [x] Ship\n", [this] { ASSERT_TRUE(tap("Ship")); }},
      {"p/main.zv", before, "fn main():\n    print(1)\n\n",  // a used block ends with a line break
       [this] { ASSERT_TRUE(tap("Use in editor")); }},
      {"p/other.zv", before, "changed elsewhere\n",
       [this] {
         put("p/other.zv", "changed elsewhere\n");
         // Written a while ago, as far as the reload's look at the clock goes.
         fs::last_write_time(root() / "p/other.zv", fs::file_time_type::clock::now() - std::chrono::seconds(10));
         reload_changed_tabs();
         screen();
       },
       false},
  };
  for (const Case& c : cases) {
    const std::string buf = std::string("buf:") + c.file;
    put(c.file, c.before);
    open_tab(c.file);
    state_set("view", "editor");
    state_set(kPageMode, "View");
    screen();
    c.change();
    ASSERT_EQ(state_get(buf).str(), c.after) << c.file;
    wait_for_saves("");
    ASSERT_EQ(disk(c.file), c.after) << c.file;
    state_set(kPageMode, "Edit");  // a page's editor is drawn from here on
    screen();

    auto key = [&](ImGuiKey k, bool shift) {
      for (bool down : {true, false}) {
        io.AddKeyEvent(ImGuiMod_Ctrl, down);
        if (shift) io.AddKeyEvent(ImGuiMod_Shift, down);
        io.AddKeyEvent(k, down);
        for (int i = 0; i < 3; ++i) screen();
      }
    };
    for (bool down : {true, false}) {  // into the editor, below the tab strip
      io.AddMousePosEvent(600, 300);
      io.AddMouseButtonEvent(0, down);
      screen();
    }
    key(ImGuiKey_Z, false);
    const std::string& undone = c.undone ? c.before : c.after;
    EXPECT_EQ(state_get(buf).str(), undone) << c.file;
    save_all_tabs();
    wait_for_saves("");
    EXPECT_EQ(disk(c.file), undone) << c.file;
    key(ImGuiKey_Z, true);
    EXPECT_EQ(state_get(buf).str(), c.after) << c.file;
  }
  test::clear_keys({kChatLog, kAiFile, kAiPageTarget, kView, kCurrentProject, kPageMode});
}

// Save & refresh with automatic saving off: "updated" only when every write was made; a file
// changed by another program meanwhile is asked about, never written over.
TEST_F(MainScreenFrames, SaveAndRefreshTellsSavedOnlyWhenItSavedAndAsksAboutOutsideChanges) {
  set_script_active();
  state_set("set.loaded", "1");
  state_set("set:autosave", "off");
  const std::string updated = icon("check").str() + "  Desktop folder updated";
  put("gone/main.zv", "v1\n");
  open_tab("gone/main.zv");
  state_set("buf:gone/main.zv", "v2\n");
  fs::remove_all(root() / "gone");
  toasts();
  ASSERT_TRUE(tap("Save & refresh"));
  std::vector<std::string> shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Couldn't save gone/main.zv: ", 0), 0u) << shown[0];
  state_set("buf:gone/main.zv", "v1\n");
  mark_tab_clean("gone/main.zv");
  close_tab("gone/main.zv");

  open_tab("p/main.zv");
  state_set("buf:p/main.zv", "fn main():\n    print(1)\n");
  put("p/main.zv", "fn main():\n# theirs\n");
  ASSERT_TRUE(tap("Save & refresh"));
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(disk("p/main.zv"), "fn main():\n# theirs\n");
  auto with_dialog = [this] {
    ui.frame([] { save_conflict_dialog(); });
    label_turnover();
  };
  with_dialog();
  with_dialog();  // a window that fits its contents shows from its second frame
  EXPECT_NE(drawn_text({0, 0, 1440, 900}).find("main.zvchangedondisk"), std::string::npos);
  ASSERT_TRUE(test::tap("Overwrite", 0, with_dialog, test::LabelMatch::part));
  wait_for_saves("");
  EXPECT_EQ(disk("p/main.zv"), "fn main():\n    print(1)\n");
  ASSERT_TRUE(tap("Save & refresh"));
  EXPECT_EQ(toasts(), std::vector<std::string>{updated});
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

// A long project: the rows out of view aren't drawn, and the tree still scrolls to its last row.
TEST_F(MainScreenFrames, ALongTreeDrawsTheRowsInViewAndScrollsToItsLastRow) {
  set_script_active();  // rows register their labels
  char name[32];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof name, "long/f%03d.zv", i);
    put(name, "");
  }
  state_set("open:long", "1");
  auto shown = [&](std::string_view text) {
    screen();
    for (const LabelEntry& entry : previous_labels()) {
      if (entry.text == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(shown("f000.zv"));
  EXPECT_FALSE(shown("f299.zv"));
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(60, 300);
  for (int i = 0; i < 10; ++i) {
    io.AddMouseWheelEvent(0, -20);
    screen();
  }
  EXPECT_FALSE(shown("f000.zv"));
  EXPECT_TRUE(shown("f299.zv"));
  EXPECT_FALSE(shown("f150.zv"));
  state_set("open:long", "");
}

TEST_F(MainScreenFrames, TheExplorerFooterIsAFixedStripAtTheBottomOfItsPanel) {
  set_script_active();
  auto footer_button = [&]() -> Rect {
    screen();
    for (const LabelEntry& entry : previous_labels()) {
      if (entry.text == "Select a project, folder or file to delete it") return entry.rect;
    }
    return {};
  };
  footer_button();
  EXPECT_EQ(edge_panel_size("zovr-footer", "explorer-foot"), 40);
  // The explorer's inner area ends 10 above the status bar; the strip is its last 40 points, and
  // the button sits in the strip's margin of 6.
  const float strip_top = 900 - 26 - 10 - 40;
  Rect button = footer_button();
  EXPECT_GE(button.top, strip_top + 6);
  EXPECT_LE(button.bottom, strip_top + 40 - 6);
  // Its upper edge can't be dragged.
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(100, strip_top + 1);
  footer_button();
  io.AddMouseButtonEvent(0, true);
  footer_button();
  io.AddMousePosEvent(100, strip_top - 200);
  footer_button();
  io.AddMouseButtonEvent(0, false);
  EXPECT_EQ(footer_button().top, button.top);
  EXPECT_EQ(edge_panel_size("zovr-footer", "explorer-foot"), 40);
}

TEST_F(MainScreenLook, TheTopBarShowsWhereTheUserIsTheChipsAndWhoIsHere) {
  const std::string caret = icon("caret-right").str();
  // Nothing chosen: the breadcrumb is blank, and Check follows the name.
  screen();
  screen();
  EXPECT_EQ(drawn_text(kTopBar).find("ZovraStudio" + icon("check-circle").str() + "Check"), 0u)
      << drawn_text(kTopBar);

  // Only the leading project folder leaves the file's path. Spaces draw nothing, so the texts
  // below are the glyphs without them.
  state_set("set.loaded", "1");
  state_set("set:autosave", "off");
  open_tab("p/main.zv");
  state_set("buf:p/main.zv", "edited\n");
  open_tab("q/main.zv");
  state_set("buf:q/main.zv", "edited too\n");
  state_set("proj", "p");
  state_set("file", "p/src/p/a.zv");
  project_p(true, 3);
  state_set("zv.demo.email", "ada@example.com");
  state_set("space.here:p", "bob@example.com\tsrc/a.zv\n\ncy@example.com\n");
  state_set("adv.total", "4");
  screen();
  std::string bar = drawn_text(kTopBar);
  EXPECT_EQ(bar.find("ZovraStudiop" + caret + "src/p/a.zv" + icon("check-circle").str()), 0u) << bar;
  EXPECT_NE(bar.find("v3live"), std::string::npos) << bar;
  EXPECT_NE(bar.find(icon("refresh").str() + "2unsaved"), std::string::npos) << bar;
  // The right-hand group, drawn from the right edge: Settings, the account, the invite button,
  // one avatar per person present, the advances.
  EXPECT_NE(bar.find(icon("gear").str() + "A" + icon("user-plus").str() + "BC" + icon("star").str() + "4advanced"),
            std::string::npos)
      << bar;

  // Automatic saving, no advances, never published, not shared: none of those show.
  state_set("set:autosave", "on");
  state_set("adv.total", "0");
  project_p(false, 0);
  screen();
  bar = drawn_text(kTopBar);
  for (const std::string& absent : {std::string("live"), std::string("unsaved"), icon("refresh").str(),
                                    std::string("advanced"), icon("user-plus").str(), std::string("BC")}) {
    EXPECT_EQ(bar.find(absent), std::string::npos) << absent << " in " << bar;
  }
  EXPECT_NE(bar.find(icon("gear").str() + "A"), std::string::npos) << bar;
}

// The boxes of the glyphs the last frame drew with their top-left corner inside `within`.
std::vector<Rect> glyph_boxes(Rect within) {
  std::vector<Rect> boxes;
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; i += 4) {
      const ImVec2 a = v[i].uv, c = v[i + 2].uv;
      const bool textured = a.x != c.x && v[i + 1].uv.x == c.x && v[i + 1].uv.y == a.y && v[i + 3].uv.x == a.x;
      if (!textured) continue;
      const Rect box{v[i].pos.x, v[i].pos.y, v[i + 2].pos.x, v[i + 2].pos.y};
      if (box.left >= within.left && box.left < within.right && box.top >= within.top && box.top < within.bottom) {
        boxes.push_back(box);
      }
    }
  }
  return boxes;
}

bool overlap(const Rect& a, const Rect& b, float by) {
  return std::min(a.right, b.right) - std::max(a.left, b.left) > by && std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > by;
}

// Down to the smallest window the central view keeps 320 points, the top bar's pieces never sit on
// each other, and the chat's send button stays in the window.
TEST_F(MainScreenLook, SmallWindowsKeepTheEditorWideAndTheTopBarApart) {
  set_script_active();
  // The fullest bar: manual saving with unsaved tabs, a live project shared with people present,
  // advances, an update offer and a long path.
  state_set("set.loaded", "1");
  state_set("set:autosave", "off");
  put("p/src/deeply/nested/folder/helpers.zv", "");
  open_tab("p/main.zv");
  state_set("buf:p/main.zv", "edited\n");
  open_tab("p/src/deeply/nested/folder/helpers.zv");
  state_set("buf:p/src/deeply/nested/folder/helpers.zv", "edited too\n");
  state_set("proj", "p");
  project_p(true, 3);
  state_set("zv.demo.email", "ada@example.com");
  state_set("space.here:p", "bob@example.com\tsrc/a.zv\ncy@example.com\n");
  state_set("adv.total", "4");
  state_set("update", "0.5.0");
  state_set("view", "editor");
  for (const Rect size : {Rect{0, 0, 640, 420}, Rect{0, 0, 800, 600}, Rect{0, 0, 1000, 700}, Rect{0, 0, 1440, 900}}) {
    window = size;
    screen();
    screen();
    const std::string where = std::to_string(int(size.right)) + "x" + std::to_string(int(size.bottom));
    const Rect left = edge_panel_rect("zovr-left", "explorer"), right = edge_panel_rect("zovr-right", "assistant");
    EXPECT_GE(right.left - left.right, 320) << where;
    EXPECT_GE(left.width(), 120) << where;
    EXPECT_GE(right.width(), 200) << where;
    EXPECT_LE(right.right, size.right) << where;
    if (size.right == 1440) {  // a window that has the room shows the panels at their sizes
      EXPECT_EQ(left.width(), 250);
      EXPECT_EQ(right.width(), 400);
    }

    // The clickable pieces of the top bar (a glyph and its tip share one rectangle) and every glyph.
    std::vector<Rect> pieces;
    for (const LabelEntry& e : previous_labels()) {
      const bool same = std::any_of(pieces.begin(), pieces.end(), [&](const Rect& r) {
        return r.left == e.rect.left && r.top == e.rect.top && r.right == e.rect.right;
      });
      if (e.rect.bottom <= 46 && !same) pieces.push_back(e.rect);
    }
    EXPECT_GE(pieces.size(), 7u) << where;  // Check, Preview, Publish, Versions, Co-Op, refresh, Settings at least
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LE(pieces[i].right, size.right) << where;
      for (size_t j = i + 1; j < pieces.size(); ++j) EXPECT_FALSE(overlap(pieces[i], pieces[j], 0)) << where << " " << i << " " << j;
    }
    const std::vector<Rect> glyphs = glyph_boxes({0, 0, size.right, 46});
    size_t overlaps = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      for (size_t j = i + 1; j < glyphs.size(); ++j) overlaps += overlap(glyphs[i], glyphs[j], 2) ? 1 : 0;
    }
    EXPECT_EQ(overlaps, 0u) << where;

    // The first rows of the side panels: the explorer's title beside its menus, the assistant's
    // engine strip beside its "+" (with every engine: "Terminal AI" has no "+") stay inside their
    // panel and off each other.
    for (const char* engine : {"", "Terminal AI"}) {
      state_set(kAiEngine, engine);
      screen();
      screen();
      for (const Rect& panel : {left, right}) {
        const Rect row{panel.left, panel.top, panel.right, panel.top + 40};
        const std::string in = where + (panel.left == left.left ? " explorer" : " assistant") + " / " + engine;
        // A glyph button and its tip share one rectangle.
        std::vector<Rect> items;
        for (const LabelEntry& e : previous_labels()) {
          const bool inside = e.rect.top >= row.top && e.rect.bottom <= row.bottom && e.rect.left >= row.left &&
                              e.rect.left < row.right;
          const bool same = std::any_of(items.begin(), items.end(), [&](const Rect& r) {
            return r.left == e.rect.left && r.top == e.rect.top && r.right == e.rect.right && r.bottom == e.rect.bottom;
          });
          if (inside && !same) items.push_back(e.rect);
        }
        for (size_t i = 0; i < items.size(); ++i) {
          EXPECT_LE(items[i].right, row.right) << in;
          for (size_t j = i + 1; j < items.size(); ++j) EXPECT_FALSE(overlap(items[i], items[j], 0)) << in << " " << i << " " << j;
        }
        const std::vector<Rect> drawn = glyph_boxes(row);
        EXPECT_FALSE(drawn.empty()) << in;
        for (size_t i = 0; i < drawn.size(); ++i) {
          EXPECT_LE(drawn[i].right, row.right) << in;
          for (size_t j = i + 1; j < drawn.size(); ++j) EXPECT_FALSE(overlap(drawn[i], drawn[j], 1)) << in << " " << i << " " << j;
        }
      }
    }
    state_set(kAiEngine, "");
    screen();

    bool send_seen = false;
    for (const LabelEntry& e : previous_labels()) {
      if (e.text != icon("send").view()) continue;
      send_seen = true;
      EXPECT_GE(e.rect.left, right.left) << where;
      EXPECT_LE(e.rect.right, size.right) << where;
    }
    EXPECT_TRUE(send_seen) << where;
  }
  test::clear_keys({concat(kSettingPrefix, "autosave"), kUpdateOffer, kView, kCurrentProject});
}

// Problems the Output shows already are not asked to be looked for with Check.
TEST_F(MainScreenLook, TheStatusBarTellsWhereTheProblemsFoundAreShown) {
  state_set("zovr.version", "0.17.1");
  state_set("core.status", "200");
  state_set("proj", "p");
  const std::string start = "Zovra0.17.1\u00B7linuxx86_64\u00B7" + icon("cloud").str() + "Coreconnected\u00B7";
  const struct {
    const char* status;
    const char* output;
    std::string words;
  } cases[] = {
      {"ok", "", icon("check-circle").str() + "noproblems"},
      {"problems", "", icon("warning").str() + "problems\u2014pressChecktoseethem"},
      {"problems", "main.zv:2: no", icon("warning").str() + "problems\u2014showninOutput"},
      {"problems", "Running p\u2026", icon("warning").str() + "problems\u2014pressChecktoseethem"},
  };
  state_set("ac.lasterr:p", "main.zv:2: no");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    state_set("ac.status:p", c.status);
    state_set("output", c.output);
    screen();
    EXPECT_EQ(drawn_text(kStatusLeft), start + c.words);
  }
  test::clear_keys({"ac.status:p", "ac.lasterr:p", "output", kCurrentProject});
}

TEST_F(MainScreenLook, TheStatusBarTellsHowTheServiceAnswered) {
  state_set("zovr.version", "0.17.1");
  const std::string start = "Zovra0.17.1\u00B7linuxx86_64\u00B7";
  const std::pair<const char*, std::string> cases[] = {
      {"200", icon("cloud").str() + "Coreconnected"},
      {"0", icon("warning").str() + "Coreoffline"},
      {"403", icon("cloud").str() + "Core"},
      {"500", icon("cloud").str() + "Core"},
      {"", icon("cloud").str() + "Core"},  // before the first answer
  };
  for (const auto& [status, words] : cases) {
    state_set("core.status", status);
    screen();
    EXPECT_EQ(drawn_text(kStatusLeft), start + words) << '"' << status << '"';
  }

  // A renewal that failed and holds the next ones back changes none of it: the bar tells what
  // the last call got, so a call answered after a refused renewal reads connected.
  const struct {
    const char* status;
    const char* renewal;  // status of the failed renewal
    std::string words;
  } renewals[] = {
      {"200", "0", icon("cloud").str() + "Coreconnected"},
      {"", "0", icon("cloud").str() + "Core"},
      {"0", "0", icon("warning").str() + "Coreoffline"},  // no service reachable
      {"200", "403", icon("cloud").str() + "Coreconnected"},
      {"0", "403", icon("warning").str() + "Coreoffline"},
      {"200", "500", icon("cloud").str() + "Coreconnected"},
      {"403", "403", icon("cloud").str() + "Core"},
  };
  for (const auto& c : renewals) {
    SCOPED_TRACE(std::string(c.status) + " / " + c.renewal);
    state_set("core.status", c.status);
    state_set(kSessionRetryAt, number_to_text(unix_time() + 30, 3));
    state_set(kSessionBackoff, "30.0");
    state_set(kSessionRefusal, c.renewal);
    screen();
    EXPECT_EQ(drawn_text(kStatusLeft), start + c.words);
  }
  forget_session();
}

// [SECTION] The view table

TEST(CentralViews, EachViewValueHasItsOwnEntryAndNoOtherValueHasOne) {
  std::set<void (*)()> draws;
  for (std::string_view value : kViews) {
    const CentralView* view = central_view_for(value);
    ASSERT_NE(view, nullptr) << value;
    EXPECT_EQ(view->value, value);
    draws.insert(view->draw);
  }
  EXPECT_EQ(draws.size(), std::size(kViews));  // no two values draw the same page
  EXPECT_EQ(central_views().size(), std::size(kViews));
  EXPECT_EQ(central_view_for(""), central_view_for(kEditorView));  // a fresh start shows the editor
  for (std::string_view unknown : {"Settings", "editor ", "versions", "signin"}) {
    EXPECT_EQ(central_view_for(unknown), nullptr) << unknown;
  }
}

// Between frames the window host runs the Studio's tick: its timers still fire, and it asks for
// a frame only when they change what the last frame drew, or when a folder of the tree changes.
TEST_F(MainScreenLook, BetweenFramesTheTimersFireAndAskForAFrameOnlyForWhatTheyChange) {
  state_set(kBooted, "done");
  show_screen(kMainScreen);
  set_folder_open("p", true);
  open_tab("p/main.zv");
  auto watched_frame = [this] {
    state_watch_reads(true);
    screen();
    state_watch_reads(false);
  };
  auto tick = [] {
    state_set(kFilesNext, "0.0");  // the reload's timer is due
    const uint64_t shown = state_shown_changes();
    studio_tick();
    EXPECT_NE(state_get(kFilesNext), "0.0") << "the timer fired and set its next time";
    return state_shown_changes() != shown;
  };
  // The first ticks set up what the timers keep (the automatic check's first look writes into
  // the project, and makes keys), and each one asks for the frame that shows it; a folder is
  // trusted once its times are two seconds old.
  // Each look comes 300 ms after the last, so that the work a tick started has landed by then.
  const auto settled = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watched_frame();
    return !tick() && !explorer_changed_on_disk();
  };
  ASSERT_TRUE(eventually(settled, std::chrono::seconds(10), "the timers to change nothing more"));
  EXPECT_FALSE(tick()) << "nothing changed on disk";
  EXPECT_FALSE(explorer_changed_on_disk());

  put("p/main.zv", "changed outside\n");
  EXPECT_TRUE(tick());
  EXPECT_EQ(state_get("buf:p/main.zv"), "changed outside\n");
  EXPECT_FALSE(explorer_changed_on_disk()) << "the folder itself is as it was";
  watched_frame();

  put("p/added.zv", "");
  EXPECT_TRUE(explorer_changed_on_disk());
  watched_frame();
  EXPECT_NE(drawn_text({0, 46, 250, 874}).find("added.zv"), std::string::npos) << drawn_text({0, 46, 250, 874});
}

TEST_F(MainScreenLook, AnUnknownViewIsShownAsAFaultAndKnownViewsAreNot) {
  const Rect whole{0, 0, 1440, 900};
  show_view("Settings");
  screen();
  screen();
  EXPECT_NE(drawn_text(whole).find("Nosuchview:Settings"), std::string::npos) << drawn_text(whole);
  EXPECT_FALSE(view_is(kEditorView));
  for (std::string_view view : kViews) {
    show_view(view);
    screen();
    screen();
    EXPECT_EQ(drawn_text(whole).find("Nosuchview"), std::string::npos) << view;
  }
}

}  // namespace
}  // namespace zv
