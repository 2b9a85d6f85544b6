// studio/space_pull.cpp — applying the reply of a pull: presence, members, and the files other
// people changed or deleted, with conflict copies where the user changed the same file.
//
//   frame:        begin_apply_pull(proj, reply)   tabs with unsaved edits noted, thread started
//   pull thread:  run_pull_work                   reply read, files written and removed, book file
//   frame:        apply_pull_step() once a frame  the outcome copied into the state store, a
//                                                 bounded part per frame; tabs and notices last
//
// Everything in the reply comes from the service and other people's Studios: the reply is
// checked whole before anything is applied, and a change is written only to a plain path whose
// folder lies inside the project. A local edit, saved or still in a tab, is never written over.
// The thread only reads the book, which nothing else changes while the round waits for it.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/encode.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "studio/space_pull_work.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {
namespace {

constexpr size_t kPathLimit = 1024;         // bytes of a whole pulled path
constexpr size_t kPathPartLimit = 255;      // bytes of one of its parts (a file name)
constexpr size_t kRecordsPerFrame = 1024;   // book entries copied into the state store a frame
constexpr int kCopyNumbers = 100;           // numbered names tried for one conflict copy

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

// A reply value read as text, as the sync reads "online" and "deleted": true only as "true".
bool reads_true(const JsonDoc& item, std::string_view key) {
  return item.text(key) == std::optional<StrValue>(StrValue::literal("true"));
}

// Why the editor couldn't open a pulled text, or "" when it can.
std::string_view unopenable(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "it holds a NUL character, so it can't be opened";
  if (text.size() > kTextFileLimit) return "it's too large to open";
  return {};
}

// [SECTION] Folders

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

std::string refusal(std::string_view path, std::string_view why) {
  return icon("warning").str() + "  " + std::string(path) + " wasn't synced: " + std::string(why);
}

// Makes the missing folders of path inside the project; false, with a notice, when it can't.
bool ready_folder(const std::string& project, std::string_view path, std::vector<std::string>& notices) {
  switch (folder_state(project, path)) {
    case FolderState::outside:
      notices.push_back(refusal(path, "its folder isn't inside the project"));
      return false;
    case FolderState::blocked:
      notices.push_back(refusal(path, "a file is where one of its folders should be"));
      return false;
    case FolderState::missing: {
      const std::string full = project + "/" + std::string(path);
      const std::string parent = full.substr(0, full.rfind('/'));
      if (!try_make_dir(parent).ok || !lies_inside(parent, project)) {
        notices.push_back(refusal(path, "its folder couldn't be made"));
        return false;
      }
      return true;
    }
    case FolderState::inside:
      return true;
  }
  return false;
}

bool takes_a_file(std::string_view shown, const std::string& full, std::vector<std::string>& notices) {
  const FileKind kind = file_facts(full).kind;
  if (kind != FileKind::folder && kind != FileKind::other) return true;
  notices.push_back(refusal(shown, "something that isn't a file is in its place"));
  return false;
}

// Writes a pulled text where no folder or special file stands; false (with a notice) when not.
bool write_pulled(std::string_view shown, const std::string& full, const StrValue& content,
                  std::vector<std::string>& notices) {
  if (!takes_a_file(shown, full, notices)) return false;
  const FileResult written = try_write_file(full, content);
  if (!written.ok) notices.push_back(refusal(shown, written.error));
  return written.ok;
}

// [SECTION] The file work

// The book as the work sees it: the state store's values under the records made so far.
class BookView {
 public:
  explicit BookView(const std::string& proj) : proj_(proj) {}
  StrValue rev(std::string_view path) const { return value(path, 0, kBookRevPrefix); }
  StrValue sha(std::string_view path) const { return value(path, 1, kBookShaPrefix); }
  void note(PullWork& work, const StrValue& path, const StrValue& rev, const StrValue& sha) {
    noted_[path.str()] = {rev, sha};
    work.records.push_back({path, rev, sha});
  }
  bool noted(std::string_view path) const { return noted_.contains(std::string(path)); }

