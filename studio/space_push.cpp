// studio/space_push.cpp — finding the first local change of a shared project and sending it to
// its space as one push (job "sync"); the sync round reads the reply.

#include <string>

#include "runtime/encode.h"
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
// read as text is left out: as an empty text it would wipe everyone's copy.
bool push_changed_file(std::string_view proj) {
  const StrValue files = project_files(proj);
  std::string_view rest = files.view();
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view path = rest.substr(0, end);
    if (path.empty()) continue;
    const ReadResult read = try_read_file(studio_path(std::string(proj) + "/" + std::string(path)));
    if (read.status != ReadStatus::text) continue;
    const StrValue sha = sha256_hex(read.text);
    if (state_is(sync_file_key("sp.sha:", proj, path), sha)) continue;
    if (state_is(sync_file_key("sp.refused:", proj, path), sha)) continue;  // waits for a new text
    start_push(proj, path, &read.text, sha);
    return true;
  }
  return false;
}

// The first known, confirmed path that is surely gone; one that can't be examined stays.
bool push_deleted_file(std::string_view proj) {
  const StrValue known = state_get(concat("sp.known:", proj));
  std::string_view rest = known.view();
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view path = rest.substr(0, end);
    if (path.empty() || state_is(sync_file_key("sp.sha:", proj, path), "")) continue;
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
  if (push_changed_file(proj) || push_deleted_file(proj)) return;
  state_set("sync.next", number_to_text(core_now() + kRoundPause, 1));
}

}  // namespace zv
