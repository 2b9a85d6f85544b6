// studio/publish.cpp — publish records and version folders of a project, the live version's
// short cache, and publishing: the check's start and its reply (poll_publish_check), the
// new version copied from the checked project off the frame, and what killed publishes left.
// Uses the runtime's text, JSON, files and state built-ins, the service client and the toasts.

#include "studio/publish.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/deskapp.h"
#include "studio/main_output.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {

namespace {
constexpr StateChoice<PublishPhase> kPublishPhase{"pub.phase", "", "checking"};
constexpr double kLiveVersionCache = 3.0;  // seconds a read live version is trusted
constexpr std::string_view kDefaultRecord = "{\"version\":0,\"history\":[]}";
constexpr int64_t kKeptVersions = 9;  // versions a publish keeps, the new one included

StrValue record_path(std::string_view proj) { return concat(proj, "/.zovr/live.json"); }
}  // namespace

// [SECTION] The publish record

StrValue read_live_json(std::string_view proj) {
  StrValue text = read_small_file(studio_path(record_path(proj)), kPublishRecordLimit);
  if (!json_valid(text)) return StrValue::literal(kDefaultRecord);
  return text;
}

namespace {
// Drops the cached live version, so the next read takes the record from the disk.
void forget_live_version(std::string_view proj) { state_set(concat(concat(kLiveVersionPrefix, proj), ":t"), ""); }
}  // namespace

FileResult write_live_json(std::string_view proj, int64_t version, std::string_view items) {
  // The first publish of a project may be the first thing to need its ".zovr" folder.
  if (FileResult made = try_make_dir(studio_path(concat(proj, "/.zovr"))); !made.ok) return made;
  const std::string text = JsonObject(items.size()).number("version", version).items("history", {items}).take();
  FileResult written = try_write_file(studio_path(record_path(proj)), text);
  // After the write: a read made before it would otherwise be trusted for seconds.
  forget_live_version(proj);
  return written;
}

namespace {
StrValue history_entry(std::string_view v, std::string_view note, std::string_view when) {
  return JsonObject().text("v", v).text("note", note).text("when", when).take_value();
}
}  // namespace

StrValue history_item(std::string_view record, int64_t i) {
  std::optional<JsonDoc> item;
  if (const std::optional<JsonDoc> doc = json_document(record); doc && i >= 0) {
    item = doc->at(concat(concat("history[", int_to_text(i)), "]").view());
  }
  // A record changed by hand may lack a member: that member reads as "".
  auto member_text = [&](std::string_view key) {
    return item ? item->text(key).value_or(StrValue()) : StrValue();
  };
  return history_entry(member_text("v"), member_text("note"), member_text("when"));
}

StrValue version_dir(std::string_view proj, int64_t n) {
  return value_from_string(std::string(proj) + "/.zovr/versions/v" + int_to_text(n).str());
}

int64_t record_live_version(std::string_view record) {
  // A record changed by hand whose "version" is no whole number reads as never published.
  return json_has(record, "version") ? text_to_int(json_text(record, "version"), 0) : 0;
}

int64_t live_version(std::string_view proj) {
  const StrValue n = cached_for(concat(kLiveVersionPrefix, proj), kLiveVersionCache,
                                [proj] { return int_to_text(record_live_version(read_live_json(proj))); });
  return text_to_int(n, 0);
}

std::optional<int64_t> version_number(std::string_view v) {
  // Two fallbacks agree only when the text is a whole number.
  const int64_t n = text_to_int(v, 0);
  if (n != text_to_int(v, 1) || n == std::numeric_limits<int64_t>::max()) return std::nullopt;
  return n;
}

std::vector<KeptVersion> kept_versions(std::string_view record) {
  std::vector<KeptVersion> listed;
  const std::optional<JsonDoc> doc = json_document(record);
  if (!doc) return listed;
  for (int64_t i = 0;; ++i) {
    const std::optional<JsonDoc> item = doc->at(concat(concat("history[", int_to_text(i)), "]").view());
    if (!item) break;
    const std::optional<StrValue> v = item->text("v");
    if (!v) continue;
    if (const std::optional<int64_t> n = version_number(*v)) listed.push_back({i, *n});
  }
  return listed;
}

