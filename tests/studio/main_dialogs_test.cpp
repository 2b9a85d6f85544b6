// tests/studio/main_dialogs_test.cpp — what OK does in each prompt dialog, the dialogs' words,
// and where the explorer puts new items; on a temporary studio folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "tests/support/studio_fixture.h"
#include "window/icons.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Tests start from one project p with main.zv at its top and a.zv one folder down, so the
// project's own folder can be told apart from a folder inside it.
class Dialogs : public test::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    put("p/main.zv", "fn main():\n");
    put("p/notes/a.zv", "# a\n");
  }
};

// With nothing selected the answer is the current project. A selected folder answers with itself
// and a selected file with the folder that holds it. For the path that is not on disk, p is both
// its parent and the current project, so the last check does not tell which of the two was used.
TEST_F(Dialogs, TargetFolderFollowsTheSelection) {
  state_set("proj", "p");
  EXPECT_EQ(target_folder(), "p");
  state_set("selected", "p/notes/a.zv");
  EXPECT_EQ(target_folder(), "p/notes");
  state_set("selected", "p/notes");
  EXPECT_EQ(target_folder(), "p/notes");
  state_set("selected", "p/gone.zv");
  EXPECT_EQ(target_folder(), "p");
}

// A typed name without an ending gets .zv, so util becomes util.zv, while notes.md keeps its own
// ending. A new file starts with its full name as a heading, but a page's heading leaves the
// ending out: plan.zvp starts with "# plan".
TEST_F(Dialogs, NewFilesAndPagesGoIntoTheTargetAndOpen) {
  state_set("selected", "p/notes");
  dialog_ok(DialogKind::File, "util");
  EXPECT_EQ(disk("p/notes/util.zv"), "# util.zv\n");
  EXPECT_EQ(state_get("file"), "p/notes/util.zv");
  EXPECT_EQ(state_get("open:p/notes"), "1");

  // The selection is set again before each dialog, so the target folder does not depend on what
  // the previous OK left selected.
  state_set("selected", "p/notes");
  dialog_ok(DialogKind::File, "notes.md");
  EXPECT_EQ(disk("p/notes/notes.md"), "# notes.md\n");

  state_set("selected", "p");
  dialog_ok(DialogKind::Page, "plan");
  EXPECT_EQ(disk("p/plan.zvp"), "# plan\n> A new page. Tick tasks, edit it, or ask the AI to design it.\n\n- [ ] First thing\n");

  // An existing file only opens.
  state_set("selected", "p");
  dialog_ok(DialogKind::File, "main.zv");
  // A newly made file would hold "# main.zv" here, so the fixture's text shows that the existing
  // one was not written over.
  EXPECT_EQ(disk("p/main.zv"), "fn main():\n");
  EXPECT_EQ(state_get("file"), "p/main.zv");
}

TEST_F(Dialogs, PageNamesEndInOneZvp) {
  // The ending is taken out wherever it stands and then added once at the end: a.zvp.b becomes a.b
  // and then a.b.zvp. Empty input gives the bare .zvp, so the dialog itself has to refuse an empty
  // page name, which the next test checks.
  const std::pair<const char*, const char*> cases[] = {
      {"notes", "notes.zvp"}, {"notes.zvp", "notes.zvp"}, {"a.zvp.b", "a.b.zvp"}, {"", ".zvp"}};
  for (const auto& [typed, name] : cases) EXPECT_EQ(page_file_name(typed), name) << typed;
}

