// studio/main_explorer.cpp — the explorer panel: the tree of projects, folders and files read
// from disk every frame, its menus that open the prompt dialogs, and its footer.
// Uses the runtime's files and state, the window's widgets and toasts, and Co-Op's shared flag.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/fields.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

// [SECTION] Tree

namespace {

bool hidden_in_tree(std::string_view name) {
  return name.empty() || name.front() == '.' || name == "ZOVR_FOR_AI.md" || name == "CLAUDE.md";
}

// A folder's rows, kept while the folder's facts stay the same: listing and examining a large
// folder every frame would cost more than the rest of the frame together.
struct Listing {
  struct Row {
    StrValue name;
    bool folder = false;
    bool link = false;  // what it leads to can change without the folder changing
  };
  FileFacts facts;
  bool trusted = false;  // its times were old enough to tell a later change
  std::vector<Row> rows;
};

constexpr int64_t kRacyNs = 2'000'000'000;  // a folder changed this recently is listed again
constexpr size_t kListingsKept = 512;       // folders whose rows are kept

bool trusted_facts(const FileFacts& facts) {
  return std::max(facts.modified_ns, facts.changed_ns) < int64_t(unix_time() * 1e9) - kRacyNs;
}

// The folders the last frame listed, with their facts then: a tick between frames tells from
// them whether the tree on screen is still what the disk holds. Window thread only.
struct ShownFolder {
  std::string path;
  FileFacts facts;
  bool trusted = false;
};
std::vector<ShownFolder>& shown_folders() {
  static auto* shown = new std::vector<ShownFolder>;
  return *shown;
}

// Shared, so that a listing stays whole for the loop drawing it while deeper folders are listed.
std::shared_ptr<const Listing> folder_listing(std::string_view rel) {
  thread_local std::unordered_map<std::string, std::shared_ptr<const Listing>> listings;
  const StrValue folder = studio_path(rel);
  const FileFacts facts = file_facts(folder, true);
  shown_folders().push_back({folder.str(), facts, trusted_facts(facts)});
  if (auto found = listings.find(std::string(rel)); found != listings.end()) {
    if (found->second->trusted && found->second->facts == facts) return found->second;
  }
  if (listings.size() >= kListingsKept) listings.clear();
  auto listing = std::make_shared<Listing>();
  listing->facts = facts;
  listing->trusted = trusted_facts(facts);
  for (const StrValue& name : list_dir(folder)) {
    if (hidden_in_tree(name)) continue;
    const StrValue child = studio_path(concat(concat(rel, "/"), name));
    listing->rows.push_back({name, is_dir(child), file_facts(child).kind == FileKind::link});
  }
  listings[std::string(rel)] = listing;
  return listing;
}

void toggle_open(std::string_view path, bool expanded) {
  // Opening a folder clears what killed saves left in it; the tree never shows those names.
  if (!expanded) remove_stale_temporary_files(studio_path(path));
  set_folder_open(path, !expanded);
}

}  // namespace

void explorer_projects() {
  shown_folders().clear();  // the first folder of each frame's tree
  const FileFacts root = file_facts(studio_root(), true);
  shown_folders().push_back({studio_root().str(), root, trusted_facts(root)});
  for (const StrValue& name : list_dir(studio_root())) {
    if (!visible_name(name) || !is_dir(studio_path(name))) continue;
    const bool expanded = folder_open(name);
    const bool shared = project_is_shared(name);
    const int64_t click = tree_row(name, 0, shared ? "space" : "project", expanded, state_get(kSelectedPath) == name);
    if (click == kRowClicked || click == kRowDoubleClicked) toggle_open(name, expanded);
    if (click != kRowNone) {
      state_set(kSelectedPath, name);
      state_set(kCurrentProject, name);
    }
    explorer_row_menu(name, "project");
    if (expanded) explorer_tree(name, 1);
  }
}

bool explorer_changed_on_disk() {
  for (const ShownFolder& folder : shown_folders()) {
    // A folder changed within the racy span may change again unseen: it is listed again.
    if (!folder.trusted || file_facts(folder.path, true) != folder.facts) return true;
  }
  return false;
}

void explorer_tree(std::string_view rel, int64_t depth) {
  const std::shared_ptr<const Listing> listing = folder_listing(rel);
  for (const Listing::Row& row : listing->rows) {
    const StrValue& name = row.name;
    const bool shown = tree_row_shown();
    const bool folder = row.link ? is_dir(studio_path(concat(concat(rel, "/"), name))) : row.folder;
    if (!shown && !folder) continue;  // out of view: nothing to draw, nothing below it
    const StrValue child = concat(concat(rel, "/"), name);
    if (folder) {
      const bool expanded = folder_open(child);
      if (!shown) {
        if (expanded) explorer_tree(child, depth + 1);
        continue;
      }
      const int64_t click = tree_row(name, depth, "folder", expanded, state_get(kSelectedPath) == child);
      if (click == kRowClicked || click == kRowDoubleClicked) toggle_open(child, expanded);
      if (click != kRowNone) {
        state_set(kSelectedPath, child);
        state_set(kCurrentProject, split_path(child));
      }
      explorer_row_menu(child, "folder");
      if (expanded) explorer_tree(child, depth + 1);
    } else {
      const int64_t click = tree_row(name, depth, "file", false, state_get(kCurrentFile) == child);
      if (click == kRowClicked || click == kRowDoubleClicked) {
        open_tab(child);
      } else if (click == kRowSecondaryClicked) {
        state_set(kSelectedPath, child);
        state_set(kCurrentProject, split_path(child));
      }
      explorer_row_menu(child, "file");
    }
  }
}

