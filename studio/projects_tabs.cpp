// studio/projects_tabs.cpp — editor tabs and their file buffers, kept in the state store under
// "tabs", "file", "buf:", "saved:" and "loaded:"; the files on disk are the durable copy.
// Saving writes on threads of its own (runtime/background_writes.h): the state store is touched
// on the window thread only. Uses the runtime's files, text and state built-ins and the window's
// toasts.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/background_writes.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/config.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "window/toasts.h"

namespace zv {
namespace {

std::string key(std::string_view prefix, std::string_view path) {
  std::string k(prefix);
  k += path;
  return k;
}

bool loaded(std::string_view p) { return state_get(key(kLoadedPrefix, p)) == "1"; }

// How each open file looked on disk when it was last read or written, so that the once-a-second
// check reads (and compares) a file only when it changed. After a read, a time less than two
// seconds old is not trusted: another program's second write in the same clock tick would keep
// it. The Studio's own write is looked at right after its rename, so its facts hold at once
// where the file system keeps times finer than a second: anyone's later write gives the file
// another time, size, inode or status change. Window thread only.
std::unordered_map<std::string, FileFacts>& seen_on_disk() {
  static auto* seen = new std::unordered_map<std::string, FileFacts>;
  return *seen;
}

bool fresh(const FileFacts& facts) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  return now - facts.modified_ns < std::chrono::nanoseconds(std::chrono::seconds(2)).count();
}

void forget_disk_facts(std::string_view p) { seen_on_disk().erase(std::string(p)); }

// The facts a read of p went by (taken before it), when they can be trusted.
void remember_read(std::string_view p, const FileFacts& facts) {
  if (facts.kind != FileKind::file || fresh(facts)) {
    forget_disk_facts(p);
  } else {
    seen_on_disk()[std::string(p)] = facts;
  }
}

// The facts of the Studio's own write of p. Whole-second times (a FAT stick, some network file
// systems) would hide a write later in the same second: the next check reads the file then.
void remember_write(std::string_view p, const FileFacts& facts) {
  if (facts.kind != FileKind::file || facts.modified_ns % 1000000000 == 0) {
    forget_disk_facts(p);
  } else {
    seen_on_disk()[std::string(p)] = facts;
  }
}

bool unchanged_on_disk(std::string_view p, const FileFacts& facts) {
  auto found = seen_on_disk().find(std::string(p));
  return facts.kind == FileKind::file && found != seen_on_disk().end() && found->second == facts;
}

// Why a file that is there can't be taken into a tab; nothing when it can.
std::optional<std::string> refusal(ReadStatus status) {
  switch (status) {
    case ReadStatus::text:
    case ReadStatus::missing:
      return std::nullopt;
    case ReadStatus::too_large:
      return "it is larger than " + std::to_string(kTextFileLimit >> 20) + " MiB, the most the editor opens";
    case ReadStatus::unreadable:
    case ReadStatus::not_utf8:
    case ReadStatus::binary:
      break;
  }
  return "it can't be read as UTF-8 text";
}

// The folder of an absolute path (parent_folder drops the leading "/").
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A listed name whose bytes aren't UTF-8 shows with U+FFFD, so the path names no file on disk:
// a tab for it would save into a second file under the replaced name.
bool stands_for_a_name_that_isnt_utf8(const std::string& path) {
  if (path.find("\xEF\xBF\xBD") == std::string::npos || exists(path)) return false;
  const StrValue name = base_name(path);
  for (const std::string& raw : list_dir_bytes(folder_of(path))) {
    if (!utf8_valid(raw) && utf8_lossy(raw) == name) return true;
  }
  return false;
}

// Why p can't have a tab, from its name alone; nothing when it can.
std::optional<std::string> name_refusal(std::string_view p, const std::string& path) {
  // "tabs" is a list of lines: a line feed in a name would split it into two tabs.
  if (has_control_character(p)) return std::string("its name holds a control character, such as a line break");
  if (stands_for_a_name_that_isnt_utf8(path)) return std::string("its name isn't UTF-8 text; rename it in a file manager");
  return std::nullopt;
}

// [SECTION] Changes made on disk before a manual save

// The tabs whose save waits for the user's answer, oldest first. Window thread only.
std::vector<std::string>& conflicts() {
  static auto* waiting = new std::vector<std::string>;
  return *waiting;
}

bool in_conflict(std::string_view p) {
  for (const std::string& waiting : conflicts()) {
    if (waiting == p) return true;
  }
  return false;
}

void drop_conflict(std::string_view p) { std::erase(conflicts(), std::string(p)); }

// Whether another program changed p's file since the tab last read or wrote it. A file that is
// gone is made again by the save; one that can't be read at all lets the write say why.
bool changed_on_disk(std::string_view p) {
  const std::string path = studio_path(p).str();
  const FileFacts facts = file_facts(path, true);
  if (facts.kind == FileKind::missing || unchanged_on_disk(p, facts)) return false;
  const ReadResult read = try_read_file(path);
  switch (read.status) {
    case ReadStatus::text:
      return !state_is(key(kSavedPrefix, p), read.text);
    case ReadStatus::missing:
    case ReadStatus::unreadable:
      return false;
    case ReadStatus::not_utf8:
    case ReadStatus::binary:
    case ReadStatus::too_large:
      break;
  }
  return true;
}

// [SECTION] Saves in flight

// A write of a tab's text that runs on a writer thread. Window thread only.
struct SaveInFlight {
  uint64_t ticket = 0;
  std::shared_ptr<const std::string> text;  // what the write carries
  uint64_t buffer_stamp = 0;                // the stamp "buf:" + p had when it started
  bool again = false;                       // a save of a newer buffer was asked for meanwhile

