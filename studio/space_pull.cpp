// studio/space_pull.cpp — applying the reply of a pull: presence, members, and the files other
// people changed or deleted, with conflict copies where the user changed the same file.
//
// Everything in the reply comes from the service and other people's Studios: the reply is
// checked whole before anything is applied, and a change is written only to a plain path whose
// folder lies inside the project. A local edit, saved or still in a tab, is never written over.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {
namespace {

constexpr size_t kPathLimit = 1024;     // bytes of a whole pulled path
constexpr size_t kPathPartLimit = 255;  // bytes of one of its parts (a file name)

struct Change {
  StrValue path;
  StrValue by;
  int64_t rev = 0;
  std::optional<bool> deleted;    // checked whenever the revision is new
  std::optional<StrValue> content;  // checked whenever the change isn't a deletion
};

struct PullReply {
  std::string here;     // presence lines
  std::string members;  // addresses, one a line
  size_t member_count = 0;
  std::vector<Change> changed;
  int64_t seq = 0;
};

// The bytes of text without C0 and C1 control characters and DEL: a tab or line break in an
// address would forge lines of the presence and member lists.
std::string without_control_characters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      ++i;
      continue;
    }
    if (c >= 0x20 && c != 0x7F) kept += text[i];
  }
  return kept;
}

// A path the sync itself could have sent: plain, relative, a synced file name, and nothing the
// agent reads as instructions or the desktop app runs.
bool pullable_path(std::string_view path) {
  if (path.empty() || path.size() > kPathLimit || !utf8_valid(path) || has_control_character(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  std::string_view rest = path;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part.starts_with('.') || part.size() > kPathPartLimit) return false;
    if (slash == std::string_view::npos) return synced_file_name(part);
    rest.remove_prefix(slash + 1);
  }
}

bool under_desktop_app(std::string_view path) { return path.starts_with("Desktop app/"); }

// The reply read whole, or nothing when any part of it is missing or of another kind. Whether a
// change needs "deleted" depends on the book as the earlier changes of the reply leave it.
std::optional<PullReply> read_pull_reply(std::string_view proj, std::string_view body, int64_t status) {
  if (status != 200) return std::nullopt;
  const std::optional<JsonDoc> doc = json_document(body);
  if (!doc) return std::nullopt;
  PullReply reply;
  const std::optional<JsonDoc> here = doc->at("here");
  const std::optional<size_t> here_count = here ? here->array_size() : std::nullopt;
  if (!here_count) return std::nullopt;
  for (size_t i = 0; i < *here_count; ++i) {
    const JsonDoc item = *here->item(i);
    const std::optional<bool> online = item.boolean("online");
    const std::optional<StrValue> email = item.string_text("email");
    const std::optional<StrValue> file = item.string_text("file");
    if (!online || !email || !file) return std::nullopt;
    if (*online) reply.here += without_control_characters(*email) + "\t" + without_control_characters(*file) + "\n";
  }
  const std::optional<JsonDoc> members = doc->at("members");
  const std::optional<size_t> member_count = members ? members->array_size() : std::nullopt;
  if (!member_count) return std::nullopt;
  for (size_t i = 0; i < *member_count; ++i) {
    const std::optional<StrValue> email = members->item(i)->string_text();
    if (!email) return std::nullopt;
    reply.members += without_control_characters(*email) + "\n";
  }
  reply.member_count = *member_count;
  const std::optional<int64_t> seq = doc->whole_number("seq");
  if (!seq || *seq < 0) return std::nullopt;
  reply.seq = *seq;
  const std::optional<JsonDoc> changed = doc->at("changed");
  const std::optional<size_t> change_count = changed ? changed->array_size() : std::nullopt;
  if (!change_count) return std::nullopt;
  std::unordered_map<std::string, std::string> revs_so_far;
  for (size_t i = 0; i < *change_count; ++i) {
    const JsonDoc item = *changed->item(i);
    Change change;
    const std::optional<StrValue> path = item.string_text("path");
    const std::optional<StrValue> by = item.string_text("by");
    const std::optional<int64_t> rev = item.whole_number("rev");
    if (!path || !by || !rev || *rev < 0) return std::nullopt;
    change.path = *path;
    change.by = *by;
    change.rev = *rev;
    change.deleted = item.boolean("deleted");
    change.content = item.string_text("content");
    if (pullable_path(change.path)) {
      const std::string rev_text = int_to_text(change.rev).str();
      const auto earlier = revs_so_far.find(change.path.str());
      const std::string known = earlier != revs_so_far.end() ? earlier->second
                                                             : state_get(sync_file_key("sp.rev:", proj, change.path)).str();
      if (rev_text != known && (!change.deleted || (!*change.deleted && !change.content))) return std::nullopt;
      revs_so_far[change.path.str()] = rev_text;
    }
    reply.changed.push_back(std::move(change));
  }
  return reply;
}

