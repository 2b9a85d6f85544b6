// studio/projects.h — the studio folder on the Desktop and its root-relative paths, the project
// library's set-up at start-up, and the editor tabs with their file buffers in the state store.
#pragma once

#include <string_view>

#include "runtime/files.h"
#include "runtime/text.h"

namespace zv {

// State keys of the current place in the library, read and set across the Studio.
inline constexpr std::string_view kCurrentProject = "proj";    // shared: project folder name; "" none
inline constexpr std::string_view kCurrentFile = "file";       // shared: root-relative path of the current tab
inline constexpr std::string_view kSelectedPath = "selected";  // shared: root-relative explorer selection

// State keys of the editor tabs and the explorer's tree, kept by this module.
inline constexpr std::string_view kOpenTabs = "tabs";  // the open tabs' paths, one a line, in order
// Key families, followed by a root-relative path.
inline constexpr std::string_view kBufferPrefix = "buf:";              // the tab's text as edited
inline constexpr std::string_view kSavedPrefix = "saved:";             // the text last read or written
inline constexpr std::string_view kLoadedPrefix = "loaded:";           // "1" once the file was read
inline constexpr std::string_view kSaveFailedPrefix = "save.failed:";  // "1" after a failed write
inline constexpr std::string_view kFolderOpenPrefix = "open:";         // "1" while the explorer shows it open
// Followed by a project folder's name.
inline constexpr std::string_view kSavesHeldPrefix = "saves.held:";    // "1" while a pull writes its files

// The keys of a tab's families.
StrValue buffer_key(std::string_view path);
StrValue saved_key(std::string_view path);
StrValue loaded_key(std::string_view path);
// Whether the explorer shows the folder open, and showing it so.
bool folder_open(std::string_view rel);
void set_folder_open(std::string_view rel, bool open);

// The first program of every new project ("main.zv"), 280 bytes.
inline constexpr std::string_view kFirstProgram =
    "# Your first Zovra program. Press Preview (Cmd+R).\n"
    "fn main():\n"
    "    var hits = 0\n"
    "    par for i in 0..10000000:\n"
    "        let x = rand(2 * i)\n"
    "        let y = rand(2 * i + 1)\n"
    "        if x * x + y * y < 1.0:\n"
    "            hits += 1\n"
    "    print(\"pi is about\", 4.0 * float(hits) / 10000000.0)\n";

// [SECTION] Studio folder and paths
// A root-relative path names a file below the studio folder: the project folder's name first,
// "/" between the parts (hello/notes/ideas.zvp).

// home + "/Desktop/Zovra Studio".
StrValue studio_root();
// The older projects folder, home + "/Zovra Projects"; only read, to move its projects over.
StrValue old_projects_folder();
// root + "/" + rel; rel is not normalised, so an empty rel gives the root followed by "/".
StrValue studio_path(std::string_view rel);
// The part after the last "/"; the whole path without one; empty for "" and for "x/".
StrValue base_name(std::string_view path);
// Every part but the last, joined by "/" (a part is added without "/" while nothing is built yet).
StrValue parent_folder(std::string_view path);
// The part before the first "/" (a path's project); the whole path without one; empty for ""
// and for a path that begins with "/".
StrValue split_path(std::string_view path);
// True for a name the Studio may create as a project, file or folder: not empty and not
// beginning with "." (such names are hidden and would land on ".zovr" or ".claude").
bool visible_name(std::string_view name);
// True when the path holds a C0 or C1 control character or DEL, which no tab or list line can
// hold (clean_name drops them from typed names; names made by other programs may have them).
bool has_control_character(std::string_view path);

// The project of the file the editor shows; "proj" while no file is shown (another view, no tab).
StrValue shown_project();

// [SECTION] Project library

// Makes sure the studio folder exists and holds a project: moves the older projects folder
// over, creates the root, and makes "hello" when no project is there.
void prepare_library();
// A new project of the cleaned name with main.zv, opened in a tab. An empty, hidden or used name
// does nothing.
void new_project(std::string_view name);

// [SECTION] Restoring a version
// A restore is one switch: the restored project is built beside it in "<root>/.zovr/restore"
// (the version's files plus the entries a restore keeps), then the two folders trade places by
// rename. A journal there tells the next start how far an interrupted restore got.

// The entries of a project that a restore leaves alone: hidden ones (".zovr" with the versions),
// "CLAUDE.md" and "Desktop app".
bool kept_by_restore(std::string_view name);
// Makes the files of the project proj exactly those of the folder version_folder (absolute).
// On failure the project keeps its files and the message says why.
FileResult restore_project_files(std::string_view proj, std::string_view version_folder);
// Finishes or rolls back a restore that was interrupted; nothing when none was.
void finish_interrupted_restore();

// [SECTION] New items

// The root-relative folder a new file, folder or page goes into: the selected folder, the folder
// of the selected file, or the current project when nothing is selected.
StrValue target_folder();
// Creates the file (".zv" added when the name has no ".") or page in target_folder unless it
// exists, marks the folder expanded and opens it. Empty and hidden names do nothing.
void create_file_or_page(std::string_view name);

// [SECTION] Editor tabs and file buffers
// A tab is a root-relative path p with "buf:" + p (the editor's text), "saved:" + p (the text
// last read from or written to disk) and "loaded:" + p ("1" once read). "tabs" lists the open
// paths, each followed by "\n", newest last; "file" is the current one.

// Opens p in a tab and makes it current; reads the file only the first time. A file that exists
// but is not readable UTF-8 text is refused with a toast, so its buffer can never be saved over it.
void open_tab(std::string_view p);
// The non-empty lines of "tabs", in opening order.
ListValue open_tabs();
// Starts writing the buffer of a loaded tab (also when clean) on a thread of its own; while an
// earlier write of p runs, the buffer as it is when that one ends is written next. The tab is
// clean only once the write of its exact text has ended; a failed write shows a toast once and
// leaves the tab dirty.
void save_tab(std::string_view p);
void save_all_tabs();
// Automatic saving, once a frame: saves the dirty tabs whose files may be written again now, and
// asks for a frame when the next one may. A file is written again only after a pause as long as
// its last write took (from a tenth to a quarter of a second), so typing doesn't write it once a key.
void autosave_tabs();
// Takes in the writes that have ended (once a frame, also with automatic saving off).
void finish_saves();
// While a pull writes a project's files, no save of its tabs starts (they stay dirty) and no
// reload looks at them: a write of the tab's text racing the pull's would put one of the two
// texts over the other unseen, and the pull takes in what it wrote itself.
void hold_tab_saves(std::string_view proj, bool held);
// Blocks until no write of the project's tabs runs (every tab for ""), with the saves asked for
// meanwhile: for callers that read or move the files next.
void wait_for_saves(std::string_view proj);
// Saves p when dirty and waits for its writes, then drops it from the tabs; the last tab left
// becomes current when p was, and its project the current one. A dirty tab whose save failed
// stays open.
void close_tab(std::string_view p);
bool is_dirty(std::string_view p);
// Gives a clean tab a text that came from outside (a pull, another program's write) as the file
// now holds it: the tab stays clean. A tab not read yet or with unsaved edits keeps its text, and
// one whose saved text is that text is left alone. Called by reload_changed_tabs and the sync.
void take_in_text(std::string_view p, std::string_view text);
// A change the Studio makes to an open tab's text (a ticked task, the assistant's code put in):
// the tab's editor takes it as one undo step, also when it was never drawn. The tab is dirty
// until saved. Called by the page canvas (toggle_task) and the AI panel (Use in editor).
void change_tab_text(std::string_view p, std::string_view text);
// The tab counts as saved as it is: its edits are never written back.
void mark_tab_clean(std::string_view p);
// Takes in what other programs wrote to the files of clean, loaded tabs; never a tab whose own
// write still runs.
void reload_changed_tabs();
// Cmd+S and Save & refresh: every dirty tab written (waiting for the writes), then the changes
// made on disk taken in. True only when every open tab now equals its file: false after a failed
// write (which said so) or when a tab's file was changed by another program meanwhile.
bool save_and_refresh();
// With automatic saving off, a tab whose file another program changed since the tab read or
// wrote it is not written: it waits for the user's answer. The first such tab, or "".
StrValue save_conflict();
// Whether p's save waits for that answer.
bool save_waits_for_answer(std::string_view p);
enum class ConflictAnswer { Overwrite, Reload, KeepBoth };
// Overwrite: the tab is written over the change. Reload: the tab takes the file's text. KeepBoth:
// the tab's text goes into a new file beside it ("main copy.zv"), opened in a tab, and the tab
// takes the file's text.
void answer_save_conflict(std::string_view p, ConflictAnswer answer);

}  // namespace zv