  bool carries_buffer(std::string_view p) const { return state_stamp(key(kBufferPrefix, p)) == buffer_stamp; }
};

std::unordered_map<std::string, SaveInFlight>& saves_in_flight() {
  static auto* saves = new std::unordered_map<std::string, SaveInFlight>;
  return *saves;
}

SaveInFlight* save_in_flight(std::string_view p) {
  auto found = saves_in_flight().find(std::string(p));
  return found == saves_in_flight().end() ? nullptr : &found->second;
}

// [SECTION] Pacing of automatic saves

// After a write of a file, its next automatic save waits kWritesPerPause times as long as that
// write took, within kAutosavePause and kLongestAutosavePause: a file typed into is then written
// a few times a second instead of once a keystroke each, a large one's writes (and the copy of
// its text each needs) take at most a quarter of the time, and a slow disk keeps the last key no
// more than a quarter second longer from it. Explicit saves never wait.
// A large text costs every save two copies of it (into the page cache, and for the edit after
// it): at a million lines, more CPU than the keys themselves while they keep coming. After a
// write of one, the next save waits for a pause in the typing (kTypingGap without an edit), up
// to kLongestTypingPause after the write.
constexpr std::chrono::milliseconds kAutosavePause{100};
constexpr std::chrono::milliseconds kLongestAutosavePause{250};
constexpr int kWritesPerPause = 3;
constexpr std::chrono::milliseconds kTypingGap{150};
constexpr std::chrono::milliseconds kLongestTypingPause{2000};
constexpr size_t kLargeText = size_t{16} << 20;

using SteadyClock = std::chrono::steady_clock;

struct LastWrite {
  SteadyClock::time_point ended;
  SteadyClock::duration took{};
  bool large = false;               // the text written was kLargeText or more
  uint64_t edit_stamp = 0;          // of the buffer when an edit after the write was last seen
  SteadyClock::time_point edited;   // then
};

// Window thread only.
std::unordered_map<std::string, LastWrite>& last_writes() {
  static auto* writes = new std::unordered_map<std::string, LastWrite>;
  return *writes;
}

// How long an automatic save of p still waits; zero once it may start.
SteadyClock::duration autosave_wait(std::string_view p) {
  const auto found = last_writes().find(std::string(p));
  if (found == last_writes().end()) return {};
  LastWrite& last = found->second;
  const SteadyClock::time_point now = SteadyClock::now();
  // Asked on every frame while the tab is dirty, so an edit is seen in the frame that made it.
  if (const uint64_t stamp = state_stamp(key(kBufferPrefix, p)); stamp != last.edit_stamp) {
    last.edit_stamp = stamp;
    last.edited = now;
  }
  SteadyClock::time_point due = last.ended + std::clamp<SteadyClock::duration>(last.took * kWritesPerPause, kAutosavePause, kLongestAutosavePause);
  if (last.large) due = std::min(last.ended + kLongestTypingPause, std::max(due, last.edited + kTypingGap));
  return std::max<SteadyClock::duration>(due - now, {});
}

// Whether a pull is writing the files of p's project.
bool saves_held(std::string_view p) { return state_is(concat(kSavesHeldPrefix, split_path(p)), "1"); }

void start_save(std::string_view p, bool over_outside_change = false) {
  // Edits kept in the Studio until an explicit save must not replace what another program wrote
  // meanwhile; with automatic saving the disk is taken in between (reload_changed_tabs).
  if (in_conflict(p)) return;
  // The pull decides where its text and the tab's go once it is done; the tab stays dirty.
  if (saves_held(p)) return;
  if (!over_outside_change && !autosave_on() && changed_on_disk(p)) {
    conflicts().push_back(std::string(p));
    return;
  }
  SaveInFlight save;
  save.buffer_stamp = state_stamp(key(kBufferPrefix, p));
  save.text = state_share(key(kBufferPrefix, p));
  // 0: another tab's write of the same file still runs; the tab stays dirty and is saved later.
  save.ticket = start_background_write(studio_path(p).view(), save.text);
  if (save.ticket != 0) saves_in_flight()[std::string(p)] = std::move(save);
}

void mark_saved(std::string_view p, const SaveInFlight& save, const FileFacts& written) {
  // Only the text that was written counts as saved: the buffer may have changed since.
  if (save.carries_buffer(p)) {
    state_copy(key(kSavedPrefix, p), key(kBufferPrefix, p));
  } else {
    state_set_shared(key(kSavedPrefix, p), save.text);
  }
  remember_write(p, written);
  state_set(key(kSaveFailedPrefix, p), "");
}

void tell_save_failed(std::string_view p, const std::string& error) {
  // Saving runs every frame while automatic saving is on: tell about a failing file once, until
  // it saves again. The tab stays dirty, so nothing typed is lost.
  const std::string failed_key = key(kSaveFailedPrefix, p);
  if (!state_get(failed_key).empty()) return;
  state_set(failed_key, "1");
  toast("Couldn't save " + std::string(p) + ": " + error);
}

// Takes in p's write when it has ended, and starts the save asked for meanwhile.
void finish_save(std::string_view p) {
  auto found = saves_in_flight().find(std::string(p));
  if (found == saves_in_flight().end()) return;
  const std::optional<FinishedWrite> finished = take_finished_write(found->second.ticket);
  if (!finished) return;
  const SaveInFlight save = std::move(found->second);
  saves_in_flight().erase(found);
  LastWrite& last = last_writes()[std::string(p)];
  last = LastWrite{};
  last.ended = SteadyClock::now();
  last.took = finished->took;
  last.large = save.text->size() >= kLargeText;
  if (finished->result.ok) {
    mark_saved(p, save, finished->written);
  } else {
    tell_save_failed(p, finished->result.error);
  }
  if (save.again && loaded(p)) start_save(p);
}

// Blocks until no write of p runs, the saves asked for meanwhile included.
void wait_for_tab_save(std::string_view p) {
  while (const SaveInFlight* running = save_in_flight(p)) {
    wait_for_write(running->ticket);
    finish_save(p);
  }
}

}  // namespace