int64_t next_version_number(const std::vector<KeptVersion>& kept) {
  int64_t n = 1;
  for (const KeptVersion& item : kept) n = std::max(n, item.v + 1);
  return n;
}

// [SECTION] Publishing
//
// Call flow (frame thread unless said):
//   start_publish_check           the check goes out as the job "pubcheck"
//   poll_publish_check → publish_complete   the copy thread started
//   copy thread                   number and journal; the checked project unchanged? its entries
//                                 into a staging folder; staging renamed to vN, record written,
//                                 pruned folders renamed away and deleted on a thread of their own
//   poll_publish_check → finish_publish     the outcome told, the desktop app's build started
// The journal (.zovr/versions/.publish) names the version being made and, once the record is
// about to be written, the versions it prunes, so that finish_interrupted_publish can tell a
// killed publish's folders from a user's: it removes the first and finishes the second.

namespace {

constexpr std::string_view kJournal = "/.publish";   // in the versions folder
constexpr std::string_view kStaging = ".staging-";   // a copy being made
constexpr std::string_view kTrash = ".trash-";       // a pruned version being deleted

StrValue versions_folder(std::string_view proj) { return concat(proj, "/.zovr/versions"); }

// What the check was sent for: the project's source files object, as a digest.
StrValue sources_digest(std::string_view proj) {
  return sha256_hex(folder_files_object(proj));
}

// A top-level entry that no version holds: hidden ones, the terminal AI's notes, the desktop app.
bool left_out_of_versions(std::string_view name) {
  return name.starts_with(".") || name == "ZOVR_FOR_AI.md" || name == "CLAUDE.md" || name == "Desktop app";
}

bool not_published(std::string_view reason) {
  const StrValue text = concat("Not published: ", reason);
  state_set(kPublishMessage, text);
  set_output(text);
  return false;
}

std::atomic<int> g_deletes_running{0};

// Deletes whole folders on a thread of its own: a pruned version can hold thousands of files.
void delete_in_background(std::vector<std::string> paths) {
  if (paths.empty()) return;
  g_deletes_running.fetch_add(1);
  std::thread([paths = std::move(paths)] {
    for (const std::string& path : paths) (void)try_delete_path(path);
    g_deletes_running.fetch_sub(1);
  }).detach();
}

// Renames a version folder out of the way (at once, so no half-deleted vN is ever seen), then
// deletes it in the background. An entry the rename can't move is left as it is.
void prune_folder(const std::string& folder, const std::string& versions, std::vector<std::string>& doomed) {
  const std::string trash = versions + "/" + std::string(kTrash) + random_id().str();
  if (try_move_path(folder, trash).ok) doomed.push_back(trash);
}

// The copy of one publish, shared by the frame thread and the copy thread. The thread writes
// the results, then sets done; the frame thread reads them only after seeing done.
struct VersionCopy {
  std::string proj;                      // root-relative
  std::string project;                   // absolute
  std::string staging;                   // absolute; made only when something is copied
  std::string staging_rel;               // root-relative
  std::string checked_digest;            // of the files object the check was sent
  std::string note;                      // the version's note
  int64_t number = 0;
  // results
  std::string failure;                   // why nothing was published; empty when it was
  bool changed = false;                  // the project differs from what was checked
  bool copied_any = false;
  FileResult result;
  std::vector<std::string> links_out;    // left out: links leading out of the project
  std::vector<std::string> written;      // every file and folder the copy made, in order
  std::optional<StrValue> files;         // the version's files object, for its desktop app
  std::atomic<bool> done{false};
};

std::shared_ptr<VersionCopy> g_copy;  // frame thread only

WorkHook& publish_copy_hook() {
  static auto* hook = new WorkHook;
  return *hook;
}

// Copies the entries a version holds in one walk of the project: links that stay inside it as
// their targets' files (the project walk's rule), links that lead out of it left out and named,
// a link back to a folder above (`self -> .`) never entered again, and none into the project's
// own ".zovr", where this copy is being made.
void copy_entries(VersionCopy& copy) {
  const std::string own = copy.project + "/.zovr";
  bool held = false;
  walk_tree(copy.project, [&](const TreeEntry& entry) {
    if (!copy.result.ok) return false;
    const bool top = entry.relative.find('/') == std::string_view::npos;
    if (top && left_out_of_versions(entry.name)) return false;
    if (entry.link) {
      if (entry.facts.kind == FileKind::missing || entry.outside) {
        copy.links_out.emplace_back(entry.relative);
        return false;
      }
      if (lies_inside(entry.path, own)) return false;
      if (entry.facts.kind == FileKind::folder && lies_inside(copy.project, entry.path)) return false;
    }
    const std::string to = copy.staging + "/" + std::string(entry.relative);
    copy.copied_any = true;
    const bool folder = entry.facts.kind == FileKind::folder;
    copy.result = folder ? try_make_dir(to) : try_copy_path(entry.path, to);
    if (copy.result.ok) copy.written.push_back(to);
    if (top && !held) {
      held = true;
      publish_copy_hook().run();
    }
    return folder;
  }, copy.project);
}

// Makes every path durable, several side by side: one sync after another waits for a journal
// commit of its own each time, while syncs that run together share commits. The first failure.
FileResult sync_paths(const std::vector<std::string>& paths) {
  constexpr size_t kSyncers = 8;
  constexpr size_t kPathsPerSyncer = 64;  // fewer paths than this take one thread
  std::atomic<size_t> next{0};
  std::mutex lock;
  FileResult failure;
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      FileResult synced = try_sync_path(paths[i]);
      if (synced.ok) continue;
      std::lock_guard hold(lock);
      if (failure.ok) failure = std::move(synced);
    }
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < std::min(kSyncers, paths.size() / kPathsPerSyncer + 1); ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones running do it all
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return failure;
}

