// studio/main_view.h — what other modules choose of the main screen: the central view and the
// prompt dialog. Below studio/main.h so a page can switch views without the main screen's header;
// the main screen draws the view from its table (central_view, studio/main_views.cpp). A new page
// adds its value here and its entry to that table.
#pragma once

#include <span>
#include <string_view>

namespace zv {

// State keys of the main screen that other modules set through the functions below (the prompt
// dialog's field is the window layer's kPromptDialogText).
inline constexpr std::string_view kView = "view";          // the central view, one of kViews; "" the editor
inline constexpr std::string_view kDialogKind = "dialog";  // the prompt dialog shown, one of the kinds below; "" none
inline constexpr std::string_view kScreen = "screen";      // kMainScreen or kSigninScreen
inline constexpr std::string_view kBooted = "boot";        // kBootDone once the main screen started
inline constexpr std::string_view kBootDone = "done";
inline constexpr std::string_view kMainScreen = "main";
inline constexpr std::string_view kSigninScreen = "signin";

// The central view's values.
inline constexpr std::string_view kEditorView = "editor";      // the tabs, the current file and Output
inline constexpr std::string_view kSettingsView = "settings";  // the Settings page
inline constexpr std::string_view kPublishView = "publish";    // the Versions page
inline constexpr std::string_view kCoopView = "coop";          // the Co-Op page
inline constexpr std::string_view kViews[] = {kEditorView, kSettingsView, kPublishView, kCoopView};

// The prompt dialog's kinds (studio/main_dialogs.cpp has their words and what OK does).
inline constexpr std::string_view kProjectDialog = "project";  // a new project
inline constexpr std::string_view kFileDialog = "file";        // a new file in the selected folder
inline constexpr std::string_view kFolderDialog = "folder";    // a new folder there
inline constexpr std::string_view kPageDialog = "page";        // a new page there
inline constexpr std::string_view kRenameDialog = "rename";    // the selection's new name
inline constexpr std::string_view kTrashDialog = "trash";      // deleting the selection
inline constexpr std::string_view kSpaceDialog = "space";      // a new shared space's name, then kSpaceInviteDialog
inline constexpr std::string_view kSpaceInviteDialog = "space2";  // whom the new space is shared with
inline constexpr std::string_view kInviteDialog = "invite";    // someone to add to the open project's space
inline constexpr std::string_view kShareDialog = "share";      // sharing the open project
inline constexpr std::string_view kRestoreDialog = "restore";  // making a kept version the project's files

// Shows that view (one of kViews).
void show_view(std::string_view view);
// True while that view is shown; the editor is also shown while no view was chosen yet.
bool view_is(std::string_view view);
// Shows the prompt dialog of that kind with its field holding `field`.
void show_dialog(std::string_view kind, std::string_view field = {});
// Shows that screen; after a sign-in the main screen starts afresh (boot_studio on its next frame).
void show_screen(std::string_view screen);
void start_main_screen_again();

// [SECTION] The view table (studio/main_views.cpp)

// One central view: its value and what draws it.
struct CentralView {
  std::string_view value;
  void (*draw)();
};
// Every view the central area draws, one entry per value of kViews.
std::span<const CentralView> central_views();
// The entry for a value of "view" ("" is the editor); nothing for an unknown value.
const CentralView* central_view_for(std::string_view value);
// The text the central area shows for a value that names no view.
inline constexpr std::string_view kUnknownViewText = "No such view: ";

}  // namespace zv
