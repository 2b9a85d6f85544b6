// studio/space_round.cpp — the sync round: once a frame, one shared project at a time is pulled,
// its pull applied, at most one local change pushed and the push reply recorded; then a pause.
//
//   "sync.phase" ""   due → choose the target → its book, at the first round of a run, read on
//                        a thread and taken in parts ("book") → pull (job "sync") → "pull"
//                "pull" job done → begin_apply_pull → "apply"
//                "apply" the pull's file work done and recorded → begin_push_search → "look"
//                "look" the search done → the push started → "push", or "" with a pause
//                "push" job done → the reply recorded → "save", or, for a conflict, their
//                        copy written on a thread of its own → "copy"
//                "copy" the copy on disk → recorded → "save"
//                "save" the book written on a thread of its own → "" with a pause
//
// File work, hashing and parsing happen off the frame; a frame only starts and takes them.
//
// Targets: the open shared project every other round ("sync.alt"); else the shared folders of
// the studio folder ("spl.local", rebuilt every 10 s) in turn ("sync.rr").
//
// A round keeps the space id it started with ("sync.space"): a project renamed, deleted or
// shared anew meanwhile gets nothing of the old space's replies.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/encode.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {
namespace {

constexpr StateChoice<SyncPhase> kSyncPhase{"sync.phase", "", "book", "pull", "apply", "look", "push", "copy",
                                            "save"};
constexpr double kRoundPause = 2.0;          // seconds from the end of a round to the next
constexpr double kLocalListSeconds = 10.0;  // how long the list of shared folders holds
constexpr uint64_t kBookReadInFrame = 64 * 1024;  // bytes of a sync file read in the frame (some 600 files)

// "sp.hold:" + proj: the time before which a pull too large to fetch isn't asked for again.
StrValue hold_key(std::string_view proj) { return concat(kPullHoldPrefix, proj); }

void end_round(double now) {
  kSyncPhase.set(SyncPhase::Idle);
  state_set(kSyncNext, number_to_text(now + kRoundPause, 1));
  // An idle window runs its timers once a second: without asking, the next round would start up
  // to a second late, on each side of an exchange. The timers, not a frame: a round that finds
  // nothing changes nothing on screen.
  timers_after(kRoundPause);
}

// [SECTION] Choosing the target

// The shared folders of the studio folder, each with "\n"; hidden names and plain files never.
StrValue shared_folders() {
  std::string kept;
  for (const StrValue& name : list_dir(studio_root())) {
    if (name.view().starts_with('.') || !is_dir(studio_path(name))) continue;
    if (project_is_shared(name)) kept += name.str() + "\n";
  }
  return value_from_string(std::move(kept));
}

// The next background space in turn, or "" when there is none but the open project.
StrValue next_background_space(double now, std::string_view open) {
  if (now > float_or_zero(state_get(kSharedFoldersUntil))) {
    state_set(kSharedFolders, shared_folders());
    state_set(kSharedFoldersUntil, number_to_text(now + kLocalListSeconds, 1));
  }
  std::vector<StrValue> candidates;
  const StrValue listed = state_get(kSharedFolders);
  std::string_view rest = listed.view();
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view name = rest.substr(0, end);
    if (!name.empty() && name != open) candidates.emplace_back(name);
  }
  if (candidates.empty()) return {};
  const auto count = static_cast<int64_t>(candidates.size());
  int64_t turn = text_to_int(state_get(kSyncTurn), 0);
  if (turn < 0 || turn >= count) turn = ((turn % count) + count) % count;
  state_set(kSyncTurn, int_to_text(turn + 1));
  return candidates[static_cast<size_t>(turn)];
}

// The project this round serves, or "" when no project is shared.
StrValue choose_target(double now) {
  const StrValue open = state_get(kCurrentProject);
  const bool open_shared = project_is_shared(open);
  if (open_shared && !state_is(kSyncAlternate, "1")) {
    state_set(kSyncAlternate, "1");
    return open;
  }
  state_set(kSyncAlternate, "");
  StrValue target = next_background_space(now, open);
  if (target.empty() && open_shared) target = open;
  return target;
}

