// studio/projects.cpp — the studio folder and its root-relative paths, and the project library's
// set-up: moving the older projects folder in, the first project and new projects.
// Uses the runtime's files, text and state built-ins and the window's toasts.

#include "studio/projects.h"

#include <string>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/main_view.h"
#include "studio/publish.h"
#include "window/editor/code_editor.h"
#include "window/toasts.h"

namespace zv {

// [SECTION] Studio folder and paths

StrValue studio_root() { return concat(home_dir(), "/Desktop/Zovra Studio"); }

StrValue old_projects_folder() { return concat(home_dir(), "/Zovra Projects"); }

StrValue studio_path(std::string_view rel) {
  std::string path = studio_root().str();
  path += '/';
  path += rel;
  return StrValue(std::move(path));
}

StrValue base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return StrValue(path);
  return StrValue(path.substr(slash + 1));
}

StrValue parent_folder(std::string_view path) {
  size_t last = path.rfind('/');
  if (last == std::string_view::npos) return StrValue();
  // Joining the parts before the last one gives back the text before the last "/", except that
  // leading empty parts vanish while nothing has been built yet: "/x/y" gives "x", "//a/b" "a".
  std::string_view kept = path.substr(0, last);
  size_t start = kept.find_first_not_of('/');
  if (start == std::string_view::npos) return StrValue();
  return StrValue(kept.substr(start));
}

StrValue split_path(std::string_view path) {
  return StrValue(path.substr(0, path.find('/')));
}

StrValue buffer_key(std::string_view path) { return concat(kBufferPrefix, path); }
StrValue saved_key(std::string_view path) { return concat(kSavedPrefix, path); }
StrValue loaded_key(std::string_view path) { return concat(kLoadedPrefix, path); }

bool folder_open(std::string_view rel) { return state_is(concat(kFolderOpenPrefix, rel), "1"); }
void set_folder_open(std::string_view rel, bool open) { state_set(concat(kFolderOpenPrefix, rel), open ? "1" : ""); }

void take_in_text(std::string_view p, std::string_view text) {
  if (!state_is(loaded_key(p), "1") || is_dirty(p) || state_is(saved_key(p), text)) return;
  state_set(buffer_key(p), text);
  state_copy(saved_key(p), buffer_key(p));
}

void change_tab_text(std::string_view p, std::string_view text) { replace_editor_text(buffer_key(p).view(), text); }

void mark_tab_clean(std::string_view p) { state_copy(saved_key(p), buffer_key(p)); }

StrValue shown_project() {
  const StrValue file = state_get(kCurrentFile);
  return !file.empty() && view_is(kEditorView) ? split_path(file) : state_get(kCurrentProject);
}

bool visible_name(std::string_view name) { return !name.empty() && name.front() != '.'; }

bool has_control_character(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) return true;
    const unsigned char next = i + 1 < path.size() ? static_cast<unsigned char>(path[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;  // C1, U+0080 to U+009F
  }
  return false;
}

// [SECTION] Project library

namespace {

// Moves one entry of the older folder into the root. A rename cannot cross file systems, so
// when it fails the entry is copied to a hidden name in the root, renamed into place there and
// only then removed from the older folder: an interrupted copy never shows up as a project, and
// the next start cleans it up and tries again.
void migrate_entry(const std::string& from, const std::string& to, const std::string& staging) {
  if (try_move_path(from, to).ok) return;
  if (exists(staging)) delete_path(staging);
  copy_path(from, staging);
  move_path(staging, to);
  delete_path(from);
}

// The older folder becomes the root. Across file systems its content is copied into a hidden
// folder beside the root, which is renamed into place; the older folder is left empty, since a
// direct entry of the home folder may not be deleted.
void migrate_whole_folder(const std::string& old, const std::string& root) {
  if (try_move_path(old, root).ok) return;
  std::string staging = home_dir().str() + "/Desktop/.Zovra Studio.zovr-migrate";
  if (exists(staging)) delete_path(staging);
  copy_path(old, staging);
  move_path(staging, root);
  for (const StrValue& name : list_dir(old)) delete_path(old + "/" + name.str());
}

bool has_visible_project(std::string_view root) {
  for (const StrValue& name : list_dir(root)) {
    if (visible_name(name) && is_dir(std::string(root) + "/" + name.str())) return true;
  }
  return false;
}

}  // namespace

