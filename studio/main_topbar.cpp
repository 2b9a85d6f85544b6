// studio/main_topbar.cpp — the main screen's top bar: who and where, the project's actions, the
// status chips and the right-hand group, and the checked self-update it offers.
// Uses the runtime's state, jobs and files, the window's widgets and the Studio's modules.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/config.h"
#include "studio/core.h"
#include "studio/core_jobs.h"
#include "studio/deskapp.h"
#include "studio/main.h"
#include "studio/main_output.h"
#include "studio/main_view.h"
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
  const StrValue version = state_get(kUpdateOffer);
  const StrValue digest = state_get(kUpdateDigest);
  if (job_status(kUpdateJob) == -2) return;  // one download at a time
  if (!newer_studio_version(version) || !looks_like_sha256(digest)) return;
  save_all_tabs();
  wait_for_saves("");  // the update ends the Studio
  toast(concat(concat(concat(icon("arrow-right"), "  Installing Zovra Studio "), version), " — it reopens by itself"));
  start_shell_job(kUpdateJob, home_dir(),
                  {StrValue("-c"), StrValue(kUpdateScript), StrValue("sh"), StrValue(kUpdateUrl),
                   lower_case(digest), version, StrValue(kVerifyAndRunScript)});
}

// [SECTION] Top bar