 private:
  StrValue value(std::string_view path, size_t which, std::string_view kind) const {
    const auto found = noted_.find(std::string(path));
    if (found != noted_.end()) return which == 0 ? found->second.first : found->second.second;
    return state_get(sync_file_key(kind, proj_, path));
  }
  const std::string& proj_;
  std::unordered_map<std::string, std::pair<StrValue, StrValue>> noted_;
};

// The user's side of a changed path: whether it holds a change the space hasn't got, and its
// text (the tab's unsaved edits when there are any).
struct LocalSide {
  bool present = false;
  bool changed = false;
  std::optional<StrValue> text;
};

LocalSide local_side(const PullWork& work, const BookView& book, std::string_view path, const std::string& full) {
  LocalSide side;
  const ReadResult read = try_read_file(full);
  side.present = read.status != ReadStatus::missing;
  if (read.status == ReadStatus::text) side.text = read.text;
  // A file that can't be read as text is the user's too: never written over, never removed.
  side.changed = side.present && (!side.text || sha256_hex(*side.text) != book.sha(path));
  const auto edited = work.edited.find(work.proj + "/" + std::string(path));
  if (edited != work.edited.end()) {
    side.changed = true;
    side.text = edited->second;
  }
  return side;
}

struct WorkContext {
  PullWork& work;
  BookView book;
  const std::string project;            // the project's absolute folder
  std::set<std::string> copies_written;  // conflict copies this pull wrote
  bool text_lost = false;                // a text that should have been stored wasn't
};

std::string conflict_notice(const StrValue& path, const StrValue& by, const StrValue& copy) {
  return icon("warning").str() + "  " + person_name(by).str() + " also changed " + path.str() +
         " — their version is saved next to yours" + (copy == conflict_copy_name(path, by) ? "" : " as " + copy.str());
}

void apply_deletion(WorkContext& c, const PulledChange& change, const std::string& full, const LocalSide& local) {
  if (local.present && !local.changed) {
    if (!try_delete_path(full).ok) {
      c.work.notices.push_back(refusal(change.path, "it couldn't be removed"));
      return;
    }
    c.work.closed_tabs.push_back(c.work.proj + "/" + change.path.str());
  }
  c.book.note(c.work, change.path, int_to_text(change.rev), StrValue());
}

void apply_content(WorkContext& c, const PulledChange& change, const LocalSide& local) {
  const StrValue& content = *change.content;
  if (local.changed && local.text != std::optional<StrValue>(content)) {
    const std::optional<StrValue> copy =
        save_their_version(c.work.proj, change.path, change.by, content, c.work.notices, &c.copies_written);
    if (!copy) {
      c.text_lost = true;
      return;
    }
    c.work.written[c.work.proj + "/" + copy->str()] = content;
    c.work.copies.emplace_back(*copy, sha256_hex(content));
    c.work.notices.push_back(conflict_notice(change.path, change.by, *copy));
  } else {
    if (!write_pulled(change.path, c.project + "/" + change.path.str(), content, c.work.notices)) {
      c.text_lost = true;
      return;
    }
    const std::string rel = c.work.proj + "/" + change.path.str();
    c.work.written[rel] = content;
    c.work.written_by[rel] = change.by;
  }
  c.book.note(c.work, change.path, int_to_text(change.rev), sha256_hex(content));
}

void apply_change(WorkContext& c, const PulledChange& change) {
  if (!pullable_path(change.path) || under_desktop_app(change.path)) return;
  const StrValue rev = int_to_text(change.rev);
  const FolderState folder = folder_state(c.project, change.path);
  if (folder == FolderState::outside) return;
  if (c.book.rev(change.path) == rev) {
    c.book.note(c.work, change.path, rev, c.book.sha(change.path));
    return;
  }
  // A change that no longer fits the book (an earlier one of this reply was not applied).
  if (!change.deleted && !change.content) return;
  if (folder == FolderState::blocked) {
    c.work.notices.push_back(refusal(change.path, "a file is where one of its folders should be"));
    return;
  }
  if (!change.deleted) {
    // Like any unusable change: not written, and the book keeps what it had for the path.
    if (const std::string_view why = unopenable(*change.content); !why.empty()) {
      c.work.notices.push_back(refusal(change.path, why));
      return;
    }
  }
  const std::string full = c.project + "/" + change.path.str();
  // Only a file (or a link, which is replaced or removed itself) is written over or removed.
  if (!takes_a_file(change.path, full, c.work.notices)) return;
  const LocalSide local = local_side(c.work, c.book, change.path, full);
  if (change.deleted) {
    apply_deletion(c, change, full, local);
    return;
  }
  // Another member made a folder this project doesn't have yet: made here, inside the project.
  if (folder == FolderState::missing && !ready_folder(c.project, change.path, c.work.notices)) return;
  apply_content(c, change, local);
}

// The temporary files of writes killed midway, in the project's folders (its ".zovr" too); never
// beyond a link out of the project.
void sweep_temporary_files(const std::string& project) {
  remove_stale_temporary_files(project);
  walk_tree(project, [](const TreeEntry& entry) {
    if (entry.outside || entry.facts.kind != FileKind::folder) return false;
    remove_stale_temporary_files(entry.path);
    return true;
  });
}

// The book's known list and file after the records: each path listed once, new ones at the end.
void save_book_as_it_will_be(WorkContext& c, const StrValue& seq) {
  const std::string& proj = c.work.proj;
  // A pull that brought nothing leaves the book as it is on disk: a quiet project's rounds
  // don't rewrite a book of every file each time.
  if (c.work.records.empty() && state_is(concat(kBookSeqPrefix, proj), seq) &&
      file_facts(c.project + "/.zovr/sync.txt").kind == FileKind::file) {
    c.work.known_changed = false;
    return;
  }
  std::string known = state_get(concat(kBookKnownPrefix, proj)).str();
  std::unordered_set<std::string_view> listed;
  for (size_t start = 0, end; (end = known.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) listed.insert(std::string_view(known).substr(start, end - start));
  }
  std::vector<std::string_view> added;
  for (const auto& record : c.work.records) {
    if (listed.insert(record[0].view()).second) added.push_back(record[0].view());
  }
  for (std::string_view path : added) {
    known += path;
    known += '\n';
  }
  std::string text = "#seq\t" + seq.str() + "\n";
  text += "#space\t" + state_get(concat(kBookSpacePrefix, proj)).str() + "\n";
  for (size_t start = 0, end; (end = known.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end == start) continue;
    const std::string_view path = std::string_view(known).substr(start, end - start);
    text += path;
    text += '\t';
    text += c.book.rev(path).view();
    text += '\t';
    text += c.book.sha(path).view();
    text += '\n';
  }
  c.work.known = std::move(known);
  (void)try_make_dir(c.project + "/.zovr");
  (void)try_write_file(c.project + "/.zovr/sync.txt", text);
}

// [SECTION] The frame's side

WorkHook& pull_work_hook() {
  static auto* hook = new WorkHook;
  return *hook;
}

WorkHook& pull_written_hook() {
  static auto* hook = new WorkHook;
  return *hook;
}

// The pull being applied; window thread only. One at a time: the round waits for it.
std::shared_ptr<PullWork>& current_pull() {
  static auto* pull = new std::shared_ptr<PullWork>;
  return *pull;
}

// The tabs of the project that hold unsaved edits: the work takes them as the user's text.
std::map<std::string, StrValue> edited_tabs(std::string_view proj) {
  std::map<std::string, StrValue> edited;
  const std::string prefix = std::string(proj) + "/";
  for (const StrValue& tab : open_tabs()) {
    if (!tab.view().starts_with(prefix) || !state_is(loaded_key(tab), "1") || !is_dirty(tab)) continue;
    edited[tab.str()] = state_get(buffer_key(tab));
  }
  return edited;
}

std::shared_ptr<PullWork> prepared_work(std::string_view proj, std::optional<JsonDoc> doc) {
  prepare_sync_book(proj);
  auto work = std::make_shared<PullWork>();
  work->proj = std::string(proj);
  work->doc = std::move(doc);
  work->edited = edited_tabs(proj);
  hold_tab_saves(proj, true);
  const StrValue swept = concat(kSweptPrefix, proj);
  work->sweep = !state_is(swept, "1");
  state_set(swept, "1");
  return work;
}

// Whether the tab took keys while the work wrote its file: its edits were made on the text
// before, and its next save would put them over the pulled text.
bool typed_over_pulled_text(const StrValue& tab, const StrValue& pulled) {
  return state_is(loaded_key(tab), "1") && is_dirty(tab) && !state_is(saved_key(tab), pulled) &&
         !state_is(buffer_key(tab), pulled);
}

// The pulled text stays beside the tab's edits as a conflict copy, as when the edits had been
// there before the pull: the tab's text is then pushed on the pulled revision.
void keep_pulled_beside_edits(PullWork& work, const StrValue& tab, const StrValue& pulled) {
  const auto by = work.written_by.find(tab.str());
  if (by == work.written_by.end()) return;  // a conflict copy this pull wrote
  const StrValue path(tab.view().substr(work.proj.size() + 1));
  std::vector<std::string> notices;
  const std::optional<StrValue> copy = save_their_version(work.proj, path, by->second, pulled, notices, nullptr);
  for (const std::string& notice : notices) toast(notice);
  // The file holds the pulled text now.
  state_set(saved_key(tab), pulled);
  if (!copy) return;
  state_set(sync_file_key(kCopyKey, work.proj, *copy), sha256_hex(pulled));
  take_in_text(concat(concat(work.proj, "/"), *copy), pulled);
  toast(conflict_notice(path, by->second, *copy));
}

// Copies a bounded part of the outcome into the state store; true once all of it is there.
bool record_step(PullWork& work, size_t budget) {
  if (!work.usable) {
    hold_tab_saves(work.proj, false);
    state_set(kSyncState, kSyncOffline);
    return true;
  }
  if (work.recorded == 0) {
    state_set(kSyncState, kSyncLive);
    state_set(concat(kSpaceHerePrefix, work.proj), work.here);
    state_set(concat(kSpaceMembersPrefix, work.proj), int_to_text(static_cast<int64_t>(work.member_count)));
    state_set(concat(kSpaceMemberListPrefix, work.proj), work.members);
  }
  const size_t end = std::min(work.records.size(), work.recorded + budget);
  for (; work.recorded < end; ++work.recorded) {
    const auto& [path, rev, sha] = work.records[work.recorded];
    book_set(kBookRevPrefix, work.proj, path, rev);
    book_set(kBookShaPrefix, work.proj, path, sha);
  }
  if (work.recorded < work.records.size()) return false;
  if (work.known_changed) book_set(kBookKnownPrefix, work.proj, work.known);
  for (const auto& [copy, sha] : work.copies) state_set(sync_file_key(kCopyKey, work.proj, copy), sha);
  book_set(kBookSeqPrefix, work.proj, work.seq);
  hold_tab_saves(work.proj, false);
  for (const StrValue& tab : open_tabs()) {
    const auto written = work.written.find(tab.str());
    if (written == work.written.end()) continue;
    if (typed_over_pulled_text(tab, written->second)) {
      keep_pulled_beside_edits(work, tab, written->second);
    } else {
      take_in_text(tab, written->second);
    }
  }
  for (const std::string& rel : work.closed_tabs) close_tab(rel);
  for (const std::string& notice : work.notices) toast(notice);
  return true;
}

}  // namespace