void prepare_library() {
  finish_interrupted_restore();  // before anything looks at the projects
  finish_interrupted_publishes();
  std::string old = old_projects_folder().str();
  std::string root = studio_root().str();
  if (is_dir(old)) {
    if (!exists(root)) {
      make_dir(home_dir().str() + "/Desktop");
      migrate_whole_folder(old, root);
    } else {
      for (const StrValue& name : list_dir(old)) {
        std::string from = old + "/" + name.str();
        std::string to = root + "/" + name.str();
        if (!visible_name(name) || !is_dir(from) || exists(to)) continue;
        migrate_entry(from, to, root + "/.zovr-migrate-" + name.str());
      }
    }
  }
  if (!exists(root)) make_dir(root);
  if (!has_visible_project(root)) new_project("hello");
}

void new_project(std::string_view name) {
  StrValue n = clean_name(name);
  if (!visible_name(n)) return;
  std::string folder = studio_path(n).str();
  if (exists(folder)) return;
  // The name is typed by the user: a folder that can't be made (a name too long, a full disk)
  // is a notice, not the end of the Studio.
  if (FileResult made = try_make_dir(folder); !made.ok) {
    toast("Couldn't create the project: " + made.error);
    return;
  }
  std::string main_path = n.str() + "/main.zv";
  if (FileResult written = try_write_file(studio_path(main_path), kFirstProgram); !written.ok) {
    toast("Couldn't create the project: " + written.error);
    return;
  }
  set_folder_open(n, true);
  open_tab(main_path);
  toast("Project " + n.str() + " created");
}

// [SECTION] Restoring a version

namespace {

// The journal holds the phase, a line feed and the project's name.
constexpr std::string_view kCopying = "copying";    // the version goes into new/; project untouched
constexpr std::string_view kMoving = "moving";      // kept entries go from the project into new/
constexpr std::string_view kSwapping = "swapping";  // project -> old/, new/ -> project

std::string restore_stage() { return studio_root().str() + "/.zovr/restore"; }

FileResult write_journal(std::string_view phase, std::string_view proj) {
  return try_write_file(restore_stage() + "/journal", std::string(phase) + "\n" + std::string(proj));
}

// Kept entries that reached new/ go back into the project; then the stage goes.
void roll_back_restore(const std::string& project) {
  const std::string incoming = restore_stage() + "/new";
  for (const std::string& name : list_dir_bytes(incoming)) {
    if (!kept_by_restore(name)) continue;
    const std::string home = project + "/" + name;
    if (file_facts(home).kind == FileKind::missing) (void)try_move_path(incoming + "/" + name, home);
  }
  (void)try_delete_path(restore_stage());
}

void end_restore() { (void)try_delete_path(restore_stage()); }

}  // namespace

bool kept_by_restore(std::string_view name) {
  return name.empty() || name.front() == '.' || name == "CLAUDE.md" || name == "Desktop app";
}

void finish_interrupted_restore() {
  const std::string stage = restore_stage();
  if (file_facts(stage).kind == FileKind::missing) return;
  const ReadResult journal = try_read_file(stage + "/journal", {.follow_links = false, .max_bytes = 4096});
  const std::string_view text = journal.text.view();
  const size_t line = text.find('\n');
  const std::string_view phase = text.substr(0, line);
  const std::string proj(line == std::string_view::npos ? std::string_view() : text.substr(line + 1));
  if (!visible_name(proj) || proj.find('/') != std::string::npos || phase == kCopying) {
    end_restore();  // nothing of the project was touched yet
    return;
  }
  const std::string project = studio_path(proj).str();
  const bool project_there = file_facts(project).kind != FileKind::missing;
  const bool old_there = file_facts(stage + "/old").kind != FileKind::missing;
  const bool new_there = file_facts(stage + "/new").kind != FileKind::missing;
  if (phase == kSwapping && old_there && !project_there && new_there) {
    // Stopped between the two renames: the restored tree is whole, so finish.
    if (try_move_path(stage + "/new", project).ok) end_restore();
    return;
  }
  if (phase == kSwapping && old_there && project_there) {
    end_restore();  // both renames were done
    return;
  }
  if (project_there) roll_back_restore(project);
}

