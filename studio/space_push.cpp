// studio/space_push.cpp — finding the first local change of a shared project and sending it to
// its space as one push (job "sync"); the sync round reads the reply.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/encode.h"
#include "runtime/file_hashes.h"
#include "runtime/files.h"
#include "runtime/folder_watch.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/projects.h"
#include "studio/space.h"

namespace zv {
namespace {

constexpr double kRoundPause = 2.0;  // seconds from a round with nothing to push to the next

// One push: the path and either its text or the deletion, on the revision the book knows.
void start_push(std::string_view proj, std::string_view path, const StrValue* text, std::string_view sha) {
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
  const std::string body = push.take();
  state_set(kSyncPhase, "push");
  state_set(kSyncPath, path);
  state_set(kSyncSha, sha);
  start_sync_request("/v1/space/push", body);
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

// A listed file whose text differs from the one last exchanged. A file that can't be read as
// text is left out: as an empty text it would wipe everyone's copy. Hashes come from the shared
// file hashes, so a quiet round reads no file whose facts stayed the same. key: a buffer.
bool push_if_changed(std::string_view proj, const Offer& offer, std::string& key) {
  const FileHash hash = shared_file_hashes().hash(offer.file, offer.facts);
  if (hash.status != ReadStatus::text) return false;
  if (state_is(sync_file_key_into(key, kBookShaPrefix, proj, offer.path), hash.sha256)) return false;
  if (state_is(sync_file_key_into(key, kRefusedPrefix, proj, offer.path), hash.sha256)) return false;  // waits for a new text
  // The text sent, and the hash that goes with it, are read now: the file may have changed since.
  const ReadResult read = try_read_file(offer.file);
  if (read.status != ReadStatus::text) return false;
  start_push(proj, offer.path, &read.text, sha256_hex(read.text));
  return true;
}

// A known, confirmed path that is surely gone; one that can't be examined stays. A path listed
// in this round is there.
bool push_if_deleted(std::string_view proj, std::string_view path, const std::unordered_set<std::string_view>& listed,
                     std::string& key) {
  if (listed.contains(path)) return false;
  if (state_is(sync_file_key_into(key, kBookShaPrefix, proj, path), "")) return false;
  if (!surely_missing(studio_path(std::string(proj) + "/" + std::string(path)))) return false;
  if (state_is(sync_file_key_into(key, kRefusedPrefix, proj, path), kRefusedDeletion)) return false;
  start_push(proj, path, nullptr, "");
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

}  // namespace

void push_next_change(std::string_view proj) {
  if (!state_is(kSyncPhase, "")) return;
  prepare_sync_book(proj);
  // The last round found nothing to push and nothing it read has changed since.
  const StrValue mark = quiet_mark(proj);
  const StrValue quiet_key = concat(kQuietPrefix, proj);
  if (!mark.empty() && state_is(quiet_key, mark)) {
    state_set(kSyncNext, number_to_text(core_now() + kRoundPause, 1));
    return;
  }
  // Content first, then deletions, in list order; after a path that failed twice ("sp.turn:"),
  // the paths behind it come first, so one push that keeps failing holds up no other.
  const ListedFiles listed_files = list_files(proj);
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
    if (offer.deletion ? push_if_deleted(proj, offer.path, listed, key) : push_if_changed(proj, offer, key)) {
      state_set(quiet_key, "");
      return;
    }
  }
  state_set(quiet_key, mark);
  state_set(kSyncNext, number_to_text(core_now() + kRoundPause, 1));
}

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