// [SECTION] Reading the reply

std::optional<PulledReply> read_pulled_reply(const JsonDoc& doc, const BookRevision& book_rev) {
  PulledReply reply;
  const std::optional<JsonDoc> here = doc.at("here");
  const std::optional<size_t> here_count = here ? here->array_size() : std::nullopt;
  if (!here_count) return std::nullopt;
  for (size_t i = 0; i < *here_count; ++i) {
    const JsonDoc item = *here->item(i);
    if (!item.at("online")) return std::nullopt;
    // Only an online member's address and file are read.
    if (!reads_true(item, "online")) continue;
    const std::optional<StrValue> email = item.string_text("email");
    const std::optional<StrValue> file = item.string_text("file");
    if (!email || !file) return std::nullopt;
    reply.here += without_control_characters(*email) + "\t" + without_control_characters(*file) + "\n";
  }
  const std::optional<JsonDoc> members = doc.at("members");
  const std::optional<size_t> member_count = members ? members->array_size() : std::nullopt;
  if (!member_count) return std::nullopt;
  for (size_t i = 0; i < *member_count; ++i) {
    const std::optional<StrValue> email = members->item(i)->string_text();
    if (!email) return std::nullopt;
    reply.members += without_control_characters(*email) + "\n";
  }
  reply.member_count = *member_count;
  const std::optional<int64_t> seq = doc.whole_number("seq");
  if (!seq || *seq < 0) return std::nullopt;
  reply.seq = *seq;
  const std::optional<JsonDoc> changed = doc.at("changed");
  const std::optional<size_t> change_count = changed ? changed->array_size() : std::nullopt;
  if (!change_count) return std::nullopt;
  std::unordered_map<std::string, StrValue> revs_so_far;
  reply.changed.reserve(*change_count);
  for (size_t i = 0; i < *change_count; ++i) {
    const JsonDoc item = *changed->item(i);
    PulledChange change;
    const std::optional<StrValue> path = item.string_text("path");
    const std::optional<StrValue> by = item.string_text("by");
    const std::optional<int64_t> rev = item.whole_number("rev");
    if (!path || !by || !rev || *rev < 0) return std::nullopt;
    change.path = *path;
    change.by = *by;
    change.rev = *rev;
    change.needed = false;  // a path a pull never writes is skipped unread
    if (pullable_path(change.path)) {
      const StrValue rev_text = int_to_text(change.rev);
      const auto earlier = revs_so_far.find(change.path.str());
      const StrValue known = earlier != revs_so_far.end() ? earlier->second : book_rev(change.path);
      change.needed = rev_text != known;
      if (change.needed) {
        if (!item.at("deleted")) return std::nullopt;
        change.deleted = reads_true(item, "deleted");
        if (!change.deleted) {
          change.content = item.string_text("content");
          if (!change.content) return std::nullopt;
        }
      }
      revs_so_far[change.path.str()] = rev_text;
    }
    reply.changed.push_back(std::move(change));
  }
  return reply;
}

