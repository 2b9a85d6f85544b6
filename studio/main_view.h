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

// The prompt dialog shown (state "dialog", its texts in studio/main_views.cpp; studio/main_dialogs.cpp
// has the kinds' words and what OK does).
enum class DialogKind : uint8_t {
  None,
  Project,      // a new project
  File,         // a new file in the selected folder
  Folder,       // a new folder there
  Page,         // a new page there
  Rename,       // the selection's new name
  Trash,        // deleting the selection
  Space,        // a new shared space's name, then SpaceInvite
  SpaceInvite,  // whom the new space is shared with
  Invite,       // someone to add to the open project's space
  Share,        // sharing the open project
  Restore,      // making a kept version the project's files
  Count
};

// Shows that view (one of kViews).
void show_view(std::string_view view);
// True while that view is shown; the editor is also shown while no view was chosen yet.
bool view_is(std::string_view view);
// The prompt dialog shown; None when none is (or "dialog" names no kind).
DialogKind dialog_kind();
// Shows the prompt dialog of that kind with its field holding `field`; None closes it.
void show_dialog(DialogKind kind, std::string_view field = {});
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
