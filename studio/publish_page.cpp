// studio/publish_page.cpp — the Versions page: the publish panel (the live version, what the
// draft changed since, the note, Publish and Preview) and the kept versions with their Restore,
// roll-back and Preview actions. Drawn anew every frame from the publish record; the change list
// alone comes from a scan made off the frame and kept until the next one.
// Uses the runtime's files, JSON and state built-ins, the service client and the window widgets.

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/deskapp.h"
#include "studio/main_output.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "window/fields.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

namespace {


// Draft files a version never holds (publishing leaves them out), so they are no change.
bool left_out_of_comparison(std::string_view path) {
  return path == "ZOVR_FOR_AI.md" || path == "CLAUDE.md" || path.starts_with("Desktop app/");
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// [SECTION] The change list

StrValue folder_files(std::string_view folder, std::string_view prefix, std::string_view acc) {
  std::string out(acc);
  // A link out of the folder is left out, as a version never holds what it leads to.
  walk_tree(studio_path(folder), [&](const TreeEntry& entry) {
    if (entry.name.starts_with(".")) return false;
    if (entry.outside) return false;
    if (entry.facts.kind == FileKind::folder) return true;
    out.append(prefix).append(entry.relative).push_back('\n');
    return false;
  });
  return value_from_string(std::move(out));
}

namespace {

// What a file was when it was last compared, on both sides: while neither changes, the two
// contents need not be read again.
struct Compared {
  FileFacts draft, live;
  bool differs = false;
};
using CompareMemo = std::unordered_map<std::string, Compared>;

bool same_facts(const FileFacts& a, const FileFacts& b) {
  return a.kind == b.kind && a.size == b.size && a.modified_ns == b.modified_ns && a.device == b.device &&
         a.inode == b.inode;
}

// The change list; memo, when given, keeps the comparisons of the last call and is brought up to
// date (entries of files gone are dropped).
std::vector<std::string> changes_between(std::string_view proj, int64_t live, CompareMemo* memo) {
  const StrValue live_dir = live > 0 ? version_dir(proj, live) : StrValue();
  const StrValue draft_text = folder_files(proj, "", "");
  const StrValue live_text = live > 0 ? folder_files(live_dir, "", "") : StrValue();
  const std::vector<std::string_view> draft = lines_of(draft_text), kept = lines_of(live_text);
  const std::unordered_set<std::string_view> in_draft(draft.begin(), draft.end());
  const std::unordered_set<std::string_view> in_live(kept.begin(), kept.end());
  std::vector<std::string> changes;
  CompareMemo next;
  const std::string draft_base = studio_path(proj).str() + "/", live_base = studio_path(live_dir).str() + "/";
  for (std::string_view f : draft) {
    if (left_out_of_comparison(f)) continue;
    if (!in_live.contains(f)) {
      changes.push_back("+ " + std::string(f));
      continue;
    }
    const std::string a = draft_base + std::string(f), b = live_base + std::string(f);
    bool differs = false;
    if (memo) {
      const FileFacts draft_facts = file_facts(a, true), live_facts = file_facts(b, true);
      const auto known = memo->find(std::string(f));
      if (known != memo->end() && same_facts(known->second.draft, draft_facts) &&
          same_facts(known->second.live, live_facts)) {
        differs = known->second.differs;
      } else {
        differs = !same_file_bytes(a, b);
      }
      next.emplace(std::string(f), Compared{draft_facts, live_facts, differs});
    } else {
      differs = !same_file_bytes(a, b);
    }
    if (differs) changes.push_back("~ " + std::string(f));
  }
  for (std::string_view g : kept) {
    if (!in_draft.contains(g)) changes.push_back("- " + std::string(g));
  }
  if (memo) *memo = std::move(next);
  return changes;
}

// The panel's change list comes from a scan on a thread of its own, so a large project never
// holds up a frame; a new scan starts when the project or the live version differs, when the
// page is shown again, and a second after the last one began (files change outside the Studio
// too). Until the first scan of a project and version ends, a spinner stands for the list.
constexpr double kRescanSeconds = 1.0;
constexpr double kShownAgain = 0.25;  // seconds without the list after which it is looked at anew

struct ChangeScan {
  std::string proj;
  int64_t live = 0;
  CompareMemo memo;                  // handed from scan to scan
  std::vector<std::string> changes;  // the result
  std::string problem;               // why there is none, when the scan failed
  std::atomic<bool> done{false};
};

struct ChangeCache {
  std::string proj;
  int64_t live = -1;
  bool valid = false;                // changes holds the list for proj and live
  std::vector<std::string> changes;
  std::string problem;               // the last scan's failure, shown instead of the list
  CompareMemo memo;
  double started = 0;                // clock() at the last scan's start
  double asked = 0;                  // clock() at the last frame that showed the list
  std::shared_ptr<ChangeScan> scan;  // the one running
};

ChangeCache g_changes;  // frame thread only

void start_change_scan(double now) {
  auto scan = std::make_shared<ChangeScan>();
  scan->proj = g_changes.proj;
  scan->live = g_changes.live;
  scan->memo = std::move(g_changes.memo);
  g_changes.memo.clear();
  g_changes.scan = scan;
  g_changes.started = now;
  std::thread([scan] {
    try {
      scan->changes = changes_between(scan->proj, scan->live, &scan->memo);
    } catch (const std::bad_alloc&) {
      // Memory ran out on this thread: the page says so and the Studio goes on.
      scan->changes.clear();
      scan->memo.clear();
      scan->problem = "Couldn't list the changes: there wasn't enough memory to compare the files.";
    }
    scan->done.store(true, std::memory_order_release);
    request_repaint();
  }).detach();
}

// The change list for the panel, when a scan has made one; nothing before the first.
const std::vector<std::string>* cached_changes(std::string_view proj, int64_t live) {
  const double now = zv::clock();
  if (g_changes.scan && g_changes.scan->done.load(std::memory_order_acquire)) {
    const std::shared_ptr<ChangeScan> scan = std::move(g_changes.scan);
    g_changes.scan.reset();
    if (scan->proj == g_changes.proj && scan->live == g_changes.live) {
      g_changes.changes = std::move(scan->changes);
      g_changes.memo = std::move(scan->memo);
      g_changes.problem = std::move(scan->problem);
      g_changes.valid = true;
    }
  }
  if (g_changes.proj != proj || g_changes.live != live) {
    g_changes.proj = std::string(proj);
    g_changes.live = live;
    g_changes.valid = false;
    g_changes.changes.clear();
    g_changes.problem.clear();
    g_changes.memo.clear();
    g_changes.scan.reset();  // its result would be for the other one
    start_change_scan(now);
  } else if (!g_changes.scan && (now - g_changes.started >= kRescanSeconds || now - g_changes.asked > kShownAgain)) {
    start_change_scan(now);  // due, or the page is shown again after a while
  }
  g_changes.asked = now;
  wake_after(kRescanSeconds);
  return g_changes.valid ? &g_changes.changes : nullptr;
}

}  // namespace

ListValue draft_changes(std::string_view proj, int64_t live) {
  ListValue changes;
  for (std::string& change : changes_between(proj, live, nullptr)) changes.push_back(value_from_string(std::move(change)));
  return changes;
}

bool draft_changes_scanning() { return g_changes.scan && !g_changes.scan->done.load(std::memory_order_acquire); }

void forget_draft_changes() {
  g_changes.proj.clear();
  g_changes.live = -1;
  g_changes.valid = false;
  g_changes.problem.clear();
  g_changes.scan.reset();
}

// [SECTION] Publish panel

void publish_panel() {
  const StrValue proj = state_get(kCurrentProject);
  const int64_t live = live_version(proj);
  const StrValue live_text = int_to_text(live);
  row_start();
  label(concat(icon("rocket"), live > 0 ? concat("  Live: version v", live_text) : StrValue("  Not published yet")));
  row_end();

  const std::vector<std::string>* changes = cached_changes(proj.view(), live);
  vertical_space(4);
  if (changes == nullptr) {
    spinner();  // the first comparison of this project and version is still being made
  } else if (!g_changes.problem.empty()) {
    secondary_label(concat(icon("warning"), concat("  ", g_changes.problem)));
  } else if (changes->empty()) {
    secondary_label(concat(icon("check"), "  The draft is the same as the live version."));
  } else {
    const size_t n = changes->size();
    caption(int_to_text(int64_t(n)).str() + " change" + (n == 1 ? "" : "s") + " since " +
            (live > 0 ? "v" + live_text.str() : "the start") + ":");
    for (const std::string& change : *changes) caption("     " + change);
  }

  vertical_space(8);
  const StrValue note = text_input(kVersionNoteField, "");
  vertical_space(4);
  row_start();
  if (publish_phase() == PublishPhase::Checking) {
    spinner();
    // Restore, roll-back, delete and rename of this project wait for it: say which step it is in.
    secondary_label(publish_copying() ? "Publishing — copying the project into its new version…"
                                      : "Checking with the Zovra compiler…");
  } else {
    // The number publishing will give, which after a roll-back is not live + 1.
    const int64_t next = next_version_number(kept_versions(read_live_json(proj)));
    if (accent_button(concat(icon("rocket"), concat("  Publish v", int_to_text(next))))) start_publish_check(note);
  }
  // Only while no Preview runs, as the shortcut and the top bar: a second compile would lose the
  // running program's output and leave its downloaded file behind.
  if (button(concat(icon("play"), "  Preview the draft")) && pipeline_free()) {
    show_view(kEditorView);
    start_compile();
  }
  row_end();

  if (const StrValue msg = state_get(kPublishMessage); !msg.empty()) framed_group(msg);
}

// [SECTION] Versions list

StrValue version_date_text(std::string_view when) {
  if (when.empty()) return StrValue();
  const std::string trimmed(trim_view(when));
  double t = float_value(trimmed).value_or(0.0);
  if (!float_value(trimmed)) {
    // Words read as 0, except the ones the C library reads as infinite or not a number.
    char* end = nullptr;
    const double spelled = std::strtod(trimmed.c_str(), &end);
    if (!trimmed.empty() && end == trimmed.c_str() + trimmed.size() && !std::isfinite(spelled)) return StrValue();
  }
  // Years 0 … 9999 lie well inside ±4e11 seconds; beyond that no clock arithmetic is tried.
  if (!std::isfinite(t) || std::fabs(t) > 4e11) return StrValue();
  const time_t s = time_t(std::floor(t));
  tm local{};
  if (localtime_r(&s, &local) == nullptr) {
    if (gmtime_r(&s, &local) == nullptr) return StrValue();
  }
  const int64_t year = int64_t(local.tm_year) + 1900;
  if (year < 0 || year > 9999 || local.tm_mon < 0 || local.tm_mon > 11) return StrValue();
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%s %d, %04d \u00b7 %d:%02d %s", kMonths[local.tm_mon], local.tm_mday, int(year),
                hour12, local.tm_min, local.tm_hour >= 12 ? "PM" : "AM");
  return StrValue(std::string_view(text));
}

void roll_back(std::string_view proj, int64_t v) {
  // The publish records its version as live when it ends: a roll-back now would be undone.
  if (refused_while_publishing(proj, concat(concat("make v", int_to_text(v)), " live again"))) return;
  const StrValue record = read_live_json(proj);
  const std::optional<JsonDoc> doc = json_document(record);
  const size_t n = doc ? doc->array_size("history").value_or(0) : 0;
  std::string items;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) items += ',';
    items += history_item(record, int64_t(i)).view();
  }
  const StrValue number = int_to_text(v);
  if (FileResult written = write_live_json(proj, v, items); !written.ok) {
    toast(icon("warning").str() + "  Couldn't make v" + number.str() + " live again: " + written.error);
    return;
  }
  toast(icon("rocket").str() + "  v" + number.str() + " of " + std::string(proj) + " is live again");
  set_output("v" + number.str() + " of " + std::string(proj) +
                             " is live again. Updating the desktop app to v" + number.str() + "…");
  start_app_build(proj, version_dir(proj, v), v);
}