// [SECTION] The file work

void run_pull_work(PullWork& work) {
  WorkContext c{work, BookView(work.proj), studio_path(work.proj).str(), {}, false};
  if (work.sweep) sweep_temporary_files(c.project);
  const std::optional<PulledReply> reply =
      work.doc ? read_pulled_reply(*work.doc, [&c](std::string_view path) { return c.book.rev(path); })
               : std::nullopt;
  work.doc.reset();
  if (!reply) return;
  work.usable = true;
  work.here = reply->here;
  work.members = reply->members;
  work.member_count = reply->member_count;
  for (const PulledChange& change : reply->changed) apply_change(c, change);
  // A text that couldn't be stored is asked for again: the position stays where it was.
  work.seq = c.text_lost ? state_get(concat(kBookSeqPrefix, work.proj)) : int_to_text(reply->seq);
  save_book_as_it_will_be(c, work.seq);
  save_people(work.proj, state_get(concat(kBookSpacePrefix, work.proj)).view(), work.members);
}

std::optional<StrValue> save_their_version(std::string_view proj, std::string_view path, std::string_view who,
                                           const StrValue& content, std::vector<std::string>& notices,
                                           std::set<std::string>* written_now) {
  const std::string project = studio_path(proj).str();
  if (const std::string_view why = unopenable(content); !why.empty()) {
    notices.push_back(refusal(conflict_copy_name(path, who), why));
    return std::nullopt;
  }
  // An earlier copy is replaced only while it holds the text the sync wrote there (this pull, or
  // earlier in this run): a copy the user edited since, synced or not, keeps the edit, and theirs
  // gets the next name.
  for (int number = 1; number <= kCopyNumbers; ++number) {
    const StrValue copy = conflict_copy_name(path, who, number);
    const std::string full = project + "/" + copy.str();
    const ReadResult there = try_read_file(full);
    const StrValue wrote = state_get(sync_file_key(kCopyKey, proj, copy));
    const bool free = there.status == ReadStatus::missing ||
                      (written_now != nullptr && written_now->contains(copy.str())) ||
                      (there.status == ReadStatus::text && !wrote.empty() && sha256_hex(there.text) == wrote);
    if (!free) continue;
    if (!ready_folder(project, copy, notices) || !write_pulled(copy, full, content, notices)) return std::nullopt;
    if (written_now != nullptr) written_now->insert(copy.str());
    return copy;
  }
  notices.push_back(refusal(conflict_copy_name(path, who), "every name for its copy is taken"));
  return std::nullopt;
}