// The copy thread's work.
void make_version_copy(VersionCopy& copy) {
  copy_entries(copy);
  if (!copy.result.ok) {
    (void)try_delete_path(copy.staging);
    return;
  }
  // Compared after the copy, so that a save during it can't leave a version of mixed files.
  if (sources_digest(copy.proj).str() != copy.checked_digest) {
    copy.changed = true;
    return;
  }
  if (!copy.copied_any) return;
  // Only a version with a main.zv gets a desktop app.
  if (file_facts(copy.staging + "/main.zv").kind != FileKind::missing) {
    copy.files = folder_files_object(copy.staging_rel);
  }
  // The copy's data goes to the disk here: otherwise the first fsync of the frame thread (the
  // journal, the record) would wait for all of it. Only what the copy wrote: a flush of the whole
  // file system would wait for every other program's unwritten data too. The staging folder
  // last, once all it holds is durable.
  copy.result = sync_paths(copy.written);
  if (copy.result.ok) copy.result = try_sync_path(copy.staging);
  if (!copy.result.ok) (void)try_delete_path(copy.staging);
}

FileResult write_journal(std::string_view proj, int64_t n, const std::vector<int64_t>& pruned) {
  std::string text = int_to_text(n).str() + "\n";
  for (int64_t v : pruned) text += int_to_text(v).str() + " ";
  return try_write_file(studio_path(concat(versions_folder(proj), kJournal)), text);
}

void end_journal(std::string_view proj) { remove_file_quiet(studio_path(concat(versions_folder(proj), kJournal))); }

}  // namespace

