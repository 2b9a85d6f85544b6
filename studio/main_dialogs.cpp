// studio/main_dialogs.cpp — the prompt dialogs of the main screen: their words by kind, what OK
// does (kept apart from the drawing so tests can run it), the one call a frame that draws the
// open dialog, the question asked when the window is closed with unsaved tabs, and the one asked
// when a manual save would write over another program's change.
// Uses the runtime's files and state, the window's prompt dialog and toasts, and the Studio's
// projects, publishing and Co-Op modules.

#include <array>
#include <optional>
#include <string>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/config.h"
#include "studio/deskapp.h"
#include "studio/main.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "window/fields.h"
#include "window/host.h"
#include "window/icons.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr std::string_view kShareMessage =
    "Email of who to work with (they must be invited to Zovra). Leave empty to invite later:";

bool inside(std::string_view p, std::string_view folder) {
  return p == folder || (p.size() > folder.size() && p.substr(0, folder.size()) == folder && p[folder.size()] == '/');
}

// The project a root-relative path lies in: its first part.
StrValue project_of(std::string_view path) {
  const size_t slash = path.find('/');
  return StrValue(slash == std::string_view::npos ? path : path.substr(0, slash));
}

// A whole project lives in its folder, published versions included, so deleting one says so.
StrValue trash_message() {
  if (parent_folder(state_get(kSelectedPath)).empty()) {
    return StrValue(
        "This deletes the project from Studio and from your Desktop folder for good, together with every "
        "version you published of it. Press OK to delete (no need to type anything).");
  }
  return StrValue(
      "This deletes it from Studio and from your Desktop folder for good. Anything you published can still be "
      "brought back from Versions. Press OK to delete (no need to type anything).");
}

}  // namespace

std::optional<DialogWords> dialog_words(DialogKind kind) {
  const StrValue dir = target_folder();
  const StrValue base = base_name(state_get(kSelectedPath));
  const StrValue proj = state_get(kCurrentProject);
  const StrValue n = state_get(kRestoreVersion);
  auto words = [](std::string title, std::string message) {
    return DialogWords{StrValue(std::move(title)), StrValue(std::move(message))};
  };
  if (kind == DialogKind::Project) return words("New project", "Name of the new project:");
  if (kind == DialogKind::File) return words("New file", "File name (in " + dir.str() + "). Zovra files end in .zv:");
  if (kind == DialogKind::Folder) return words("New folder", "Folder name (in " + dir.str() + "):");
  if (kind == DialogKind::Page) return words("New page", "Page name (in " + dir.str() + "):");
  if (kind == DialogKind::Rename) return words("Rename", "New name for " + base.str() + ":");
  if (kind == DialogKind::Trash) return words("Delete " + base.str() + "?", trash_message().str());
  if (kind == DialogKind::Space) return words("New shared space", "Name of the shared project:");
  if (kind == DialogKind::SpaceInvite) return words("Invite someone", std::string(kShareMessage));
  if (kind == DialogKind::Invite) return words("Invite to " + proj.str(), "Their email (it must be invited to Zovra):");
  if (kind == DialogKind::Share) return words("Share " + proj.str() + " for Co-Op", std::string(kShareMessage));
  if (kind == DialogKind::Restore) {
    return words("Restore v" + n.str() + "?",
                 "The files in " + proj.str() + " become exactly v" + n.str() +
                     ". Changes you haven't published are replaced — publish first if you want to keep them. "
                     "Press OK to restore.");
  }
  return std::nullopt;
}

StrValue page_file_name(std::string_view typed) { return concat(replace(typed, ".zvp", ""), ".zvp"); }

// [SECTION] OK actions

