// studio/space_page.cpp — the Co-Op page: whether the open project is shared, how its sync is
// doing, who is in the space and where, and its shared progress page.
// Uses the runtime's files and state, the window's widgets and layout, and the Studio's paths,
// tabs, device record and space functions. Drawn from state alone in every frame.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {
namespace {

// The page "Add a progress page" writes, titled with the project.
std::string progress_page(std::string_view proj) {
  return "# " + std::string(proj) +
         "\n"
         "> This is your page. Tick tasks, edit the text (Edit), or ask the AI to redesign it.\n"
         "\n"
         "metric: Tasks done | auto\n"
         "progress: Progress | auto\n"
         "\n"
         ":: board\n"
         "## To do\n"
         "- [ ] First idea\n"
         "## Doing\n"
         "- [ ] Something in progress\n"
         "## Done\n"
         "- [x] Made this page\n"
         ":: end\n"
         "\n"
         "## Notes\n"
         "Write anything here.\n";
}

// A button that opens a prompt dialog starts it with an empty field.
void open_dialog(DialogKind kind) {
  show_dialog(kind);
}

// Calls visit for every non-empty line of the text.
template <class Visit>
void each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) visit(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

// Who is online, from the presence lines: the file each member has open as the first line
// naming them says ("" without a tab). A member without a line is away.
using Presences = std::unordered_map<std::string_view, std::string_view>;
Presences presences(std::string_view here) {
  Presences online;
  each_line(here, [&](std::string_view line) {
    const size_t tab = line.find('\t');
    online.emplace(line.substr(0, tab), tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
  });
  return online;
}

std::string sync_words(std::string_view state) {
  if (state == kSyncLive) return "live — saves sync in about 2 seconds";
  if (state == kSyncOffline) return "offline — changes sync when the connection is back";
  if (state == kSyncTooLarge) return too_large_words().str();
  return "connecting…";
}

void not_shared_page(std::string_view proj) {
  label(std::string(proj) + " is only yours right now.");
  secondary_label(
      "Share it and whoever you invite gets a live copy in their Zovra Studio. Every save syncs in about 2 "
      "seconds, you see who's online and which file they're in, and if you both change the same file, both "
      "versions are kept.");
  vertical_space(10);
  row_start();
  if (accent_button(icon("users").str() + "  Share " + std::string(proj))) open_dialog(DialogKind::Share);
  if (button(icon("plus").str() + "  New shared project instead")) open_dialog(DialogKind::Space);
  row_end();
}

void person_row(std::string_view member, bool mine, const Presences& online) {
  row_start();
  avatar(member);
  label(mine ? std::string(member) + "  (you)" : std::string(member));
  bar_start();
  const auto presence = online.find(member);
  if (mine) shadow_card("online");
  else if (presence == online.end()) secondary_label("away");
  else if (presence->second.empty()) shadow_card("online");
  else shadow_card("online  ·  in " + std::string(presence->second));
  row_end();
  row_end();
}

// A space may have tens of thousands of members: only the rows in view are drawn. Every row is
// as high as the first, which is always drawn to measure it.
void people(std::string_view proj) {
  const StrValue me = device_field("email");
  const StrValue here = state_get(concat(kSpaceHerePrefix, proj));
  const Presences online = presences(here.view());
  std::optional<float> row_height;
  each_line(state_get(concat(kSpaceMemberListPrefix, proj)), [&](std::string_view member) {
    if (row_height && !row_shown(*row_height)) return;
    const float top = free_rect().top;
    person_row(member, member == me.view(), online);
    if (!row_height) row_height = free_rect().top - top - spacing().item_y;
  });
}

void add_progress_page(std::string_view proj) {
  const StrValue page = concat(proj, "/plan.zvp");
  // Exclusively: a page that another Studio's sync brought meanwhile is opened, not replaced.
  const FileResult written = try_write_new_file(studio_path(page), progress_page(proj));
  if (!written.ok && !exists(studio_path(page))) {
    toast("Couldn't add the progress page: " + written.error);
    return;
  }
  open_tab(page);
  show_view(kEditorView);
}

void progress_section(std::string_view proj) {
  if (exists(studio_path(concat(proj, "/plan.zvp")))) {
    secondary_label("plan.zvp is your shared board, tasks and progress — everyone sees ticks and edits live.");
    vertical_space(6);
    if (button(icon("layout").str() + "  Open the progress page")) {
      open_tab(concat(proj, "/plan.zvp"));
      show_view(kEditorView);
    }
    return;
  }
  secondary_label("Add a shared page to track tasks and progress together.");
  vertical_space(6);
  if (button(icon("plus").str() + "  Add a progress page")) add_progress_page(proj);
}

void shared_page(std::string_view proj) {
  secondary_label(std::string(proj) + " is shared  ·  " + sync_words(state_get(kSyncState)));
  vertical_space(14);
  muted_label("People");
  people(proj);
  vertical_space(8);
  if (accent_button(icon("user-plus").str() + "  Invite someone")) open_dialog(DialogKind::Invite);
  vertical_space(18);
  muted_label("Progress page");
  progress_section(proj);
}

}  // namespace

void coop_page() {
  const StrValue proj = state_get(kCurrentProject);
  heading(icon("users").str() + "  Co-Op");
  vertical_space(6);
  if (proj.empty()) {
    secondary_label("Pick a project on the left to share it, or start a new shared project.");
    vertical_space(10);
    if (accent_button(icon("plus").str() + "  New shared project")) open_dialog(DialogKind::Space);
    return;
  }
  if (!project_is_shared(proj)) {
    not_shared_page(proj);
    return;
  }
  shared_page(proj);
}

}  // namespace zv