namespace {

// finish_interrupted_publish's work, on any thread.
void clear_interrupted_publish(std::string_view proj) {
  // A roll-back killed while writing the record leaves its temporary file with no versions folder
  // to look at.
  remove_stale_temporary_files(studio_path(concat(proj, "/.zovr")));
  const std::string versions = studio_path(versions_folder(proj)).str();
  if (file_facts(versions).kind != FileKind::folder) return;
  std::vector<std::string> doomed;
  const ReadResult journal = try_read_file(versions + std::string(kJournal), {.follow_links = false, .max_bytes = 4096});
  if (journal.status == ReadStatus::text) {
    const std::string_view text = journal.text.view();
    const size_t line = text.find('\n');
    const std::optional<int64_t> n = version_number(text.substr(0, line));
    std::vector<int64_t> listed;
    for (const KeptVersion& item : kept_versions(read_live_json(proj))) listed.push_back(item.v);
    auto is_listed = [&](int64_t v) { return std::find(listed.begin(), listed.end(), v) != listed.end(); };
    if (n && !is_listed(*n)) {
      // Killed before the record named it: the folder is only this publish's copy.
      const std::string folder = studio_path(version_dir(proj, *n)).str();
      if (file_facts(folder).kind == FileKind::folder) prune_folder(folder, versions, doomed);
    } else if (n && line != std::string_view::npos) {
      // Killed after the record was written: finish pruning.
      std::string_view rest = text.substr(line + 1);
      while (!rest.empty()) {
        const size_t gap = rest.find(' ');
        const std::optional<int64_t> v = version_number(rest.substr(0, gap));
        rest = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
        if (!v || is_listed(*v)) continue;
        const std::string folder = studio_path(version_dir(proj, *v)).str();
        if (file_facts(folder).kind == FileKind::folder) prune_folder(folder, versions, doomed);
      }
    }
  }
  end_journal(proj);
  // Staging copies and pruned versions whose deletion a kill cut short.
  for (const std::string& name : list_dir_bytes(versions)) {
    if (name.starts_with(kStaging) || name.starts_with(kTrash)) doomed.push_back(versions + "/" + name);
  }
  remove_stale_temporary_files(versions);
  delete_in_background(std::move(doomed));
}

// The copy thread's first step: the number, the versions folder, the journal. False (with the
// reason) when nothing can be published.
bool prepare_version(VersionCopy& copy) {
  const StrValue proj(copy.proj);
  clear_interrupted_publish(proj);

  // NUMBER: one above every kept version; the live one plays no part.
  const int64_t n = next_version_number(kept_versions(read_live_json(proj)));
  const StrValue number = int_to_text(n);
  copy.number = n;

  const StrValue versions = versions_folder(proj);
  const StrValue target = version_dir(proj, n);
  if (FileResult made = try_make_dir(studio_path(versions)); !made.ok) {
    copy.failure = made.error;
    return false;
  }
  if (file_facts(studio_path(target)).kind != FileKind::missing) {
    // A folder the record doesn't list (a hand edit, an older Studio) is kept, aside.
    const StrValue aside = concat(concat(concat(versions, "/.orphan-v"), number), concat("-", random_id()));
    if (FileResult moved = try_move_path(studio_path(target), studio_path(aside)); !moved.ok) {
      copy.failure = moved.error;
      return false;
    }
  }
  if (FileResult written = write_journal(proj, n, {}); !written.ok) {
    copy.failure = written.error;
    return false;
  }
  return true;
}

// The copy thread's last step: the copy becomes vN, the record names it, pruned versions go.
void record_version(VersionCopy& copy) {
  const StrValue proj(copy.proj);
  const int64_t n = copy.number;
  const StrValue number = int_to_text(n);
  const StrValue versions = versions_folder(proj);
  const std::string versions_abs = studio_path(versions).str();
  const StrValue target = version_dir(proj, n);
  auto abandon = [&](std::string reason) {
    if (copy.copied_any) (void)try_delete_path(copy.staging);
    end_journal(proj);
    copy.failure = std::move(reason);
  };
  if (copy.changed) return abandon("the project changed while it was being published — publish again.");
  if (!copy.result.ok) return abandon("copying the project into v" + number.str() + " failed — " + copy.result.error);
  // Nothing to copy (only names a version never holds): no folder at all.
  if (copy.copied_any) {
    if (FileResult renamed = try_move_path(copy.staging, studio_path(target)); !renamed.ok) return abandon(renamed.error);
  }

  // RECORD: the kept items in their order, the new one last; pruned folders go only after.
  const StrValue record = read_live_json(proj);
  std::string kept;
  std::vector<int64_t> pruned;
  for (const KeptVersion& item : kept_versions(record)) {
    if (item.v > n - kKeptVersions) {
      kept += history_item(record, item.index).str() + ",";
    } else {
      pruned.push_back(item.v);
    }
  }
  kept += history_entry(number, copy.note, number_to_text(unix_time(), 0)).view();
  // The journal names the pruned versions before the record drops them (one write less without).
  FileResult written = pruned.empty() ? FileResult{} : write_journal(proj, n, pruned);
  if (written.ok) written = write_live_json(proj, n, kept);
  if (!written.ok) {
    if (copy.copied_any) (void)try_delete_path(studio_path(target));
    end_journal(proj);
    copy.failure = "the publish record couldn't be written — " + written.error;
    return;
  }
  std::vector<std::string> doomed;
  for (int64_t v : pruned) {
    if (is_dir(studio_path(version_dir(proj, v)))) prune_folder(studio_path(version_dir(proj, v)).str(), versions_abs, doomed);
  }
  delete_in_background(std::move(doomed));
  end_journal(proj);
}

}  // namespace