void open_tab(std::string_view p) {
  if (state_get(key(kLoadedPrefix, p)).empty()) {
    std::string path = studio_path(p).str();
    if (std::optional<std::string> why = name_refusal(p, path)) {
      toast("Can't open " + base_name(p).str() + " — " + *why);
      return;
    }
    remove_stale_temporary_files(folder_of(path));  // left by a save that was killed
    // A missing file is a new, empty tab. One that is there but can't be taken as text is
    // refused: an empty buffer in its place would be saved over it.
    remember_read(p, file_facts(path, true));
    last_writes().erase(std::string(p));  // a fresh run, or a tab closed since
    // Read into the string the store keeps: a large file is not copied on its way to the tab.
    auto text = std::make_shared<std::string>();
    const ReadResult read = try_read_file_into(path, *text);
    if (std::optional<std::string> why = refusal(read.status)) {
      forget_disk_facts(p);
      toast("Can't open " + std::string(p) + " — " + *why);
      return;
    }
    state_set_shared(key(kBufferPrefix, p), std::move(text));
    state_copy(key(kSavedPrefix, p), key(kBufferPrefix, p));
    state_set(key(kLoadedPrefix, p), "1");
    drop_conflict(p);  // a question about an earlier buffer
  }
  std::string tabs = state_get(kOpenTabs).str();
  if (("\n" + tabs + "\n").find(key("\n", p) + "\n") == std::string::npos) {
    state_set(kOpenTabs, tabs + std::string(p) + "\n");
  }
  state_set(kCurrentFile, p);
  state_set(kCurrentProject, split_path(p));
  state_set(kSelectedPath, p);
  show_view(kEditorView);
}

