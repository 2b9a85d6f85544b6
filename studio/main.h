// studio/main.h — the Studio's frame function, start-up and main screen.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/text.h"
#include "studio/main_output.h"
#include "studio/main_view.h"
#include "window/layout.h"

namespace zv {

// State keys of the main screen (the ones other modules set are in studio/main_view.h and
// studio/main_output.h).
inline constexpr std::string_view kPopup = "popup";                 // the advances popup's text; "" none
inline constexpr std::string_view kPageMode = "page.mode";          // a page's "View" or "Edit"
inline constexpr std::string_view kFilesNext = "files.next";        // unix_time of the next look at the files
inline constexpr std::string_view kQuitAsked = "quit.ask";          // "1" while the quit dialog is up
inline constexpr std::string_view kQuitAfterPublish = "quit.pub";   // not "" while a close waits for a publish
inline constexpr std::string_view kSpaceNameTyped = "space.name";   // the new space's name, between its dialogs
inline constexpr std::string_view kUpdateOffer = "update";          // a newer Studio the service offers
inline constexpr std::string_view kUpdateDigest = "update.sha256";  // its installer's SHA-256
inline constexpr std::string_view kVersionSeen = "ver.seen";        // "yes" once the version reply was read
inline constexpr std::string_view kAdvancesNext = "adv.next";       // unix_time of the next one
inline constexpr std::string_view kAdvancesTotal = "adv.total";     // the advances the service counts
inline constexpr std::string_view kSpaceListNext = "spl.next";      // unix_time of the next one
inline constexpr std::string_view kSpaceListNew = "spl.new";        // listed spaces not yet made, one a line

// Called by the window host once per redraw.
void frame(Area& root);
void boot_studio();
void studio_frame();
// What the main screen does before it draws its panels: its timers, then the shortcuts (inside a
// frame).
void studio_steps();
// Saving and reloading, the periodic steps and the service replies: no toolkit call, so the
// window host also runs them between frames (studio_tick).
void studio_timers();
// The timers of a booted main screen; nothing on the sign-in screen. The host's tick, once a second.
void studio_tick();
// The main screen's panels around the central view, as studio_frame draws them between its steps
// and the dialogs.
void main_panels();
// Whether ZOVR_STUDIO_DEMO_FILE may be opened: a root-relative path, not absolute and without a
// ".." part, so the variable can't reach outside the studio folder.
bool demo_file_allowed(std::string_view path);

// The frame of the main screen's panels and of the explorer's footer, light / dark.
inline constexpr ThemeColor kMainPanelStroke = kContainerBorder;
inline constexpr ThemeColor kMainPanelFill = kWindowFill;

// The main screen's panels and dialogs.
void top_bar();
void status_bar();
void central_view();
void explorer_panel();
// The explorer's parts.
void explorer_projects();
// Whether a folder the last frame's tree listed changed on disk since (or changed so recently that
// a change could still hide): the tree needs a frame.
bool explorer_changed_on_disk();
void explorer_tree(std::string_view rel, int64_t depth);
void explorer_row_menu(std::string_view path, std::string_view kind);
void explorer_footer();
void prompt_dialogs();
// The window host asks this when the user closes the window: true closes it. With unsaved tabs and
// automatic saving off it opens the quit dialog instead, which quit_dialog draws: "Save and quit"
// (every tab saved and its write finished first), "Quit without saving" or "Cancel".
bool close_request_allowed();
void quit_dialog();
// While a publish or the desktop app's build after it is under way a close waits for it (a
// version half made would be lost without a word, the app left old): this says so in a window,
// with "Cancel" to stay, and closes once it ended. The quit dialog's answers wait the same way.
void quit_after_publish();
// Asks what to do with a tab whose file another program changed before a manual save
// (save_conflict): "Overwrite", "Reload" or "Keep both".
void save_conflict_dialog();
// The AI panel's chat: a scroll area named "chat", kept scrolled to the bottom, holding the
// assistant's chat column.
void chat_area();

// The shell's service replies, polled once a frame.
void poll_advances();
void poll_version();
void poll_space_list();

// [SECTION] Pieces of the main screen that tests reach without drawing

// The version of this Studio.
inline constexpr std::string_view kStudioVersion = "0.4.10";

// True when the text is a version (digits separated by single dots) newer than this Studio.
bool newer_studio_version(std::string_view offered);
// True for 64 lower- or upper-case hex digits.
bool looks_like_sha256(std::string_view text);
// The shell job "update": downloads the installer, checks its SHA-256 digest against "update.sha256"
// and only then runs it with the version as its one argument. Does nothing while the job is
// pending or when "update" and "update.sha256" don't hold a newer version and a digest.
void start_update();
// The fixed script of the update job and the one that checks and runs a downloaded installer;
// both take their values as positional arguments only.
extern const std::string_view kUpdateScript;
extern const std::string_view kVerifyAndRunScript;

// A folder name for a space listed by the service: leading dots and control characters dropped,
// at most 80 bytes (cut on a character boundary), "Shared space" when nothing is left.
StrValue space_folder_name(std::string_view listed_name);
// The first name of name, name + " (shared)", name + " (shared 2)", ... that nothing in the studio
// folder is called yet.
StrValue free_space_folder(std::string_view name);

// The title and message of a prompt dialog kind; nothing for a kind that isn't a dialog.
struct DialogWords {
  StrValue title;
  StrValue message;
};
std::optional<DialogWords> dialog_words(DialogKind kind);
// What OK does for a dialog kind with the text of its field.
void dialog_ok(DialogKind kind, std::string_view text);
// The page dialog's name: every ".zvp" removed, one appended.
StrValue page_file_name(std::string_view typed);

}  // namespace zv