// [SECTION] The round's steps

// Whether the round's project is still a folder bound to the space it started with.
bool round_still_bound(std::string_view proj) {
  const StrValue space = state_get(kSyncSpace);
  return !space.empty() && is_dir(studio_path(proj)) && read_space_id(proj) == space;
}

// The open file's path inside the target, for the space's presence list; "" for another project.
StrValue open_file_in(std::string_view target) {
  if (!state_is(kCurrentProject, target)) return {};
  const StrValue file = state_get(kCurrentFile);
  const std::string prefix = std::string(target) + "/";
  return file.view().starts_with(prefix) ? StrValue(file.view().substr(prefix.size())) : StrValue();
}

void start_pull(double now, std::string_view target) {
  if (!state_is(concat(kBookLoadedPrefix, target), "1") &&
      file_facts(studio_path(concat(target, "/.zovr/sync.txt"))).size > kBookReadInFrame) {
    // A large book would hold the frame: it is read on a thread and taken in parts first.
    state_set(kSyncProject, target);
    kSyncPhase.set(SyncPhase::Book);
    begin_book_load(target);
    return;
  }
  prepare_sync_book(target);
  const StrValue space = read_space_id(target);
  if (space.empty()) {
    end_round(now);
    return;
  }
  if (now < float_or_zero(state_get(hold_key(target)))) {
    // Its changes can't be fetched yet: the round only offers a local change.
    state_set(kSyncProject, target);
    state_set(kSyncSpace, space);
    begin_push_search(target);
    return;
  }
  StrValue since = state_get(concat(kBookSeqPrefix, target));
  if (since.empty()) since = StrValue::literal("0");
  const std::string body =
      JsonObject().text("space", space).raw("since", since).text("file", open_file_in(target)).take();
  kSyncPhase.set(SyncPhase::Pull);
  state_set(kSyncProject, target);
  state_set(kSyncSpace, space);
  start_sync_request("/v1/space/pull", body);
}