void finish_interrupted_publish(std::string_view proj) {
  if (g_copy && g_copy->proj == proj) return;  // this Studio's own publish is under way
  clear_interrupted_publish(proj);
}

void finish_interrupted_publishes() {
  for (const std::string& name : list_dir_bytes(studio_root())) {
    if (!name.starts_with('.')) finish_interrupted_publish(name);
  }
}

namespace {

// The publish check whose body is still being made off the frame, with the stamp "pub.phase" had
// then (a phase set since drops it). Frame thread only.
PhaseRequest g_check_body;

}  // namespace

void start_publish_check(std::string_view note) {
  save_all_tabs();
  const StrValue proj = state_get(kCurrentProject);
  wait_for_saves(proj);  // the files object is read from the disk
  state_set(kPublishNote, note);
  kPublishPhase.set(PublishPhase::Checking);
  set_override_path("");
  // The reply publishes the project that was checked, and only as it was checked.
  state_set(kPublishProject, proj);
  state_set(kPublishFiles, "");
  g_check_body.start(kPublishPhase.stamp(), start_project_request(proj, ""));
}

bool publish_check_sending() {
  if (g_check_body.building(kPublishPhase.stamp())) return true;
  const std::shared_ptr<ProjectRequest> request = g_check_body.take(kPublishPhase.stamp());
  if (!request) return false;
  if (request->failed) {
    kPublishPhase.set(PublishPhase::Idle);
    state_set(kPublishMessage, kNoMemoryForFiles);
    set_output(concat("Not published: ", kNoMemoryForFiles));
    return true;
  }
  state_set(kPublishFiles, request->files_sha256);
  core_post_prepared_job(kPublishCheckJob, "/v1/check", std::move(request->body));
  if (!request->left_out.empty()) set_output(request->left_out);
  return false;
}

bool publish_complete() {
  if (g_copy) return not_published("a publish is still being made.");
  const StrValue proj = state_get(kPublishProject);
  if (proj.empty() || !is_dir(studio_path(proj))) return not_published("the project isn't there any more.");

  // NUMBER, journal, COPY and RECORD on a thread of its own: each writes to the disk and waits
  // for it. finish_publish takes it up on a later frame.
  auto copy = std::make_shared<VersionCopy>();
  copy->proj = proj.str();
  copy->project = studio_path(proj).str();
  copy->staging_rel = concat(versions_folder(proj), concat("/", kStaging)).str() + random_id().str();
  copy->staging = studio_path(copy->staging_rel).str();
  copy->checked_digest = state_get(kPublishFiles).str();
  copy->note = state_get(kPublishNote).str();
  g_copy = copy;
  std::thread([copy] {
    if (prepare_version(*copy)) {
      try {
        make_version_copy(*copy);
      } catch (const std::bad_alloc&) {
        // Memory ran out on this thread: the publish fails with a sentence, the Studio goes on.
        copy->result = {false, "there wasn't enough memory"};
        copy->copied_any = true;  // what was made is removed
      }
      record_version(*copy);
    }
    copy->done.store(true, std::memory_order_release);
    request_repaint();
  }).detach();
  return true;
}