ListValue open_tabs() {
  ListValue list;
  StrValue tabs = state_get(kOpenTabs);
  std::string_view rest = tabs.view();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) list.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

// Asked several times a frame: after a save the two keys hold one text, compared at once.
bool is_dirty(std::string_view p) { return !state_same(key(kBufferPrefix, p), key(kSavedPrefix, p)); }

void hold_tab_saves(std::string_view proj, bool held) { state_set(concat(kSavesHeldPrefix, proj), held ? "1" : ""); }

void save_tab(std::string_view p) {
  // A name with a control character never gets a tab; "tabs" could not hold it.
  if (p.empty() || !loaded(p) || has_control_character(p)) return;
  finish_save(p);
  if (SaveInFlight* running = save_in_flight(p)) {
    if (!running->carries_buffer(p)) running->again = true;
    return;
  }
  start_save(p);
}

void save_all_tabs() {
  finish_saves();
  for (const StrValue& p : open_tabs()) {
    if (is_dirty(p)) save_tab(p);
  }
}

void autosave_tabs() {
  finish_saves();
  std::optional<SteadyClock::duration> soonest;
  for (const StrValue& p : open_tabs()) {
    // A write still running brings a frame when it ends, and this looks again then.
    if (!is_dirty(p) || save_in_flight(p) != nullptr) continue;
    const SteadyClock::duration wait = autosave_wait(p);
    if (wait == SteadyClock::duration::zero()) {
      save_tab(p);
    } else if (!soonest || wait < *soonest) {
      soonest = wait;
    }
  }
  if (soonest) wake_after(std::chrono::duration<double>(*soonest).count());
}

void finish_saves() {
  std::vector<std::string> running;
  for (const auto& [p, save] : saves_in_flight()) running.push_back(p);
  for (const std::string& p : running) finish_save(p);
}

void wait_for_saves(std::string_view proj) {
  for (;;) {
    std::optional<std::pair<std::string, uint64_t>> next;
    for (const auto& [p, save] : saves_in_flight()) {
      if (proj.empty() || split_path(p) == proj) next.emplace(p, save.ticket);
    }
    if (!next) return;
    wait_for_write(next->second);
    finish_save(next->first);  // may start the save asked for meanwhile: waited for next round
  }
}

void close_tab(std::string_view p) {
  if (is_dirty(p)) save_tab(p);
  // A write that ends after the close could bring back a file the caller deletes next.
  wait_for_tab_save(p);
  // Closing would drop the only copy of the edits: the next open rereads the file.
  if (is_dirty(p)) return;
  std::string tabs;
  StrValue last;
  for (const StrValue& open : open_tabs()) {
    if (open == p) continue;
    tabs += open.view();
    tabs += '\n';
    last = open;
  }
  state_set(kOpenTabs, tabs);
  state_set(key(kLoadedPrefix, p), "");
  forget_disk_facts(p);
  last_writes().erase(std::string(p));
  drop_conflict(p);
  if (state_get(kCurrentFile) == p) {
    state_set(kCurrentFile, last);
    // The file shown and the project its actions go to stay one.
    if (!last.empty()) state_set(kCurrentProject, split_path(last));
  }
}

