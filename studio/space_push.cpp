// studio/space_push.cpp — finding the first local change of a shared project and sending it to
// its space as one push (job "sync"); the sync round reads the reply.

#include <string>
#include <unordered_set>

#include "runtime/encode.h"
#include "runtime/file_hashes.h"
#include "runtime/files.h"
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
  StrValue base = state_get(sync_file_key("sp.rev:", proj, path));
  if (base.empty()) base = StrValue::literal("0");
  std::string body = "{";
  body += json_pair("space", read_space_id(proj)).view();
  body += ',';
  body += json_pair("path", path).view();
  body += ',';
  body += text != nullptr ? json_pair("content", *text).view() : std::string_view("\"deleted\":true");
  body += ",\"base_rev\":";
  body += base.view();
  body += '}';
  state_set("sync.phase", "push");
  state_set("sync.path", path);
  state_set("sync.sha", sha);
  core_post_job("sync", "/v1/space/push", body);
}

// The first listed file whose text differs from the one last exchanged. A file that can't be
// read as text is left out: as an empty text it would wipe everyone's copy. Hashes come from the
// shared file hashes, so a quiet round reads no file whose facts stayed the same. Every listed
// path is added to `listed`.
bool push_changed_file(std::string_view proj, std::unordered_set<std::string>& listed) {
  std::string changed, full;
  visit_project_files(proj, [&](std::string_view path, std::string_view file, const FileFacts& facts) {
    listed.emplace(path);
    if (!changed.empty()) return;
    const FileHash hash = shared_file_hashes().hash(file, facts);
    if (hash.status != ReadStatus::text) return;
    if (state_is(sync_file_key("sp.sha:", proj, path), hash.sha256)) return;
    if (state_is(sync_file_key("sp.refused:", proj, path), hash.sha256)) return;  // waits for a new text
    changed = path;
    full = file;
  });
  if (changed.empty()) return false;
  // The text sent, and the hash that goes with it, are read now: the file may have changed since.
  const ReadResult read = try_read_file(full);
  if (read.status != ReadStatus::text) return false;
  start_push(proj, changed, &read.text, sha256_hex(read.text));
  return true;
}

// The first known, confirmed path that is surely gone; one that can't be examined stays. A path
// listed in this round is there.
bool push_deleted_file(std::string_view proj, const std::unordered_set<std::string>& listed) {
  const StrValue known = state_get(concat("sp.known:", proj));
  std::string_view rest = known.view();
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view path = rest.substr(0, end);
    if (path.empty() || listed.contains(std::string(path))) continue;
    if (state_is(sync_file_key("sp.sha:", proj, path), "")) continue;
    if (!surely_missing(studio_path(std::string(proj) + "/" + std::string(path)))) continue;
    if (state_is(sync_file_key("sp.refused:", proj, path), kRefusedDeletion)) continue;
    start_push(proj, path, nullptr, "");
    return true;
  }
  return false;
}

}  // namespace

void push_next_change(std::string_view proj) {
  if (!state_is("sync.phase", "")) return;
  prepare_sync_book(proj);
  std::unordered_set<std::string> listed;
  if (push_changed_file(proj, listed) || push_deleted_file(proj, listed)) return;
  state_set("sync.next", number_to_text(core_now() + kRoundPause, 1));
}

}  // namespace zv