void explorer_row_menu(std::string_view path, std::string_view kind) {
  ListValue entries;
  if (kind != "file") {
    entries.push_back(concat(icon("file-plus"), "  New file here"));
    entries.push_back(concat(icon("folder-plus"), "  New folder here"));
    entries.push_back(concat(icon("layout"), "  New page here"));
    entries.push_back(StrValue("-"));
  }
  entries.push_back(concat(icon("pencil"), "  Rename"));
  entries.push_back(concat(concat(icon("trash"), "  Delete "), kind));
  const StrValue chosen = row_context_menu(entries);
  if (chosen.empty()) return;
  state_set(kSelectedPath, path);
  state_set(kCurrentProject, split_path(path));
  const std::string_view c = chosen.view();
  if (c.find("New file") != std::string_view::npos) {
    show_dialog(DialogKind::File);
  } else if (c.find("New folder") != std::string_view::npos) {
    show_dialog(DialogKind::Folder);
  } else if (c.find("New page") != std::string_view::npos) {
    show_dialog(DialogKind::Page);
  } else if (c.find("Rename") != std::string_view::npos) {
    show_dialog(DialogKind::Rename, base_name(path));
  } else {
    show_dialog(DialogKind::Trash);
  }
}

// [SECTION] Panel and footer

void explorer_footer() {
  const StrValue sel = state_get(kSelectedPath);
  row_start();
  secondary_label(concat("  ", sel.empty() ? StrValue("Nothing selected") : base_name(sel)));
  bar_start();
  const StrValue tip =
      sel.empty() ? StrValue("Select a project, folder or file to delete it") : concat("Delete ", base_name(sel));
  if (icon_button(icon("trash"), tip)) {
    if (sel.empty()) {
      toast("Select a project, folder or file first");
    } else {
      show_dialog(DialogKind::Trash);
    }
  }
  row_end();
  row_end();
}

namespace {

void selection_menu() {
  const StrValue chosen =
      menu_row(icon("dots"), {concat(icon("pencil"), "  Rename"), concat(icon("trash"), "  Delete")});
  const StrValue sel = state_get(kSelectedPath);
  if (chosen.empty() || sel.empty()) return;
  if (chosen.view().find("Rename") != std::string_view::npos) {
    show_dialog(DialogKind::Rename, base_name(sel));
  } else {
    show_dialog(DialogKind::Trash);
  }
}

void new_item_menu() {
  const StrValue chosen = menu_row(icon("plus"), {concat(icon("cube"), "  New project"),
                                                  concat(icon("users"), "  New shared space"), StrValue("-"),
                                                  concat(icon("layout"), "  New page"),
                                                  concat(icon("file-plus"), "  New file"),
                                                  concat(icon("folder-plus"), "  New folder")});
  if (chosen.empty()) return;
  // The entry chosen, known by the words after its icon; "New folder" when none of these.
  static constexpr std::pair<std::string_view, DialogKind> kEntries[] = {
      {"New project", DialogKind::Project},
      {"New shared space", DialogKind::Space},
      {"New page", DialogKind::Page},
      {"New file", DialogKind::File}};
  const std::string_view c = chosen.view();
  DialogKind kind = DialogKind::Folder;
  for (const auto& [words, entry_kind] : kEntries) {
    if (c.find(words) != std::string_view::npos) {
      kind = entry_kind;
      break;
    }
  }
  show_dialog(kind);
}

}  // namespace

void explorer_panel() {
  row_start();
  // In a narrow panel the title gives way to the menus.
  const float menus = icon_button_width(icon("dots")) + icon_button_width(icon("plus")) + 2 * row_gap();
  if (label_width("Projects") + menus <= available_width()) muted_label("Projects");
  bar_start();
  selection_menu();
  new_item_menu();
  row_end();
  row_end();
  // Laid out before the tree, so that it keeps the bottom of the panel.
  EdgePanel footer = fixed_edge_panel(Edge::Bottom, 40, 6);
  footer.stroke = kMainPanelStroke;
  footer.fill = kMainPanelFill;
  edge_panel("zovr-footer", "explorer-foot", footer, explorer_footer);
  scroll_panel("tree", explorer_projects);
}

}  // namespace zv
