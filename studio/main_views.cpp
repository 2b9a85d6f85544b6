// studio/main_views.cpp — the central area of the main screen chosen by "view": the Settings,
// Versions and Co-Op pages in their columns, or the editor view with the Output panel, the tab
// strip, the current file and the page view of ".zvp" files.
// Uses the runtime's state, the window's containers and widgets and the Studio's modules.

#include <iterator>
#include <string>

#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "studio/ai.h"
#include "studio/canvas.h"
#include "studio/config.h"
#include "studio/core.h"
#include "studio/main.h"
#include "studio/main_output.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "window/editor/code_editor.h"
#include "window/editor/editor_tabs.h"
#include "window/fields.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr double kOutputHeight = 190;  // default height of the Output panel
constexpr StateChoice<DialogKind> kDialogKind{"dialog", "", "project", "file", "folder", "page", "rename", "trash",
                                              "space", "space2", "invite", "share", "restore"};

// The code editor of a file's buffer.
void file_editor(std::string_view file) { show_code_editor(buffer_key(file)); }

void output_panel() {
  row_start();
  muted_label("Output");
  if (pipeline_phase() != PipelinePhase::Idle) spinner();
  bar_start();
  if (icon_button(icon("x"), "Clear")) set_output("");
  row_end();
  row_end();
  const StrValue output = output_text();
  framed_group(output.empty() ? StrValue("Press Preview (Cmd+R) to compile on the Zovra Core and run here. Check "
                                         "(Cmd+Shift+K) finds problems without running.")
                              : output);
}

void tab_strip() {
  row_start();
  vertical_space(4);
  const StrValue current = state_get(kCurrentFile);
  for (const StrValue& p : open_tabs()) {
    const int64_t click = editor_tab(p, base_name(p), p == current, is_dirty(p));
    if (click == kTabOpen) open_tab(p);
    else if (click == kTabClose) close_tab(p);
  }
  row_end();
}

void page_view() {
  vertical_space(16);
  column(880, render_page);
  vertical_space(40);
}

bool is_page(std::string_view file) { return file.size() >= 4 && file.substr(file.size() - 4) == ".zvp"; }

void editor_area() {
  tab_strip();
  const StrValue file = state_get(kCurrentFile);
  if (file.empty()) {
    vertical_space(80);
    column(420, [] {
      heading("Nothing open");
      secondary_label("Pick a file in the project library on the left, or create a new project with the + button.");
    });
    return;
  }
  if (!is_page(file)) {
    file_editor(file);
    return;
  }
  row_start();
  vertical_space(8);
  StrValue mode = state_get(kPageMode);
  if (mode.empty()) mode = StrValue("View");
  mode = segmented({StrValue("View"), StrValue("Edit")}, mode);
  state_set(kPageMode, mode);
  secondary_label("  Tick tasks, switch to Edit to change the page, or ask the AI to redesign it.");
  row_end();
  if (mode == "Edit") file_editor(file);
  else scroll_panel("page", page_view);
}

}  // namespace

void chat_area() { scroll_panel("chat", assistant_panel); }

// [SECTION] The view table

namespace {

void settings_view() {
  vertical_space(30);
  column(560, settings_page);
}

void publish_view() {
  scroll_panel("publish-page", [] {
    vertical_space(30);
    column(620, versions_page);
  });
}

void coop_view() {
  scroll_panel("coop-page", [] {
    vertical_space(24);
    column(640, coop_page);
  });
}

void editor_view() {
  bottom_panel("output", kOutputHeight, output_panel);
  central_panel(editor_area);
}

constexpr CentralView kCentralViews[] = {
    {kEditorView, editor_view},
    {kSettingsView, settings_view},
    {kPublishView, publish_view},
    {kCoopView, coop_view},
};
static_assert(std::size(kCentralViews) == std::size(kViews), "one draw function for each view");

// A value no module sets: drawn as a fault rather than as a view, so it is seen at once.
void unknown_view(std::string_view value) {
  vertical_space(30);
  column(560, [value] { label(concat(kUnknownViewText, value)); });
}

}  // namespace

std::span<const CentralView> central_views() { return kCentralViews; }

const CentralView* central_view_for(std::string_view value) {
  if (value.empty()) value = kEditorView;  // a fresh start has chosen no view yet
  for (const CentralView& view : kCentralViews) {
    if (view.value == value) return &view;
  }
  return nullptr;
}

void show_view(std::string_view view) { state_set(kView, view); }

bool view_is(std::string_view view) {
  return state_is(kView, view) || (view == kEditorView && state_is(kView, ""));
}

DialogKind dialog_kind() { return kDialogKind.get(); }

void show_dialog(DialogKind kind, std::string_view field) {
  kDialogKind.set(kind);
  state_set(kPromptDialogText, field);
}

void show_screen(std::string_view screen) { state_set(kScreen, screen); }

void start_main_screen_again() { state_set(kBooted, ""); }

void central_view() {
  const StrValue value = state_get(kView);
  if (const CentralView* view = central_view_for(value.view())) view->draw();
  else unknown_view(value.view());
}

}  // namespace zv
