// studio/main_topbar.cpp — the main screen's top bar: who and where, the project's actions, the
// status chips and the right-hand group, and the checked self-update it offers.
// Uses the runtime's state, jobs and files, the window's widgets and the Studio's modules.

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/config.h"
#include "studio/core.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/toasts.h"
#include "window/widgets.h"

#ifndef ZOVRA_UPDATE_URL
#define ZOVRA_UPDATE_URL "https://download.zovra.dev/studio/linux/install.sh"
#endif

namespace zv {

// [SECTION] Self-update

namespace {
constexpr std::string_view kUpdateUrl = ZOVRA_UPDATE_URL;
constexpr size_t kVersionMax = 32;  // longest version text offered

// The dot-separated numbers of a version text; empty when it is not one.
std::vector<uint64_t> version_numbers(std::string_view text) {
  std::vector<uint64_t> numbers;
  if (text.empty() || text.size() > kVersionMax) return {};
  uint64_t value = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return {};
      numbers.push_back(value);
      value = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 9) return {};
      value = value * 10 + uint64_t(c - '0');
    } else {
      return {};
    }
  }
  if (digits == 0) return {};
  numbers.push_back(value);
  return numbers;
}
}  // namespace

bool newer_studio_version(std::string_view offered) {
  std::vector<uint64_t> theirs = version_numbers(offered);
  std::vector<uint64_t> ours = version_numbers(kStudioVersion);
  if (theirs.empty()) return false;
  for (size_t i = 0; i < std::max(theirs.size(), ours.size()); ++i) {
    uint64_t a = i < theirs.size() ? theirs[i] : 0;
    uint64_t b = i < ours.size() ? ours[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

bool looks_like_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// $1 the installer, $2 its expected SHA-256 in lower-case hex, $3 the version. Nothing of the file
// runs unless its digest matches; a mismatch deletes it. The installer is started on its own so
// that it outlives the Studio, which it replaces.
const std::string_view kVerifyAndRunScript =
    "set -u\n"
    "got=$(sha256sum -- \"$1\" 2>/dev/null | cut -d ' ' -f 1)\n"
    "if [ -z \"$got\" ] || [ \"$got\" != \"$2\" ]; then rm -f -- \"$1\"; exit 3; fi\n"
    "nohup /bin/sh -- \"$1\" \"$3\" </dev/null >/dev/null 2>&1 &\n"
    "exit 0\n";

// $1 the https address, $2 the digest, $3 the version, $4 the check-and-run script above.
const std::string_view kUpdateScript =
    "set -u\n"
    "case \"$1\" in https://*) ;; *) exit 2 ;; esac\n"
    "dir=$(mktemp -d) || exit 1\n"
    "if ! curl --proto =https --proto-redir =https -fsSL --max-time 300 -o \"$dir/install.sh\" -- \"$1\"; then\n"
    "  rm -rf -- \"$dir\"; exit 1\n"
    "fi\n"
    "exec /bin/sh -c \"$4\" sh \"$dir/install.sh\" \"$2\" \"$3\"\n";

void start_update() {
  const StrValue version = state_get("update");
  const StrValue digest = state_get("update.sha256");
  if (job_status("update") == -2) return;  // one download at a time
  if (!newer_studio_version(version) || !looks_like_sha256(digest)) return;
  save_all_tabs();
  wait_for_saves("");  // the update ends the Studio
  toast(concat(concat(concat(icon("arrow-right"), "  Installing Zovra Studio "), version), " — it reopens by itself"));
  start_shell_job("update", home_dir(),
                  {StrValue("-c"), StrValue(kUpdateScript), StrValue("sh"), StrValue(kUpdateUrl),
                   lower_case(digest), version, StrValue(kVerifyAndRunScript)});
}

// [SECTION] Top bar

namespace {

StrValue glyph_text(std::string_view name, std::string_view words) { return concat(icon(name), words); }

void toggle_view(std::string_view page) {
  state_set("view", state_get("view") == page ? std::string_view("editor") : page);
}

StrValue breadcrumb() {
  const StrValue proj = state_get(kCurrentProject);
  const StrValue file = state_get(kCurrentFile);
  std::string text = "  " + proj.str();
  if (!file.empty()) {
    std::string_view inside = file.view();
    const std::string prefix = proj.str() + "/";
    if (inside.substr(0, prefix.size()) == prefix) inside.remove_prefix(prefix.size());
    text += "  " + icon("caret-right").str() + "  " + std::string(inside);
  }
  return StrValue(std::move(text));
}

void project_actions() {
  const bool idle = state_get(kPipelinePhase).empty();
  if (button(glyph_text("check-circle", "  Check")) && idle) start_check();
  if (accent_button(glyph_text("play", "  Preview")) && idle) {
    state_set("view", "editor");
    start_compile();
  }
  if (button(glyph_text("rocket", "  Publish"))) {
    const StrValue proj = state_get(kCurrentProject);
    if (proj.empty()) {
      toast("Pick a project on the left first");
    } else if (state_get("pub.phase").empty()) {
      state_set(kOutputText, concat(concat("Publishing ", proj), " — checking it with the Zovra compiler first…"));
      start_publish_check("");
    }
  }
  if (icon_button(icon("list"), "Versions: see what's live, run or bring back old versions")) toggle_view("publish");
  if (button(glyph_text("users", "  Co-Op"))) toggle_view("coop");
}

void status_chips() {
  const int64_t live = live_version(state_get(kCurrentProject));
  if (live > 0) shadow_card(concat(concat("v", int_to_text(live)), " live"));
  if (!autosave_on()) {
    int64_t unsaved = 0;
    for (const StrValue& p : open_tabs()) unsaved += is_dirty(p) ? 1 : 0;
    if (icon_button(icon("refresh"),
                    "Save & refresh: write your edits to the Desktop folder and load changes made there")) {
      save_all_tabs();
      reload_changed_tabs();
      toast(glyph_text("check", "  Desktop folder updated"));
    }
    if (unsaved > 0) shadow_card(concat(int_to_text(unsaved), " unsaved"));
  }
  if (!state_get(kPipelinePhase).empty() || !state_get("pub.phase").empty() || !state_get("app.phase").empty()) spinner();
}

void right_group() {
  bar_start();
  if (icon_button(icon("gear"), "Settings")) toggle_view("settings");
  const StrValue email = device_field("email");
  if (!email.empty()) avatar(email);
  const StrValue proj = state_get(kCurrentProject);
  if (project_is_shared(proj)) {
    if (icon_button(icon("user-plus"), concat("Invite someone to ", proj))) {
      state_set(kDialogKind, "invite");
      state_set("dialog.text", "");
    }
    const StrValue here = state_get(concat("space.here:", proj));
    std::string_view rest = here.view();
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty()) avatar(line.substr(0, line.find('\t')));
    }
  }
  const StrValue total = state_get("adv.total");
  if (!total.empty() && total != "0") shadow_card(concat(concat(concat(icon("star"), " "), total), " advanced"));
  const StrValue update = state_get("update");
  if (!update.empty() && button(glyph_text("arrow-right", concat("  Update to ", update)))) start_update();
  row_end();
}

}  // namespace

// The panel lays its body out left to right and centres every item on the bar's middle line.
void top_bar() {
  logo(20);
  label("Zovra Studio");
  secondary_label(breadcrumb());
  vertical_space(18);
  project_actions();
  status_chips();
  right_group();
}

}  // namespace zv