void begin_apply_pull(std::string_view proj, std::optional<JsonDoc> doc) {
  std::shared_ptr<PullWork> work = prepared_work(proj, std::move(doc));
  current_pull() = work;
  run_off_frame(
      work,
      [](PullWork& pull) {
        try {
          pull_work_hook().run();
          run_pull_work(pull);
          pull_written_hook().run();
        } catch (const ThreadEndedByRuntimeError&) {
          pull.usable = false;  // a runtime error ends this work alone: taken as no usable reply
        } catch (const std::exception&) {
          pull.usable = false;  // so does running out of memory
        }
      },
      run_pull_work);
}

bool apply_pull_step() {
  std::shared_ptr<PullWork>& work = current_pull();
  if (!work) return true;
  if (!work->done.load(std::memory_order_acquire)) return false;
  if (!record_step(*work, kRecordsPerFrame)) return false;
  release_off_frame(work);  // its texts and records are many allocations
  return true;
}

void set_pull_work_hook(std::function<void()> hook) { pull_work_hook().set(std::move(hook)); }
void set_pull_written_hook(std::function<void()> hook) { pull_written_hook().set(std::move(hook)); }

void apply_pull(std::string_view proj, std::string_view body, int64_t status) {
  std::optional<JsonDoc> doc = status == 200 ? parse_json_document(body) : std::nullopt;
  std::shared_ptr<PullWork> work = prepared_work(proj, std::move(doc));
  run_pull_work(*work);
  while (!record_step(*work, kRecordsPerFrame)) {
  }
}

}  // namespace zv
