// studio/publish.h — publishing a project: its publish record and kept version folders.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/files.h"
#include "runtime/text.h"

namespace zv {

// Publishing's phase (state "pub.phase", its texts in studio/publish.cpp): Checking while the
// check is out.
enum class PublishPhase : uint8_t { Idle, Checking, Count };
PublishPhase publish_phase();
// State keys of publishing and of the Versions page.
inline constexpr std::string_view kPublishMessage = "pub.msg";  // the page's last message; "" none
inline constexpr std::string_view kPublishNote = "pub.note";  // the note of the version being published
inline constexpr std::string_view kPublishProject = "pub.proj";                         // the project being published
inline constexpr std::string_view kPublishFiles = "pub.files";  // SHA-256 of the files object checked
inline constexpr std::string_view kVersionNoteField = "What changed in this version?";  // the note as typed
inline constexpr std::string_view kRestoreVersion = "restore.v";  // the version the restore dialog is about
inline constexpr std::string_view kLiveVersionPrefix = "lv:";  // + proj: its live version (cached)

// [SECTION] The publish record, <proj>/.zovr/live.json: {"version":N,"history":[items]}

// The record file's text when it is valid JSON (of any shape), else {"version":0,"history":[]}.
StrValue read_live_json(std::string_view proj);
// Writes the record with this live version and the comma-joined history items, making the
// ".zovr" folder when needed; the next live_version reads it afresh. The failure, if any.
FileResult write_live_json(std::string_view proj, int64_t version, std::string_view items);
// History item i rebuilt as {"v":…,"note":…,"when":…}, every value a JSON string (a missing
// member, or a record of another shape, gives ""); other keys are dropped.
StrValue history_item(std::string_view record, int64_t i);

// The root-relative folder of a kept version: proj + "/.zovr/versions/v" + n. Touches no file.
StrValue version_dir(std::string_view proj, int64_t n);

// A history item's "v" as a version number: a whole number below the largest one, so that the
// next number always exists; nothing for any other text (a hand-edited record).
std::optional<int64_t> version_number(std::string_view v);
// The history items whose "v" is a version number, in history order; hand-edited ones whose "v"
// isn't are left out.
struct KeptVersion {
  int64_t index;  // in "history"
  int64_t v;
};
std::vector<KeptVersion> kept_versions(std::string_view record);
// The number the next publish gives: one above every kept version (1 when none), whatever is live.
int64_t next_version_number(const std::vector<KeptVersion>& kept);

// [SECTION] Publishing

// Saves the tabs and sends the current project to "/v1/check" as the job "pubcheck", noting
// which project it was ("pub.proj") and a digest of its sources ("pub.files"). Its files are
// gathered off the frame; publish_check_sending sends them from a later one.
void start_publish_check(std::string_view note);
// Sends the publish check once its body, made off the frame, is ready; true while it is still
// being made (the check job's record is then an earlier one's).
bool publish_check_sending();
// After a passed check: numbers the next version and starts copying the checked project into
// it on a thread of its own. False, with the reason in "pub.msg" and "output", when nothing will
// be published.
bool publish_complete();
// Whether a copy that publish_complete started has not been taken up by finish_publish yet.
bool publish_copying();
// Once the copy is done: the project, unchanged since the check, becomes the next kept version
// and the live one, older versions beyond the kept ones go, and its desktop app is built. Nothing
// while the copy runs (or none was started); then true when published, false with the reason in
// "pub.msg" and "output".
std::optional<bool> finish_publish();
// The check's reply and the copy after it, once a frame while "pub.phase" is "checking": the
// reply's problems or the outcome go into "pub.msg" and "output". Called by the main screen's
// timers (studio_timers).
void poll_publish_check();
// Whether folders that publishing let go of are still being deleted (in the background).
bool publish_deleting();
// Whether a publish of proj is under way, from its check's start until its version is recorded
// or it failed; "" asks about any project. What changes a project's versions, its live record or
// its folder (restore, roll-back, delete, rename, quit) asks this first.
bool publish_under_way(std::string_view proj = {});
// Refuses an action on proj while its publish is under way, saying so in a toast ("Can't " +
// action + …): true when refused.
bool refused_while_publishing(std::string_view proj, std::string_view action);
// Test seam: runs on the copy's thread once the first entry of the version is copied. An empty
// function removes it.
void set_publish_copy_hook(std::function<void()> hook);
// What a publish killed midway left in a project's versions folder: its copy that the record
// never named is removed, the pruning it began is finished, staging copies are removed.
void finish_interrupted_publish(std::string_view proj);
// The same for every project; at start-up.
void finish_interrupted_publishes();
// The live version a record names (0 when none); live_version reads the project's, cached.
int64_t record_live_version(std::string_view record);
int64_t live_version(std::string_view proj);

// [SECTION] The Versions page (publish_page.cpp)

// The files below a root-relative folder, one line each (path below it joined with "/", then
// "\n"), prefixed, after acc: depth first, names in byte order, hidden names left out at every
// depth, no line for a folder.
StrValue folder_files(std::string_view folder, std::string_view prefix, std::string_view acc);
// What differs between the project folder and version live's folder: "+ ", "~ " or "- " and the
// path; the draft's files first, then the live version's files the draft lacks.
ListValue draft_changes(std::string_view proj, int64_t live);
// Whether the panel's change list is being made (on a thread of its own); the next frame that
// shows the panel takes up a finished one.
bool draft_changes_scanning();
// Drops the panel's change list, so that the next frame makes it anew.
void forget_draft_changes();
// The upper card: the live version, the changes since it, the note, Publish and Preview.
void publish_panel();
// The central view while "view" is "publish".
void versions_page();
// The kept versions of the current project, newest first, with their actions.
void versions_list();
// "Dec 14, 2025 · 8:05 PM" in local time for a "when" of Unix seconds; "" for "", for infinite
// or NaN values and outside the years 0 … 9999; words read as 0.
StrValue version_date_text(std::string_view when);
// Makes kept version v the live one again and rebuilds its desktop app; changes no files.
void roll_back(std::string_view proj, int64_t v);
// Compiles and runs version v's folder as the ordinary Preview does; only while no Preview runs.
void preview_version(std::string_view proj, int64_t v);

}  // namespace zv