namespace {

StrValue glyph_text(std::string_view name, std::string_view words) { return concat(icon(name), words); }

void toggle_view(std::string_view page) {
  show_view(view_is(page) ? kEditorView : page);
}

StrValue breadcrumb() {
  const StrValue proj = shown_project();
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

// How much of the bar a narrow window leaves out, in this order: the right group's words, the
// left group's words (the name, and the actions' words: their glyphs stay, their words become
// tips), the breadcrumb, the least important chips (advances and the live version), then the
// people present and the update offer. Each step is taken only when the bar does not fit.
enum class Fit : int { Whole, ShortRight, GlyphActions, NoBreadcrumb, NoMinorChips, Fewest };

bool at_least(Fit fit, Fit step) { return int(fit) >= int(step); }

// One item of the bar: its width, and what draws it (a click is handled there).
struct Piece {
  float width;
  std::function<void()> draw;
};

// A button with the glyph and words, or in a narrow bar the glyph alone with the words as its tip.
Piece action(std::string_view glyph_name, std::string_view words, bool glyph_only, std::function<void()> on_click) {
  const StrValue glyph = icon(glyph_name);
  if (glyph_only) {
    const StrValue tip(words);
    return {icon_button_width(glyph), [=] {
              if (icon_button(glyph, tip)) on_click();
            }};
  }
  const StrValue text = concat(concat(glyph, "  "), words);
  return {button_width(text), [=] {
            if (button(text)) on_click();
          }};
}

float width_of(const std::vector<Piece>& pieces) {
  float width = 0;
  for (const Piece& piece : pieces) width += piece.width + row_gap();
  return width;
}

std::vector<Piece> left_group(Fit fit) {
  std::vector<Piece> pieces;
  pieces.push_back({20, [] { logo(20); }});
  if (!at_least(fit, Fit::GlyphActions)) {
    pieces.push_back({label_width("Zovra Studio"), [] { label("Zovra Studio"); }});
  }
  if (!at_least(fit, Fit::NoBreadcrumb)) {
    const StrValue crumb = breadcrumb();
    pieces.push_back({label_width(crumb), [=] { secondary_label(crumb); }});
  }
  pieces.push_back({18 - row_gap(), [] { vertical_space(18); }});

  const bool glyphs = at_least(fit, Fit::GlyphActions);
  pieces.push_back(action("check-circle", "Check", glyphs, [] {
    if (pipeline_free()) start_check();
  }));
  const StrValue preview = glyphs ? icon("play") : glyph_text("play", "  Preview");
  pieces.push_back({accent_button_width(preview), [=] {
                      if (accent_button(preview) && pipeline_free()) {
                        show_view(kEditorView);
                        start_compile();
                      }
                    }});
  pieces.push_back(action("rocket", "Publish", glyphs, [] {
    const StrValue proj = state_get(kCurrentProject);
    if (proj.empty()) {
      toast("Pick a project on the left first");
    } else if (publish_phase() == PublishPhase::Idle) {
      set_output(concat(concat("Publishing ", proj), " — checking it with the Zovra compiler first…"));
      start_publish_check("");
    }
  }));
  pieces.push_back({icon_button_width(icon("list")), [] {
                      if (icon_button(icon("list"), "Versions: see what's live, run or bring back old versions")) {
                        toggle_view(kPublishView);
                      }
                    }});
  pieces.push_back(action("users", "Co-Op", glyphs, [] { toggle_view(kCoopView); }));

  // The status chips.
  const int64_t live = live_version(state_get(kCurrentProject));
  if (live > 0 && !at_least(fit, Fit::NoMinorChips)) {
    const StrValue chip = concat(concat("v", int_to_text(live)), " live");
    pieces.push_back({chip_width(chip), [=] { shadow_card(chip); }});
  }
  if (!autosave_on()) {
    int64_t unsaved = 0;
    for (const StrValue& p : open_tabs()) unsaved += is_dirty(p) ? 1 : 0;
    pieces.push_back({icon_button_width(icon("refresh")), [] {
                        if (icon_button(icon("refresh"),
                                        "Save & refresh: write your edits to the Desktop folder and load changes made there")) {
                          if (save_and_refresh()) toast(glyph_text("check", "  Desktop folder updated"));
                        }
                      }});
    if (unsaved > 0) {
      const StrValue chip = concat(int_to_text(unsaved), " unsaved");
      pieces.push_back({chip_width(chip), [=] { shadow_card(chip); }});
    }
  }
  if (pipeline_phase() != PipelinePhase::Idle || publish_phase() != PublishPhase::Idle ||
      app_phase() != AppPhase::Idle) {
    pieces.push_back({kWidgetSide, [] { spinner(); }});
  }
  return pieces;
}

// From the right edge leftwards: the first piece is the rightmost.
std::vector<Piece> right_group(Fit fit) {
  std::vector<Piece> pieces;
  pieces.push_back({icon_button_width(icon("gear")), [] {
                      if (icon_button(icon("gear"), "Settings")) toggle_view(kSettingsView);
                    }});
  const StrValue email = device_field("email");
  if (!email.empty()) pieces.push_back({kWidgetSide, [=] { avatar(email); }});
  const StrValue proj = state_get(kCurrentProject);
  if (project_is_shared(proj)) {
    pieces.push_back({icon_button_width(icon("user-plus")), [=] {
                        if (icon_button(icon("user-plus"), concat("Invite someone to ", proj))) {
                          show_dialog(DialogKind::Invite);
                        }
                      }});
    const StrValue here = state_get(concat(kSpaceHerePrefix, proj));
    std::string_view rest = here.view();
    while (!rest.empty() && !at_least(fit, Fit::Fewest)) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty()) continue;
      const StrValue person(line.substr(0, line.find('\t')));
      pieces.push_back({kWidgetSide, [=] { avatar(person); }});
    }
  }
  const StrValue total = state_get(kAdvancesTotal);
  if (!total.empty() && total != "0" && !at_least(fit, Fit::NoMinorChips)) {
    const StrValue chip = at_least(fit, Fit::ShortRight) ? concat(concat(icon("star"), " "), total)
                                                         : concat(concat(concat(icon("star"), " "), total), " advanced");
    pieces.push_back({chip_width(chip), [=] { shadow_card(chip); }});
  }
  const StrValue update = state_get(kUpdateOffer);
  if (!update.empty() && !at_least(fit, Fit::Fewest)) {
    const StrValue words = concat("Update to ", update);
    if (at_least(fit, Fit::ShortRight)) {
      pieces.push_back({icon_button_width(icon("arrow-right")), [=] {
                          if (icon_button(icon("arrow-right"), words)) start_update();
                        }});
    } else {
      const StrValue text = glyph_text("arrow-right", concat("  ", words));
      pieces.push_back({button_width(text), [=] {
                          if (button(text)) start_update();
                        }});
    }
  }
  return pieces;
}

}  // namespace

// The panel lays its body out left to right and centres every item on the bar's middle line. The
// two groups are measured first, so that a narrow window leaves pieces out instead of drawing the
// right-hand group over the left one.
void top_bar() {
  const float room = available_width();
  Fit fit = Fit::Whole;
  std::vector<Piece> left = left_group(fit), right = right_group(fit);
  while (fit != Fit::Fewest && width_of(left) + width_of(right) > room) {
    fit = Fit(int(fit) + 1);
    left = left_group(fit);
    right = right_group(fit);
  }
  for (const Piece& piece : left) piece.draw();
  bar_start();
  for (const Piece& piece : right) piece.draw();
  row_end();
}

}  // namespace zv