TEST_F(Dialogs, EmptyAndHiddenNamesMakeNothing) {
  state_set("selected", "p");
  // The whole tree is compared, hidden entries included, so a stray .zovr folder or a renamed
  // notes folder would show up. The list is written in sorted order to match the sorted walk
  // below.
  const std::vector<std::string> before = {"p", "p/main.zv", "p/notes", "p/notes/a.zv"};
  for (DialogKind kind :
       {DialogKind::File, DialogKind::Page, DialogKind::Folder, DialogKind::Project, DialogKind::Rename}) {
    for (const char* name : {"", "   ", ".zovr", ".hidden.zv"}) {
      // Rename acts on the selection, so an existing folder is selected in each round; a rename
      // let through by mistake would then change the tree.
      state_set("selected", "p/notes");
      dialog_ok(kind, name);
    }
  }
  std::vector<std::string> after;
  for (auto& entry : fs::recursive_directory_iterator(root())) after.push_back(fs::relative(entry.path(), root()).string());
  // A directory walk gives entries in no fixed order, so they are sorted before the comparison.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

TEST_F(Dialogs, NamesTheDiskRefusesAreNoticesNotStops) {
  // Common file systems allow 255 bytes in one name, so 300 letters pass the checks on empty and
  // hidden names and fail only when the disk is asked.
  const std::string too_long(300, 'a');
  state_set("selected", "p");
  dialog_ok(DialogKind::File, too_long);
  dialog_ok(DialogKind::Folder, too_long);
  state_set("selected", "p/main.zv");
  dialog_ok(DialogKind::Rename, too_long);
  // One notice for each of the three refused dialogs. The empty tab list below shows that the file
  // which could not be made was not opened either.
  EXPECT_EQ(toasts().size(), 3u);
  EXPECT_EQ(disk("p/main.zv"), "fn main():\n");
  EXPECT_EQ(state_get("tabs"), "");
}

// The slash turns into a dash, so a/b makes the single folder a-b and not a folder b inside a. The
// parent p is expanded as well, since a selected folder inside a closed one would not be visible.
TEST_F(Dialogs, NewFolderIsCleanedExpandedAndSelected) {
  state_set("selected", "p");
  dialog_ok(DialogKind::Folder, "a/b");
  EXPECT_TRUE(fs::is_directory(root() / "p" / "a-b"));
  EXPECT_EQ(state_get("open:p"), "1");
  EXPECT_EQ(state_get("open:p/a-b"), "1");
  EXPECT_EQ(state_get("selected"), "p/a-b");
}

// A plain POSIX rename silently replaces a file that already has the new name, so a used name has
// to be noticed before the move. Comparing the whole toast list also shows that no "Renamed"
// notice follows.
TEST_F(Dialogs, RenameOntoAUsedNameOnlyTells) {
  state_set("selected", "p/notes/a.zv");
  put("p/notes/b.zv", "b");
  dialog_ok(DialogKind::Rename, "b.zv");
  EXPECT_EQ(disk("p/notes/a.zv"), "# a\n");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Something called b.zv is already there"});
}

TEST_F(Dialogs, RenamingAnEditedFileSavesMovesAndClosesItsTab) {
  open_tab("p/notes/a.zv");
  open_tab("p/main.zv");
  // Unsaved text lives in the store under buf: and the file's path, while the disk still has the
  // fixture's text. Finding "edited" in start.zv afterwards proves that the buffer was written out
  // as part of the rename.
  state_set("buf:p/main.zv", "edited\n");
  state_set("selected", "p/main.zv");
  dialog_ok(DialogKind::Rename, "start.zv");
  EXPECT_FALSE(fs::exists(root() / "p" / "main.zv"));
  EXPECT_EQ(disk("p/start.zv"), "edited\n");
  // Tabs are kept as one path to a line. Closing the active tab leaves the other one, which
  // becomes the current file, while the selection goes to the new name without a tab being opened
  // for it.
  EXPECT_EQ(state_get("tabs"), "p/notes/a.zv\n");
  EXPECT_EQ(state_get("file"), "p/notes/a.zv");
  EXPECT_EQ(state_get("selected"), "p/start.zv");
  EXPECT_EQ(toasts().back(), "Renamed to start.zv");
}

// Tab paths begin with the project's folder name, so after p becomes q an open p/main.zv would
// point at nothing. The tabs are closed, and both the selection and the current project move to
// the new name.
TEST_F(Dialogs, RenamingAProjectClosesItsTabsAndFollowsIt) {
  open_tab("p/main.zv");
  state_set("selected", "p");
  dialog_ok(DialogKind::Rename, "q");
  EXPECT_TRUE(fs::exists(root() / "q" / "main.zv"));
  EXPECT_EQ(state_get("tabs"), "");
  EXPECT_EQ(state_get("selected"), "q");
  EXPECT_EQ(state_get("proj"), "q");
}

TEST_F(Dialogs, DeletingDropsUnsavedEditsAndClosesTabs) {
  open_tab("p/notes/a.zv");
  state_set("buf:p/notes/a.zv", "unsaved");
  state_set("selected", "p/notes/a.zv");
  // Trash takes its target from the selection, so the text passed with OK is empty. The unsaved
  // buffer must not be written out on the way, because saving it after the delete would bring the
  // file back.
  dialog_ok(DialogKind::Trash, "");
  EXPECT_FALSE(fs::exists(root() / "p" / "notes" / "a.zv"));
  EXPECT_EQ(state_get("tabs"), "");
  // After a file is deleted the selection moves up to its folder, which still exists.
  EXPECT_EQ(state_get("selected"), "p/notes");
  EXPECT_EQ(toasts().back(), icon("trash").str() + "  Deleted a.zv");

  open_tab("p/main.zv");
  state_set("selected", "p");
  dialog_ok(DialogKind::Trash, "");
  EXPECT_FALSE(fs::exists(root() / "p"));
  // A deleted project has no folder above it to fall back on inside the studio, so the current
  // project, file and tabs are all emptied and nothing keeps naming a path that is gone.
  EXPECT_EQ(state_get("proj"), "");
  EXPECT_EQ(state_get("file"), "");
  EXPECT_EQ(state_get("tabs"), "");
}

// The words are built from the store at the moment of the call, so the same kind reads differently
// for a project and for a file: the first loses its published versions, while the second can be
// brought back from them.
TEST_F(Dialogs, WordsByKind) {
  state_set("selected", "p");
  state_set("proj", "p");
  state_set("restore.v", "2");
  // Deleting a project takes its published versions with it, and the dialog says so.
  EXPECT_NE(dialog_words(DialogKind::Trash)->message.view().find("every version you published"),
            std::string_view::npos);
  state_set("selected", "p/main.zv");
  EXPECT_EQ(dialog_words(DialogKind::Trash)->title, "Delete main.zv?");
  EXPECT_NE(dialog_words(DialogKind::Trash)->message.view().find("brought back from Versions"), std::string_view::npos);
  EXPECT_EQ(dialog_words(DialogKind::File)->message, "File name (in p). Zovra files end in .zv:");
  // The store holds the bare number 2; the dialog puts the v in front.
  EXPECT_EQ(dialog_words(DialogKind::Restore)->title, "Restore v2?");
  EXPECT_EQ(dialog_words(DialogKind::Restore)->message,
            "The files in p become exactly v2. Changes you haven't published are replaced — publish first if you "
            "want to keep them. Press OK to restore.");
  EXPECT_EQ(dialog_words(DialogKind::Invite)->title, "Invite to p");
  EXPECT_EQ(dialog_words(DialogKind::Share)->title, "Share p for Co-Op");
  EXPECT_FALSE(dialog_words(DialogKind::None).has_value());
  // A kind the store holds that names no dialog reads as none.
  state_set("dialog", "other");
  EXPECT_EQ(dialog_kind(), DialogKind::None);
}

// The space's name is typed in one dialog and needed after that dialog is closed, so OK keeps it
// in the store.
TEST_F(Dialogs, SharedSpaceNameIsKeptForTheSecondStep) {
  dialog_ok(DialogKind::Space, "Team");
  EXPECT_EQ(state_get("space.name"), "Team");
}

// [SECTION] Restore

class Restore : public Dialogs {
 protected:
  // Version 2 differs from the project in each way a restore must handle: main.zv has other text,
  // old.zv is only in the version, and notes.zvp and the notes folder are only in the project. The
  // .zovr folder, CLAUDE.md and Desktop app are not in the version, yet must survive.
  void SetUp() override {
    Dialogs::SetUp();
    put("p/notes.zvp", "# notes\n");
    put("p/.zovr/live.json", "{\"version\":2,\"history\":[]}");
    put("p/CLAUDE.md", "ai");
    put("p/Desktop app/p", "binary");
    put("p/.zovr/versions/v2/main.zv", "fn main(): v2\n");
    put("p/.zovr/versions/v2/old.zv", "old\n");
    state_set("proj", "p");
  }
  std::vector<std::string> top_level() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(root() / "p")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Restore, ProjectBecomesTheVersionAndKeepsItsOwnEntries) {
  open_tab("p/notes.zvp");
  state_set("restore.v", "2");
  dialog_ok(DialogKind::Restore, "");
  // Three entries are the project's own and stay, two come from v2, and notes and notes.zvp are
  // gone because v2 lacks them.
  EXPECT_EQ(top_level(), (std::vector<std::string>{".zovr", "CLAUDE.md", "Desktop app", "main.zv", "old.zv"}));
  EXPECT_EQ(disk("p/main.zv"), "fn main(): v2\n");
  EXPECT_EQ(disk("p/CLAUDE.md"), "ai");
  EXPECT_EQ(disk("p/Desktop app/p"), "binary");
  // The version is copied and not moved, so it can be restored again later.
  EXPECT_EQ(disk("p/.zovr/versions/v2/old.zv"), "old\n");
  // The tab open before showed notes.zvp, which no longer exists, so main.zv takes its place.
  EXPECT_EQ(state_get("tabs"), "p/main.zv\n");
  EXPECT_EQ(state_get("view"), "editor");
  EXPECT_EQ(toasts().back(), icon("redo").str() + "  p now has the files of v2");
}

TEST_F(Restore, RefusedWithoutAVersionToCopySoNothingIsLost) {
  // Version 3 exists as an empty folder. Restoring it would empty the project of its files, so it
  // is refused just like 4, which is not there, and like text that is no number.
  fs::create_directories(root() / "p" / ".zovr" / "versions" / "v3");
  const std::vector<std::string> before = top_level();
  for (const char* v : {"3", "4", "x", ""}) {
    state_set("restore.v", v);
    dialog_ok(DialogKind::Restore, "");
    EXPECT_EQ(top_level(), before) << v;
  }
  // Here the version is a good one and only the project is missing.
  state_set("proj", "");
  state_set("restore.v", "2");
  dialog_ok(DialogKind::Restore, "");
  EXPECT_EQ(top_level(), before);
  EXPECT_TRUE(fs::exists(root() / "p" / "main.zv"));
  // Four refused versions and one missing project give a notice each.
  EXPECT_EQ(toasts().size(), 5u);
}

TEST_F(Restore, AVersionThatCannotBeCopiedLeavesTheProjectAlone) {
  // A FIFO can't be copied, so the copy fails after its first entries.
  fs::create_directories(root() / "p/.zovr/versions/v2/zz");
  ASSERT_EQ(::mkfifo((root() / "p/.zovr/versions/v2/zz/pipe").c_str(), 0600), 0);
  state_set("restore.v", "2");
  dialog_ok(DialogKind::Restore, "");
  EXPECT_EQ(disk("p/main.zv"), "fn main():\n");
  EXPECT_EQ(disk("p/notes.zvp"), "# notes\n");
  // Only the version has old.zv, so finding it here would mean the copy went straight into the
  // live project.
  EXPECT_FALSE(fs::exists(root() / "p" / "old.zv"));
  // The failed copy must clean up after itself, both inside the project and in the studio's own
  // .zovr folder.
  EXPECT_FALSE(fs::exists(root() / "p" / ".zovr" / "restore-incoming"));
  EXPECT_FALSE(fs::exists(root() / ".zovr" / "restore"));
}

TEST_F(Dialogs, DeletingANameWithABackslashIsAnOrdinaryDelete) {
  // On POSIX a backslash is an ordinary character, so this is one file name. Read as a separator
  // it would mean the parent of notes, which is p itself, and the delete would take the whole
  // project; main.zv is checked for that reason.
  put("p/notes\\..", "x");
  state_set("selected", "p/notes\\..");
  dialog_ok(DialogKind::Trash, "");
  EXPECT_FALSE(fs::exists(root() / "p" / "notes\\.."));
  EXPECT_TRUE(fs::exists(root() / "p" / "main.zv"));
  EXPECT_EQ(toasts().back(), icon("trash").str() + "  Deleted notes\\..");
}

// A restore stopped at each step: the next start leaves the project wholly old or wholly restored.
TEST_F(Restore, AnInterruptedRestoreIsFinishedOrRolledBack) {
  // The stage lies outside the project because the project folder itself is renamed during the
  // swap. It holds the tree being built in new, the former project in old, and the journal.
  const fs::path stage = root() / ".zovr" / "restore";
  // The journal has the phase on its first line and the project's folder name on its second, for
  // example "moving" and then "p".
  auto journal = [&](const std::string& phase) { test::write_bytes(stage / "journal", phase + "\np"); };
  const std::vector<std::string> old_names = top_level();

  // Copying: the project was not touched; the half copy goes.
  test::write_bytes(stage / "new/main.zv", "half");
  journal("copying");
  finish_interrupted_restore();
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_EQ(top_level(), old_names);

  // Moving: kept entries that went over come back.
  test::write_bytes(stage / "new/main.zv", "fn main(): v2\n");
  // The kept entry now exists only in the stage, so deleting the stage without first moving it
  // back would lose it.
  fs::rename(root() / "p/CLAUDE.md", stage / "new/CLAUDE.md");
  journal("moving");
  finish_interrupted_restore();
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_EQ(top_level(), old_names);
  EXPECT_EQ(disk("p/CLAUDE.md"), "ai");

  // Swapping, between the two renames: the restored tree is whole, so it goes in.
  test::write_bytes(stage / "new/main.zv", "fn main(): v2\n");
  // All kept entries have to be in the new tree before the swap, since the old tree is dropped as
  // a whole afterwards.
  for (const char* kept : {".zovr", "CLAUDE.md", "Desktop app"}) fs::rename(root() / "p" / kept, stage / "new" / kept);
  journal("swapping");
  // From here until the second rename there is no folder p at all, and only the journal tells
  // which project the stage belongs to.
  fs::rename(root() / "p", stage / "old");
  finish_interrupted_restore();
  EXPECT_FALSE(fs::exists(stage));
  // There is no old.zv because the tree staged by hand above has only main.zv next to the kept
  // entries.
  EXPECT_EQ(top_level(), (std::vector<std::string>{".zovr", "CLAUDE.md", "Desktop app", "main.zv"}));
  EXPECT_EQ(disk("p/main.zv"), "fn main(): v2\n");
  EXPECT_EQ(disk("p/.zovr/versions/v2/old.zv"), "old\n");
}

}  // namespace
}  // namespace zv