FileResult restore_project_files(std::string_view proj_text, std::string_view version_folder) {
  finish_interrupted_restore();
  const std::string proj(proj_text);
  const std::string project = studio_path(proj).str();
  const std::string stage = restore_stage();
  const std::string incoming = stage + "/new";
  const std::string outgoing = stage + "/old";
  auto failed = [&](const std::string& why) {
    roll_back_restore(project);
    return FileResult{false, why};
  };
  auto abandoned = [&](const std::string& why) {
    end_restore();  // the project was not touched yet
    return FileResult{false, why};
  };
  if (FileResult made = try_make_dir(stage); !made.ok) return made;
  if (FileResult written = write_journal(kCopying, proj); !written.ok) return abandoned(written.error);
  if (FileResult copied = try_copy_path(version_folder, incoming); !copied.ok) return abandoned(copied.error);
  if (FileResult made = try_make_dir(incoming); !made.ok) return abandoned(made.error);  // an empty version
  // The kept entries are the project's own: whatever the version holds under those names goes,
  // so that from here on every kept name in new/ came from the project.
  for (const std::string& name : list_dir_bytes(incoming)) {
    if (!kept_by_restore(name)) continue;
    if (FileResult gone = try_delete_path(incoming + "/" + name); !gone.ok) return abandoned(gone.error);
  }
  std::vector<std::string> kept;
  for (const std::string& name : list_dir_bytes(project)) {
    if (kept_by_restore(name)) kept.push_back(name);
  }
  if (FileResult written = write_journal(kMoving, proj); !written.ok) return failed(written.error);
  for (const std::string& name : kept) {
    if (FileResult moved = try_move_path(project + "/" + name, incoming + "/" + name); !moved.ok) return failed(moved.error);
  }
  if (FileResult written = write_journal(kSwapping, proj); !written.ok) return failed(written.error);
  if (FileResult moved = try_move_path(project, outgoing); !moved.ok) return failed(moved.error);
  if (FileResult moved = try_move_path(incoming, project); !moved.ok) {
    (void)try_move_path(outgoing, project);
    return failed(moved.error);
  }
  end_restore();
  return {};
}

// [SECTION] Where new items go

StrValue target_folder() {
  const StrValue sel = state_get(kSelectedPath);
  if (sel.empty()) return state_get(kCurrentProject);
  if (is_dir(studio_path(sel))) return sel;
  return parent_folder(sel);
}

void create_file_or_page(std::string_view name) {
  StrValue n = clean_name(name);
  // Hidden names would land beside ".zovr" and never show in the tree.
  if (!visible_name(n)) return;
  if (n.view().find('.') == std::string_view::npos) n = concat(n, ".zv");
  const StrValue target = target_folder();
  // Files lying directly in the studio folder are never listed, so nothing is made there.
  if (target.empty()) return;
  const StrValue path = concat(concat(target, "/"), n);
  if (has_control_character(path)) {
    toast("Can't create " + n.str() + " there — the folder's name holds a control character, such as a line break");
    return;
  }
  if (!exists(studio_path(path))) {
    std::string text;
    if (n.view().size() >= 4 && n.view().substr(n.size() - 4) == ".zvp") {
      text = "# " + replace(n, ".zvp", "").str() +
             "\n> A new page. Tick tasks, edit it, or ask the AI to design it.\n\n- [ ] First thing\n";
    } else {
      text = "# " + n.str() + "\n";
    }
    // The name is the user's, so a write it makes fail (too long, say) is a notice, not a stop.
    FileResult written = try_write_file(studio_path(path), text);
    if (!written.ok) {
      toast(written.error);
      return;
    }
  }
  set_folder_open(target, true);
  open_tab(path);
}

}  // namespace zv