// Megabytes of a body, rounded up, as the notice shows them.
StrValue megabytes(uint64_t bytes) { return int_to_text(static_cast<int64_t>((bytes + 999'999) / 1'000'000)); }

// After the pull (and its file work): at most one local change offered.
void after_pull(double now) {
  const StrValue proj = state_get(kSyncProject);
  kSyncPhase.set(SyncPhase::Idle);
  if (!round_still_bound(proj)) {
    end_round(now);
    return;
  }
  begin_push_search(proj);
}

void pull_done(double now) {
  const StrValue proj = state_get(kSyncProject);
  if (!round_still_bound(proj)) {
    end_round(now);
    return;
  }
  if (const uint64_t oversize = job_oversize(kSyncJob); oversize > 0) {
    // Not offline: the same request would only fail again, so it waits a while.
    state_set(kSyncState, kSyncTooLarge);
    state_set(kSyncWaiting, megabytes(oversize));
    state_set(hold_key(proj), number_to_text(now + kTooLargeSeconds, 1));
    after_pull(now);
    return;
  }
  // The body was parsed on the job's thread; the files are written on the pull's own.
  begin_apply_pull(proj, job_status(kSyncJob) == 200 ? take_job_json(kSyncJob) : std::nullopt);
  kSyncPhase.set(SyncPhase::Apply);
  if (apply_pull_step()) after_pull(now);
}

// [SECTION] The push reply

// The reply is in the book: the book file is written off the frame, then the pause.
void save_book_then_end(std::string_view proj) {
  kSyncPhase.set(SyncPhase::Save);
  begin_book_save(proj);
}

// What a push reply says, once checked whole.
struct PushOutcome {
  enum class Kind { Offline, Accepted, Conflict, NotTaken, Refused };
  Kind kind = Kind::Offline;
  StrValue rev;
  StrValue by;
  StrValue theirs;
};

// A 5xx is a passing fault of the service, retried like no answer; a reply that lacks what its
// kind needs is taken the same way. doc: the body as parsed (on the job's thread for a 200).
PushOutcome read_push_reply(const std::optional<JsonDoc>& doc, int64_t status) {
  using Kind = PushOutcome::Kind;
  PushOutcome outcome;
  if (status <= 0 || status == 403 || status == 429 || status >= 500) return outcome;
  if (!doc) return outcome;
  if (status != 200) {
    outcome.kind = Kind::Refused;
    return outcome;
  }
  const std::optional<int64_t> rev = doc->whole_number("rev");
  if (doc->text("ok") == std::optional<StrValue>(StrValue::literal("true"))) {
    if (!rev || *rev < 0) return outcome;
    outcome.kind = Kind::Accepted;
    outcome.rev = int_to_text(*rev);
    return outcome;
  }
  if (!doc->at("conflict")) {
    outcome.kind = Kind::NotTaken;
    return outcome;
  }
  const std::optional<StrValue> by = doc->string_text("by");
  const std::optional<JsonDoc> content = doc->at("content");
  const std::optional<StrValue> theirs = content ? content->string_text() : std::nullopt;
  const bool deleted_there = content && content->text() == std::optional<StrValue>(StrValue::literal("null"));
  if (!rev || *rev < 0 || !by || (!theirs && !deleted_there)) return outcome;
  outcome.kind = Kind::Conflict;
  outcome.rev = int_to_text(*rev);
  outcome.by = *by;
  outcome.theirs = theirs.value_or(StrValue());
  return outcome;
}

// The copy of a push conflict being written; window thread only. One at a time: the round waits.
struct CopyWork {
  std::string proj;
  StrValue path;
  PushOutcome outcome;
  std::optional<StrValue> copy;  // its path once written
  std::vector<std::string> notices;
  std::atomic<bool> done{false};
};

std::shared_ptr<CopyWork>& current_copy() {
  static auto* work = new std::shared_ptr<CopyWork>;
  return *work;
}

void write_copy(CopyWork& work) {
  try {
    run_push_work_hook();
    work.copy = save_their_version(work.proj, work.path, work.outcome.by, work.outcome.theirs, work.notices);
  } catch (const ThreadEndedByRuntimeError&) {
    work.copy.reset();  // a runtime error ends this write alone: nothing recorded, pulled again
  } catch (const std::exception&) {
    work.copy.reset();
  }
}

// Their version is on disk (or couldn't be written): the book and the screen learn of it.
void copy_done(double now) {
  const std::shared_ptr<CopyWork> work = std::move(current_copy());
  current_copy().reset();
  if (!work || !round_still_bound(work->proj)) {
    end_round(now);
    return;
  }
  const PushOutcome& outcome = work->outcome;
  for (const std::string& notice : work->notices) toast(notice);
  // Without their copy on disk nothing is recorded: the next pull brings their text again.
  if (work->copy) {
    const StrValue& copy = *work->copy;
    take_in_text(concat(concat(work->proj, "/"), copy), outcome.theirs);
    state_set(sync_file_key(kCopyKey, work->proj, copy), sha256_hex(outcome.theirs));
    toast(icon("warning").str() + "  " + person_name(outcome.by).str() + " changed " + work->path.str() +
          " at the same time — their version is saved next to yours" +
          (copy == conflict_copy_name(work->path, outcome.by) ? "" : " as " + copy.str()));
    sync_note_file(work->proj, work->path, outcome.rev, sha256_hex(outcome.theirs));
    book_set(kRefusedPrefix, work->proj, work->path, "");
  }
  save_book_then_end(work->proj);
}

void begin_copy(const StrValue& proj, const StrValue& path, PushOutcome outcome) {
  auto work = std::make_shared<CopyWork>();
  work->proj = proj.str();
  work->path = path;
  work->outcome = std::move(outcome);
  current_copy() = work;
  kSyncPhase.set(SyncPhase::Copy);
  run_off_frame(work, write_copy, write_copy);
}

void push_done(double now) {
  using Kind = PushOutcome::Kind;
  const StrValue proj = state_get(kSyncProject);
  const StrValue path = state_get(kSyncPath);
  if (!round_still_bound(proj)) {
    end_round(now);
    return;
  }
  const int64_t status = job_status(kSyncJob);
  // A 200 was parsed on the job's thread; a refusal's body is a short message.
  const StrValue body = status == 200 ? StrValue() : job_output(kSyncJob);
  const std::optional<JsonDoc> doc = status == 200 ? take_job_json(kSyncJob) : json_document(body.view());
  PushOutcome outcome = read_push_reply(doc, status);
  if (outcome.kind != Kind::Offline) note_answered_push(proj, path);
  switch (outcome.kind) {
    case Kind::Offline:
      state_set(kSyncState, kSyncOffline);
      note_failed_push(proj, path);
      end_round(now);
      return;
    case Kind::Accepted:
      sync_note_file(proj, path, outcome.rev, state_get(kSyncSha));
      book_set(kRefusedPrefix, proj, path, "");
      break;
    case Kind::Conflict:
      begin_copy(proj, path, std::move(outcome));
      return;
    case Kind::NotTaken:
      break;
    case Kind::Refused: {
      // The book keeps what was last exchanged, so a later remote change still meets this text.
      const StrValue sha = state_get(kSyncSha);
      book_set(kRefusedPrefix, proj, path, sha.empty() ? StrValue(kRefusedDeletion) : sha);
      toast(icon("warning").str() + "  " + path.str() + " can't be shared: " + core_error_text(body, status).str());
      break;
    }
  }
  save_book_then_end(proj);
}

}  // namespace

namespace {
HttpJobLimits sync_limits() {
  return HttpJobLimits{std::chrono::seconds(kSyncExchangeSeconds), kSyncReplyLimit,
                       std::chrono::seconds(kSyncStallSeconds)};
}
}  // namespace

void start_sync_request(std::string_view path, std::string_view body) {
  core_post_job(kSyncJob, path, body, sync_limits());
}

void start_sync_request(std::string_view path, PreparedBody body) {
  core_post_prepared_job(kSyncJob, path, std::move(body), sync_limits());
}

StrValue too_large_words() {
  if (!state_is(kSyncState, kSyncTooLarge)) return {};
  // The pull brings each changed file's latest text: smaller or removed files shrink what waits.
  return concat(concat("the waiting changes are too large to fetch (", state_get(kSyncWaiting)),
                " MB) — ask the others to remove or shrink their largest files");
}

SyncPhase sync_phase() { return kSyncPhase.get(); }

void set_sync_phase(SyncPhase phase) { kSyncPhase.set(phase); }

void sync_tick() {
  const SyncPhase phase = kSyncPhase.get();
  const double now = core_now();
  if (phase == SyncPhase::Idle) {
    if (now <= float_or_zero(state_get(kSyncNext))) return;
    const StrValue target = choose_target(now);
    if (target.empty()) {
      end_round(now);
      return;
    }
    start_pull(now, target);
  } else if (phase == SyncPhase::Book) {
    if (book_load_step()) {
      kSyncPhase.set(SyncPhase::Idle);
      start_pull(now, state_get(kSyncProject));
    }
  } else if (phase == SyncPhase::Pull) {
    if (job_ready(kSyncJob)) pull_done(now);
  } else if (phase == SyncPhase::Apply) {
    if (apply_pull_step()) after_pull(now);
  } else if (phase == SyncPhase::Look) {
    bool dropped = false;
    const auto still_bound = [&dropped] {
      dropped = !round_still_bound(state_get(kSyncProject));
      return !dropped;
    };
    if (push_search_step(still_bound) && dropped) end_round(now);
  } else if (phase == SyncPhase::Push) {
    if (job_ready(kSyncJob)) push_done(now);
  } else if (phase == SyncPhase::Copy) {
    const std::shared_ptr<CopyWork>& work = current_copy();
    if (!work || work->done.load(std::memory_order_acquire)) copy_done(now);
  } else if (phase == SyncPhase::Save) {
    if (book_save_step()) end_round(now);
  }
}

}  // namespace zv