namespace {

void new_folder(std::string_view text) {
  const StrValue name = clean_name(text);
  if (!visible_name(name)) return;
  const StrValue target = target_folder();
  const StrValue rel = concat(concat(target, "/"), name);
  if (has_control_character(rel)) {
    toast("Can't create " + name.str() + " there — the folder's name holds a control character, such as a line break");
    return;
  }
  FileResult made = try_make_dir(studio_path(rel));
  if (!made.ok) {
    toast(made.error);
    return;
  }
  set_folder_open(target, true);
  set_folder_open(rel, true);
  state_set(kSelectedPath, rel);
}

void rename_selection(std::string_view text) {
  const StrValue sel = state_get(kSelectedPath);
  const StrValue name = clean_name(text);
  if (sel.empty() || !visible_name(name)) return;
  if (refused_while_publishing(project_of(sel), concat("rename ", base_name(sel)))) return;
  const StrValue par = parent_folder(sel);
  const StrValue target = par.empty() ? name : concat(concat(par, "/"), name);
  if (exists(studio_path(target))) {
    toast(concat(concat("Something called ", name), " is already there"));
    return;
  }
  save_all_tabs();
  wait_for_saves("");  // a write that ends after the move would bring the old name back
  FileResult moved = try_move_path(studio_path(sel), studio_path(target));
  if (!moved.ok) {
    toast(moved.error);
    return;
  }
  for (const StrValue& p : open_tabs()) {
    if (inside(p, sel)) close_tab(p);
  }
  state_set(kSelectedPath, target);
  if (par.empty()) state_set(kCurrentProject, target);
  toast(concat("Renamed to ", name));
}

void delete_selection() {
  const StrValue sel = state_get(kSelectedPath);
  if (sel.empty()) return;
  if (refused_while_publishing(project_of(sel), concat("delete ", base_name(sel)))) return;
  for (const StrValue& p : open_tabs()) {
    if (!inside(p, sel)) continue;
    mark_tab_clean(p);  // dropped edits are not written back
    close_tab(p);
  }
  // The name came from the disk, not from the Studio: a refusal is a notice, never a stop.
  if (FileResult deleted = try_delete_path(studio_path(sel)); !deleted.ok) {
    toast(concat(concat("Couldn't delete ", base_name(sel)), concat(": ", deleted.error)));
    return;
  }
  const StrValue par = parent_folder(sel);
  state_set(kSelectedPath, par);
  if (par.empty()) {
    state_set(kCurrentProject, "");
    state_set(kCurrentFile, "");
  }
  toast(concat(concat(icon("trash"), "  Deleted "), base_name(sel)));
}

void restore_refused(std::string_view why) { toast(concat(icon("warning"), concat("  ", why))); }

// The restore itself is one switch (restore_project_files): a failure or a kill at any step
// leaves the project wholly as it was or wholly the version.
void restore_version() {
  const StrValue proj = state_get(kCurrentProject);
  const int64_t v = text_to_int(state_get(kRestoreVersion), -1);
  if (!visible_name(proj) || v < 0) {
    restore_refused("Pick the project to restore first");
    return;
  }
  const StrValue vdir = studio_path(version_dir(proj, v));
  if (!is_dir(vdir) || list_dir(vdir).empty()) {
    restore_refused(concat(concat("v", int_to_text(v)), " isn't kept any more, so nothing was changed"));
    return;
  }
  if (refused_while_publishing(proj, concat("restore v", int_to_text(v)))) return;
  save_all_tabs();
  wait_for_saves(proj);  // the restore keeps the files as they are on the disk
  if (FileResult restored = restore_project_files(proj, vdir); !restored.ok) {
    restore_refused(concat("Couldn't restore the version; the project keeps its files: ", restored.error));
    return;
  }
  for (const StrValue& p : open_tabs()) {
    if (inside(p, proj) && p != proj) close_tab(p);
  }
  const StrValue main_file = concat(proj, "/main.zv");
  if (exists(studio_path(main_file))) open_tab(main_file);
  toast(concat(concat(concat(concat(icon("redo"), "  "), proj), " now has the files of v"), int_to_text(v)));
  show_view(kEditorView);
}

}  // namespace

void dialog_ok(DialogKind kind, std::string_view text) {
  if (kind == DialogKind::Project) new_project(text);
  else if (kind == DialogKind::File) create_file_or_page(text);
  else if (kind == DialogKind::Page) create_file_or_page(page_file_name(text));
  else if (kind == DialogKind::Folder) new_folder(text);
  else if (kind == DialogKind::Rename) rename_selection(text);
  else if (kind == DialogKind::Trash) delete_selection();
  else if (kind == DialogKind::Space) state_set(kSpaceNameTyped, text);
  else if (kind == DialogKind::SpaceInvite) create_space(state_get(kSpaceNameTyped), text);
  else if (kind == DialogKind::Share) share_project(state_get(kCurrentProject), text);
  else if (kind == DialogKind::Invite) invite_to_space(text);
  else if (kind == DialogKind::Restore) restore_version();
}

// [SECTION] Closing with unsaved tabs or a publish under way