void preview_version(std::string_view proj, int64_t v) {
  // A second "compile" over a running Preview would lose that one's program and result.
  if (pipeline_phase() != PipelinePhase::Idle) return;
  const StrValue number = int_to_text(v);
  set_output("Compiling live version v" + number.str() + " of " + std::string(proj) + "…");
  start_compile_of(version_dir(proj, v));
  show_view(kEditorView);
}

namespace {

// One kept version's row: badge, live mark, note, date and the three actions.
void version_row(std::string_view proj, const JsonDoc& item, int64_t v, int64_t live) {
  const StrValue v_text = item.text("v").value_or(StrValue());
  const StrValue note = item.text("note").value_or(StrValue());
  divider();
  row_start();
  shadow_card(concat("v", v_text));
  if (v == live) accent_label("\u25cf  Live");
  label(note.empty() ? StrValue("Published") : note);
  secondary_label(version_date_text(item.text("when").value_or(StrValue())));
  bar_start();
  if (icon_button(icon("redo"), "Restore: put this version's files back into the project")) {
    state_set(kRestoreVersion, v_text);
    show_dialog(DialogKind::Restore);
  }
  if (v != live && icon_button(icon("rocket"), "Make this version live again (rollback)")) roll_back(proj, v);
  if (icon_button(icon("play"), "Preview this version")) preview_version(proj, v);
  row_end();
  row_end();
}

}  // namespace