// Where the folder of a pulled file stands.
enum class FolderState { inside, missing, outside, blocked };

// Walks the folders of path below the project: a missing one means the rest is to be made; a
// file (or anything that can't be examined) in a folder's place blocks the change; the last
// folder that exists must lie inside the project, links resolved.
FolderState folder_state(const std::string& project, std::string_view path) {
  std::string folder = project;
  std::string_view rest = path;
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    const std::string below = folder + "/" + std::string(rest.substr(0, slash));
    if (file_facts(below, true).kind != FileKind::folder) {
      if (!surely_missing(below)) return FolderState::blocked;
      return lies_inside(folder, project) ? FolderState::missing : FolderState::outside;
    }
    folder = below;
  }
  return lies_inside(folder, project) ? FolderState::inside : FolderState::outside;
}

void refuse_change(std::string_view path, std::string_view why) {
  toast(icon("warning").str() + "  " + std::string(path) + " wasn't synced: " + std::string(why));
}

// An open tab without unsaved edits shows the new text at once.
void show_in_clean_tab(std::string_view rel, const StrValue& content) {
  if (!state_is(concat("loaded:", rel), "1") || is_dirty(rel)) return;
  state_set(concat("buf:", rel), content);
  state_copy(concat("saved:", rel), concat("buf:", rel));
}

// The user's side of a changed path: whether it holds a change the space hasn't got, and its
// text (the tab's unsaved edits when there are any).
struct LocalSide {
  bool present = false;
  bool changed = false;
  std::optional<StrValue> text;
};

LocalSide local_side(std::string_view proj, std::string_view path, const std::string& full) {
  const std::string rel = std::string(proj) + "/" + std::string(path);
  LocalSide side;
  const ReadResult read = try_read_file(full);
  side.present = read.status != ReadStatus::missing;
  if (read.status == ReadStatus::text) side.text = read.text;
  // A file that can't be read as text is the user's too: never written over, never removed.
  side.changed = side.present && (!side.text || sha256_hex(*side.text) != state_get(sync_file_key("sp.sha:", proj, path)));
  if (state_is(concat("loaded:", rel), "1") && is_dirty(rel)) {
    side.changed = true;
    side.text = state_get(concat("buf:", rel));
  }
  return side;
}

bool takes_a_file(std::string_view shown, const std::string& full) {
  const FileKind kind = file_facts(full).kind;
  if (kind != FileKind::folder && kind != FileKind::other) return true;
  refuse_change(shown, "something that isn't a file is in its place");
  return false;
}

// Writes a pulled text where no folder or special file stands; false (with a notice) when not.
bool write_pulled(std::string_view shown, const std::string& full, const StrValue& content) {
  if (!takes_a_file(shown, full)) return false;
  const FileResult written = try_write_file(full, content);
  if (!written.ok) refuse_change(shown, written.error);
  return written.ok;
}

void apply_deletion(std::string_view proj, const Change& change, const std::string& full, const LocalSide& local) {
  if (local.present && !local.changed) {
    if (!try_delete_path(full).ok) {
      refuse_change(change.path, "it couldn't be removed");
      return;
    }
    close_tab(std::string(proj) + "/" + change.path.str());
  }
  sync_note_file(proj, change.path, int_to_text(change.rev), "");
}