bool save_and_refresh() {
  // The user asked for this save: a write that keeps failing says so again.
  for (const StrValue& p : open_tabs()) state_set(key(kSaveFailedPrefix, p), "");
  save_all_tabs();
  wait_for_saves("");
  reload_changed_tabs();
  for (const StrValue& p : open_tabs()) {
    if (loaded(p) && is_dirty(p)) return false;  // a failed write or a change made outside
  }
  return true;
}

StrValue save_conflict() {
  while (!conflicts().empty() && !loaded(conflicts().front())) conflicts().erase(conflicts().begin());
  return conflicts().empty() ? StrValue() : StrValue(std::string_view(conflicts().front()));
}

bool save_waits_for_answer(std::string_view p) { return in_conflict(p); }

namespace {

// "main.zv" → "main copy.zv", then "main copy 2.zv" and so on, beside it.
std::optional<std::string> write_copy_beside(std::string_view p, std::string_view text) {
  const std::string rel(p);
  const size_t slash = rel.rfind('/');
  const size_t dot = rel.rfind('.');
  const size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : rel.size();
  for (int n = 1; n < 100; ++n) {
    const std::string copy = rel.substr(0, cut) + (n == 1 ? " copy" : " copy " + std::to_string(n)) + rel.substr(cut);
    if (try_write_new_file(studio_path(copy).view(), text).ok) return copy;
    if (!exists(studio_path(copy))) break;  // not taken, so it can't be written at all
  }
  return std::nullopt;
}

// The tab takes the file's text; false when the file is no longer text (an empty clean buffer
// would later be saved over it).
bool take_in_disk_text(std::string_view p) {
  const std::string path = studio_path(p).str();
  const FileFacts facts = file_facts(path, true);
  const ReadResult read = try_read_file(path);
  if (read.status == ReadStatus::missing) return true;  // gone meanwhile: the next save makes it again
  if (read.status != ReadStatus::text) {
    toast("Can't reload " + std::string(p) + " — it can't be read as UTF-8 text any more");
    return false;
  }
  remember_read(p, facts);
  state_set(key(kBufferPrefix, p), read.text);
  state_copy(key(kSavedPrefix, p), key(kBufferPrefix, p));
  return true;
}

}  // namespace

void answer_save_conflict(std::string_view p, ConflictAnswer answer) {
  if (!in_conflict(p)) return;
  drop_conflict(p);
  switch (answer) {
    case ConflictAnswer::Overwrite:
      start_save(p, true);
      return;
    case ConflictAnswer::Reload:
      if (!take_in_disk_text(p)) conflicts().push_back(std::string(p));  // still asked
      return;
    case ConflictAnswer::KeepBoth: {
      const StrValue edits = state_get(key(kBufferPrefix, p));
      const std::optional<std::string> copy = write_copy_beside(p, edits);
      if (!copy) {
        conflicts().push_back(std::string(p));  // nothing of the edits is dropped
        toast("Couldn't keep a copy of " + std::string(p) + " beside it");
        return;
      }
      (void)take_in_disk_text(p);  // a file no longer text keeps the tab's edits as they are
      open_tab(*copy);
      toast("Your edits are in " + *copy);
      return;
    }
  }
}

void reload_changed_tabs() {
  for (const StrValue& p : open_tabs()) {
    // The Studio's own write may be half done: what it finds would pass for someone else's.
    if (!loaded(p) || is_dirty(p) || save_in_flight(p) != nullptr) continue;
    if (saves_held(p)) continue;  // the pull takes in what it wrote
    std::string path = studio_path(p).str();
    const FileFacts facts = file_facts(path, true);
    if (unchanged_on_disk(p, facts)) continue;
    remember_read(p, facts);
    // A file that was deleted or can no longer be taken as text keeps its tab as it was.
    ReadResult read = try_read_file(path);
    if (read.status == ReadStatus::text) take_in_text(p, read.text);
  }
}

}  // namespace zv