void versions_list() {
  const StrValue proj = state_get(kCurrentProject);
  const StrValue record = read_live_json(proj);
  const std::optional<JsonDoc> doc = json_document(record);
  const std::optional<JsonDoc> history = doc ? doc->at("history") : std::nullopt;
  const size_t n = history ? history->array_size().value_or(0) : 0;
  row_start();
  label(concat(icon("list"), "  Versions"));
  bar_start();
  secondary_label(concat(int_to_text(int64_t(n)), " of 9 kept"));
  row_end();
  row_end();
  vertical_space(4);
  if (n == 0) secondary_label("Nothing published yet. Press Publish (top bar) to make v1.");
  // From the record the rows come from: a cached number may be older than the rows.
  const int64_t live = record_live_version(record);
  for (size_t k = 0; k < n; ++k) {
    const std::optional<JsonDoc> item = history->item(n - 1 - k);
    const std::optional<StrValue> v = item ? item->text("v") : std::nullopt;
    const std::optional<int64_t> number = v ? version_number(*v) : std::nullopt;
    // A hand-edited item the actions can't trust is shown as it stands.
    if (!number || !item->text("note") || !item->text("when")) {
      divider();
      secondary_label(item ? item->text().value_or(StrValue()) : StrValue());
      continue;
    }
    version_row(proj, *item, *number, live);
  }
}

void versions_page() {
  const StrValue proj = state_get(kCurrentProject);
  if (proj.empty()) {
    // Every path below would name the studio folder itself.
    heading("Versions");
    secondary_label("Pick a project on the left first");
    return;
  }
  heading(concat("Versions · ", proj));
  secondary_label("Your project folder is the draft. Preview runs it. Publish checks it with the compiler and makes "
                  "it the next live version. The 9 newest versions are kept — preview any of them, make one live "
                  "again, or restore its files to recover something.");
  vertical_space(10);
  card(publish_panel);
  vertical_space(10);
  card(versions_list);
}

}  // namespace zv
