// studio/space_push.cpp — finding the first local change of a shared project and sending it to
// its space as one push (job "sync"); the sync round reads the reply.
//
//   frame:          begin_push_search(proj)   book loaded, "sync.phase" "look", thread started
//   search thread:  find_next_change          watcher asked, files walked and hashed (reads state)
//   frame:          push_search_step()        the push started, or the quiet mark kept and a pause
//
// push_next_change does the same in the calling frame (tests, tools).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/encode.h"
#include "runtime/error.h"
#include "runtime/file_hashes.h"
#include "runtime/files.h"
#include "runtime/folder_watch.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/projects.h"
#include "studio/space.h"

namespace zv {
namespace {

constexpr double kRoundPause = 2.0;  // seconds from a round with nothing to push to the next

// The body of one push: the path and either its text or the deletion, on the revision the book
// knows, with its digest. Reads state only: any thread.
PreparedBody push_body(std::string_view proj, std::string_view path, const StrValue* text) {
  StrValue base = state_get(sync_file_key(kBookRevPrefix, proj, path));
  if (base.empty()) base = StrValue::literal("0");
  JsonObject push(text != nullptr ? text->size() : 0);
  push.text("space", read_space_id(proj)).text("path", path);
  if (text != nullptr) {
    push.text("content", *text);
  } else {
    push.boolean("deleted", true);
  }
  push.raw("base_rev", base);
  PreparedBody body{push.take(), {}, nullptr};
  body.sha256 = sha256_hex(body.text).str();
  return body;
}

// One path the push may offer: a listed file (its text may have changed) or a known path (the
// file may be gone). The views point into the round's listed files or its "sp.known:" text.
struct Offer {
  std::string_view path;
  std::string_view file;  // the listed file; empty for a known path
  FileFacts facts;
  bool deletion = false;
};

// The files one round lists, their paths back to back in one text: a round over thousands of
// files allocates a few times, not a few times a file.
struct ListedFiles {
  struct File {
    size_t end = 0;       // where its path ends in `paths`
    size_t relative = 0;  // bytes of the path below the project (its tail)
    FileFacts facts;
  };
  std::string paths;
  std::vector<File> files;
};

ListedFiles list_files(std::string_view proj) {
  ListedFiles listed;
  visit_project_files(proj, [&](std::string_view relative, std::string_view file, const FileFacts& facts) {
    listed.paths += file;
    listed.files.push_back({listed.paths.size(), relative.size(), facts});
  });
  return listed;
}

// What a search for the next change found: one push to make, or nothing and the mark it rested on.
struct NextChange {
  bool found = false;
  StrValue path;
  StrValue sha;       // of the text sent; "" for a deletion
  PreparedBody body;  // the request, made where the search ran
  StrValue mark;
  double walked = 0;  // seconds a walk of a tree the watcher can't vouch for took; 0 without one
};

// A listed file whose text differs from the one last exchanged. A file that can't be read as
// text is left out: as an empty text it would wipe everyone's copy. Hashes come from the shared
// file hashes, so a quiet round reads no file whose facts stayed the same. key: a buffer.
bool push_if_changed(std::string_view proj, const Offer& offer, std::string& key, NextChange& next) {
  const FileHash hash = shared_file_hashes().hash(offer.file, offer.facts);
  if (hash.status != ReadStatus::text) return false;
  if (state_is(sync_file_key_into(key, kBookShaPrefix, proj, offer.path), hash.sha256)) return false;
  if (state_is(sync_file_key_into(key, kRefusedPrefix, proj, offer.path), hash.sha256)) return false;  // waits for a new text
  // The text sent, and the hash that goes with it, are read now: the file may have changed since.
  ReadResult read = try_read_file(offer.file);
  if (read.status != ReadStatus::text) return false;
  next.found = true;
  next.path = StrValue(offer.path);
  next.sha = sha256_hex(read.text);
  next.body = push_body(proj, offer.path, &read.text);
  return true;
}

// A known, confirmed path that is surely gone; one that can't be examined stays. A path listed
// in this round is there.
bool push_if_deleted(std::string_view proj, std::string_view path, const std::unordered_set<std::string_view>& listed,
                     std::string& key, NextChange& next) {
  if (listed.contains(path)) return false;
  if (state_is(sync_file_key_into(key, kBookShaPrefix, proj, path), "")) return false;
  if (!surely_missing(studio_path(std::string(proj) + "/" + std::string(path)))) return false;
  if (state_is(sync_file_key_into(key, kRefusedPrefix, proj, path), kRefusedDeletion)) return false;
  next.found = true;
  next.path = StrValue(path);
  next.body = push_body(proj, path, nullptr);
  return true;
}

// What a round's choice rests on, as one text: the generation of the project folder's watcher
// and the book's stamp; "" while the watcher can't vouch for the folder. Read before the walk:
// a change after it gives another text.
StrValue quiet_mark(std::string_view proj) {
  const std::optional<uint64_t> files = folder_generation(studio_path(proj));
  if (!files) return {};
  return value_from_string(std::to_string(*files) + " " + std::to_string(book_stamp(proj)));
}

// The first local change of the project, content first, then deletions, in list order; after a
// path that failed twice ("sp.turn:"), the paths behind it come first, so one push that keeps
// failing holds up no other. Reads the book and the files, writes nothing: any thread, while the
// round waits for it (nothing else changes the book meanwhile). may_walk_unwatched: false while
// an unwatched tree's walks are paced ("sp.walk:", read on the frame).
NextChange find_next_change(std::string_view proj, bool may_walk_unwatched) {
  NextChange next;
  next.mark = quiet_mark(proj);
  // The last round found nothing to push and nothing it read has changed since.
  if (!next.mark.empty() && state_is(concat(kQuietPrefix, proj), next.mark)) return next;
  if (next.mark.empty() && !may_walk_unwatched) return next;
  const auto started = std::chrono::steady_clock::now();
  const ListedFiles listed_files = list_files(proj);
  if (next.mark.empty()) next.walked = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const StrValue known = state_get(concat(kBookKnownPrefix, proj));
  std::vector<Offer> offers;
  offers.reserve(listed_files.files.size());
  std::unordered_set<std::string_view> listed(listed_files.files.size());
  size_t start = 0;
  for (const ListedFiles::File& file : listed_files.files) {
    const std::string_view path = std::string_view(listed_files.paths).substr(start, file.end - start);
    const std::string_view relative = path.substr(path.size() - file.relative);
    listed.insert(relative);
    offers.push_back(Offer{relative, path, file.facts, false});
    start = file.end;
  }
  std::string_view lines = known.view();
  for (size_t end; (end = lines.find('\n')) != std::string_view::npos; lines.remove_prefix(end + 1)) {
    if (end > 0) offers.push_back(Offer{lines.substr(0, end), {}, {}, true});
  }
  const StrValue turn = state_get(concat(kPushTurnPrefix, proj));
  size_t first = 0;
  if (!turn.empty()) {
    for (size_t i = 0; i < offers.size(); ++i) {
      if (offers[i].path == turn.view()) {
        first = i + 1;
        break;
      }
    }
  }
  std::string key;
  for (size_t n = 0; n < offers.size(); ++n) {
    const Offer& offer = offers[(first + n) % offers.size()];
    if (offer.deletion ? push_if_deleted(proj, offer.path, listed, key, next) : push_if_changed(proj, offer, key, next))
      return next;
  }
  return next;
}

// The frame's side of a search: the push started, or the mark kept and the pause begun.
void take_next_change(std::string_view proj, NextChange& next) {
  const StrValue quiet_key = concat(kQuietPrefix, proj);
  if (next.found) {
    state_set(quiet_key, "");
    set_sync_phase(SyncPhase::Push);
    state_set(kSyncPath, next.path);
    state_set(kSyncSha, next.sha);
    start_sync_request("/v1/space/push", std::move(next.body));
    return;
  }
  state_set(quiet_key, next.mark);
  const double now = core_now();
  if (next.walked > 0.01) state_set(concat(kNextWalkPrefix, proj), number_to_text(now + kWalkShare * next.walked, 3));
  state_set(kSyncNext, number_to_text(now + kRoundPause, 1));
  timers_after(kRoundPause);  // the next round on time, also in an idle window, without a frame
}

// The search under way; window thread only. One at a time: the round waits for it.
bool walk_allowed(std::string_view proj) {
  return core_now() >= float_or_zero(state_get(concat(kNextWalkPrefix, proj)));
}

struct ChangeSearch {
  std::string proj;
  bool may_walk_unwatched = true;
  NextChange next;
  std::atomic<bool> done{false};
};

WorkHook& push_work_hook() {
  static auto* hook = new WorkHook;
  return *hook;
}

std::shared_ptr<ChangeSearch>& current_search() {
  static auto* search = new std::shared_ptr<ChangeSearch>;
  return *search;
}

}  // namespace

void push_next_change(std::string_view proj) {
  if (sync_phase() != SyncPhase::Idle) return;
  prepare_sync_book(proj);
  NextChange next = find_next_change(proj, walk_allowed(proj));
  take_next_change(proj, next);
}

void begin_push_search(std::string_view proj) {
  if (sync_phase() != SyncPhase::Idle) return;
  prepare_sync_book(proj);
  auto search = std::make_shared<ChangeSearch>();
  search->proj = std::string(proj);
  search->may_walk_unwatched = walk_allowed(proj);
  current_search() = search;
  set_sync_phase(SyncPhase::Look);
  run_off_frame(
      search,
      [](ChangeSearch& s) {
        try {
          run_push_work_hook();
          s.next = find_next_change(s.proj, s.may_walk_unwatched);
        } catch (const ThreadEndedByRuntimeError&) {
          s.next = NextChange{};  // a runtime error ends this search alone: nothing found
        } catch (const std::exception&) {
          s.next = NextChange{};  // so does running out of memory
        }
      },
      [](ChangeSearch& s) { s.next = find_next_change(s.proj, s.may_walk_unwatched); });
}

bool push_search_step(const std::function<bool()>& still_wanted) {
  std::shared_ptr<ChangeSearch>& search = current_search();
  if (search && !search->done.load(std::memory_order_acquire)) return false;
  std::shared_ptr<ChangeSearch> done = std::move(search);
  search.reset();
  if (sync_phase() == SyncPhase::Look) set_sync_phase(SyncPhase::Idle);
  if (done && still_wanted()) take_next_change(done->proj, done->next);
  return true;
}

void set_push_work_hook(std::function<void()> hook) { push_work_hook().set(std::move(hook)); }

void run_push_work_hook() { push_work_hook().run(); }

void note_failed_push(std::string_view proj, std::string_view path) {
  const StrValue failed_key = concat(kPushFailedPrefix, proj);
  const StrValue earlier = state_get(failed_key);
  if (earlier == path) {
    // The second failure in a row: the paths behind this one get their turn first.
    state_set(concat(kPushTurnPrefix, proj), path);
    state_set(failed_key, "");
  } else {
    state_set(failed_key, path);
  }
}

void note_answered_push(std::string_view proj, std::string_view path) {
  if (state_is(concat(kPushFailedPrefix, proj), path)) state_set(concat(kPushFailedPrefix, proj), "");
  if (state_is(concat(kPushTurnPrefix, proj), path)) state_set(concat(kPushTurnPrefix, proj), "");
}

}  // namespace zv