namespace {

int64_t unsaved_tabs() {
  int64_t unsaved = 0;
  for (const StrValue& p : open_tabs()) unsaved += is_dirty(p) ? 1 : 0;
  return unsaved;
}

// What a close waits for: a publish under way (a version half made would be lost without a word)
// and the desktop app's build after it (the app would stay at the old version).
bool close_waits() { return publish_under_way() || app_build_under_way(); }

constexpr std::string_view kCloseAsked = "1";     // a close to go ahead once the wait ends
constexpr std::string_view kCloseAnswered = "2";  // the same, the quit dialog already answered

// Quits now, or once what a close waits for has ended.
void quit_when_done() {
  if (close_waits()) {
    state_set(kQuitAfterPublish, kCloseAnswered);
    return;
  }
  request_window_close();
}

// A question in a centred window with three answers, the first of them the accent one: the
// index of the answer chosen this frame, if any.
std::optional<int> three_answers(StrValue title, StrValue question, const std::array<std::string_view, 3>& answers) {
  std::optional<int> chosen;
  centred_window(title, [&] {
    label(question);
    vertical_space(6);
    row_start();
    if (accent_button(answers[0])) chosen = 0;
    if (button(answers[1])) chosen = 1;
    if (button(answers[2])) chosen = 2;
    row_end();
  });
  return chosen;
}

}  // namespace

bool close_request_allowed() {
  if (close_waits()) {
    if (state_get(kQuitAfterPublish).empty()) state_set(kQuitAfterPublish, kCloseAsked);
    return false;
  }
  // With automatic saving the exit path saves what is left and waits for the writes.
  if (autosave_on() || unsaved_tabs() == 0) return true;
  state_set(kQuitAsked, "1");
  return false;
}

void quit_dialog() {
  if (state_get(kQuitAsked).empty()) return;
  const int64_t unsaved = unsaved_tabs();
  if (unsaved == 0) {
    // Saved under the dialog (a Publish saves every tab): nothing is left to ask about.
    state_set(kQuitAsked, "");
    quit_when_done();
    return;
  }
  enum Choice { kSave, kDiscard, kStay };
  const std::optional<int> choice = three_answers(
      "Quit Zovra Studio?",
      concat(int_to_text(unsaved), unsaved == 1 ? StrValue(" file has changes that aren't saved to the Desktop folder.")
                                                : StrValue(" files have changes that aren't saved to the Desktop folder.")),
      {"Save and quit", "Quit without saving", "Cancel"});
  if (!choice) return;
  state_set(kQuitAsked, "");
  if (*choice == kStay) return;
  if (*choice == kSave) {
    save_all_tabs();
    wait_for_saves("");
    if (unsaved_tabs() > 0) return;  // a save failed and said so: quitting would lose those edits
  }
  // A Publish clicked under the dialog is still under way: its version is made first.
  quit_when_done();
}

void quit_after_publish() {
  const StrValue waiting = state_get(kQuitAfterPublish);
  if (waiting.empty()) return;
  if (!close_waits()) {
    state_set(kQuitAfterPublish, "");
    // Else the quit dialog asks first.
    if (waiting == kCloseAnswered || close_request_allowed()) request_window_close();
    return;
  }
  const bool publishing = publish_under_way();
  bool stay = false;
  centred_window(publishing ? "Publishing…" : "Updating the desktop app…", [&] {
    row_start();
    spinner();
    label(publishing ? concat(concat("Zovra Studio closes once ", state_get(kPublishProject)), " is published.")
                     : concat(concat("Zovra Studio closes once the desktop app of ", state_get(kAppProject)), " is built."));
    row_end();
    vertical_space(6);
    if (button("Cancel")) stay = true;
  });
  if (stay) state_set(kQuitAfterPublish, "");
}

// [SECTION] A file changed on disk before a manual save

void save_conflict_dialog() {
  const StrValue p = save_conflict();
  if (p.empty()) return;
  static constexpr ConflictAnswer kAnswers[] = {ConflictAnswer::KeepBoth, ConflictAnswer::Overwrite, ConflictAnswer::Reload};
  const std::optional<int> answer = three_answers(
      concat(base_name(p), " changed on disk"),
      concat(concat("Another program changed ", p), " after Studio read it. Saving your edits now would replace that change."),
      {"Keep both", "Overwrite", "Reload"});
  if (answer) answer_save_conflict(p, kAnswers[*answer]);
}

// [SECTION] Drawing

void prompt_dialogs() {
  const DialogKind kind = dialog_kind();
  if (kind == DialogKind::None) return;
  std::optional<DialogWords> words = dialog_words(kind);
  if (!words) return;
  const int64_t answer = prompt_dialog(words->title, words->message);
  if (answer == kPromptOpen) return;
  if (answer == kPromptOk) dialog_ok(kind, state_get(kPromptDialogText));
  show_dialog(answer == kPromptOk && kind == DialogKind::Space ? DialogKind::SpaceInvite : DialogKind::None);
}

}  // namespace zv