bool publish_copying() { return g_copy != nullptr; }

PublishPhase publish_phase() { return kPublishPhase.get(); }

bool publish_deleting() { return g_deletes_running.load() > 0; }

bool publish_under_way(std::string_view proj) {
  // The copy outlives the check's phase only in tests that drive it directly.
  if (g_copy) return proj.empty() || g_copy->proj == proj;
  if (kPublishPhase.get() == PublishPhase::Idle) return false;
  return proj.empty() || state_get(kPublishProject) == proj;
}

bool refused_while_publishing(std::string_view proj, std::string_view action) {
  if (!publish_under_way(proj)) return false;
  toast(icon("warning").str() + "  Can't " + std::string(action) + " while " + std::string(proj) +
        " is being published — try again once it's done");
  return true;
}

void set_publish_copy_hook(std::function<void()> hook) { publish_copy_hook().set(std::move(hook)); }

std::optional<bool> finish_publish() {
  if (!g_copy || !g_copy->done.load(std::memory_order_acquire)) return std::nullopt;
  const std::shared_ptr<VersionCopy> copy = std::move(g_copy);
  g_copy.reset();
  // The copy's thread wrote the record; a frame may have cached the old live version meanwhile.
  forget_live_version(copy->proj);
  if (!copy->failure.empty()) return not_published(copy->failure);
  const StrValue proj(copy->proj);
  const int64_t n = copy->number;
  const StrValue number = int_to_text(n);
  const StrValue target = version_dir(proj, n);

  toast(icon("rocket").str() + "  " + proj.str() + " v" + number.str() + " is live");
  std::string said = "Published " + proj.str() + " v" + number.str() +
                     " — the live version is now exactly what's in your project folder. The 9 newest versions are "
                     "kept under Versions (list icon, top bar): preview any of them, make one live again, or restore "
                     "its files.\n\nBuilding the desktop app of v" +
                     number.str() + " for this computer…";
  if (!copy->links_out.empty()) {
    said += "\n\nLeft out of v" + number.str() + " — links that lead out of the project:";
    for (const std::string& path : copy->links_out) said += "\n  " + path;
  }
  set_output(said);
  if (copy->files) start_app_build(proj, target, n, std::move(copy->files));
  return true;
}

void poll_publish_check() {
  if (kPublishPhase.get() != PublishPhase::Checking) return;
  // A passed check keeps the phase while its version is copied.
  if (publish_copying()) {
    const std::optional<bool> published = finish_publish();
    if (!published) return;
    kPublishPhase.set(PublishPhase::Idle);
    if (*published) {
      state_set(kPublishMessage, "");
      state_set(kVersionNoteField, "");
    }
    return;
  }
  if (publish_check_sending() || !job_ready(kPublishCheckJob)) return;
  kPublishPhase.set(PublishPhase::Idle);
  const CompilerReply reply = compiler_reply(kPublishCheckJob);
  if (reply.kind == CompilerReply::Kind::NoAnswer) {
    state_set(kPublishMessage, reply.text);
    set_output(concat("Not published: ", reply.text));
    return;
  }
  if (reply.kind == CompilerReply::Kind::Problems) {
    const StrValue text = concat("Not published — the compiler found problems. Fix them first:\n\n", reply.text);
    state_set(kPublishMessage, text);
    set_output(text);
    toast(concat(icon("warning"), "  Not published — see the problems below"));
    return;
  }
  if (publish_complete()) kPublishPhase.set(PublishPhase::Checking);  // the note stays when it fails
}

}  // namespace zv