void apply_content(std::string_view proj, const Change& change, const std::string& project, const LocalSide& local) {
  const StrValue& content = *change.content;
  const StrValue sha = sha256_hex(content);
  if (local.changed && local.text != std::optional<StrValue>(content)) {
    if (!save_their_version(proj, change.path, change.by, content)) return;
    toast(icon("warning").str() + "  " + person_name(change.by).str() + " also changed " + change.path.str() +
          " — their version is saved next to yours");
  } else {
    if (!write_pulled(change.path, project + "/" + change.path.str(), content)) return;
    show_in_clean_tab(std::string(proj) + "/" + change.path.str(), content);
  }
  sync_note_file(proj, change.path, int_to_text(change.rev), sha);
}

void apply_change(std::string_view proj, const Change& change, const std::string& project) {
  if (!pullable_path(change.path) || under_desktop_app(change.path)) return;
  const StrValue rev = int_to_text(change.rev);
  const StrValue rev_key = sync_file_key("sp.rev:", proj, change.path);
  const FolderState folder = folder_state(project, change.path);
  if (folder == FolderState::outside) return;
  if (state_is(rev_key, rev)) {
    sync_note_file(proj, change.path, rev, state_get(sync_file_key("sp.sha:", proj, change.path)));
    return;
  }
  // A change that no longer fits the book (an earlier one of this reply was not applied).
  if (!change.deleted || (!*change.deleted && !change.content)) return;
  if (folder == FolderState::blocked) {
    refuse_change(change.path, "a file is where one of its folders should be");
    return;
  }
  const std::string full = project + "/" + change.path.str();
  // Only a file (or a link, which is replaced or removed itself) is written over or removed.
  if (!takes_a_file(change.path, full)) return;
  const LocalSide local = local_side(proj, change.path, full);
  if (*change.deleted) {
    apply_deletion(proj, change, full, local);
    return;
  }
  if (folder == FolderState::missing) {
    // Another member made a folder this project doesn't have yet: made here, inside the project.
    const std::string parent = full.substr(0, full.rfind('/'));
    if (!try_make_dir(parent).ok || !lies_inside(parent, project)) {
      refuse_change(change.path, "its folder couldn't be made");
      return;
    }
  }
  apply_content(proj, change, project, local);
}

}  // namespace

bool save_their_version(std::string_view proj, std::string_view path, std::string_view who, const StrValue& content) {
  const std::string project = studio_path(proj).str();
  const StrValue copy = conflict_copy_name(path, who);
  const std::string full = project + "/" + copy.str();
  switch (folder_state(project, copy)) {
    case FolderState::outside:
      refuse_change(copy, "its folder isn't inside the project");
      return false;
    case FolderState::blocked:
      refuse_change(copy, "a file is where one of its folders should be");
      return false;
    case FolderState::missing: {
      // The user removed the folder meanwhile: made again, inside the project.
      const std::string parent = full.substr(0, full.rfind('/'));
      if (!try_make_dir(parent).ok || !lies_inside(parent, project)) {
        refuse_change(copy, "its folder couldn't be made");
        return false;
      }
      break;
    }
    case FolderState::inside:
      break;
  }
  if (!write_pulled(copy, full, content)) return false;
  show_in_clean_tab(std::string(proj) + "/" + copy.str(), content);
  return true;
}

void apply_pull(std::string_view proj, std::string_view body, int64_t status) {
  prepare_sync_book(proj);
  const std::optional<PullReply> reply = read_pull_reply(proj, body, status);
  if (!reply) {
    state_set("sync.state", "offline");
    return;
  }
  state_set("sync.state", "live");
  state_set(concat("space.here:", proj), reply->here);
  state_set(concat("space.members:", proj), int_to_text(static_cast<int64_t>(reply->member_count)));
  state_set(concat("space.list:", proj), reply->members);
  const std::string project = studio_path(proj).str();
  for (const Change& change : reply->changed) apply_change(proj, change, project);
  state_set(concat("sp.seq:", proj), int_to_text(reply->seq));
  save_sync_book(proj);
}

}  // namespace zv
