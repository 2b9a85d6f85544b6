// studio/space.h — Co-Op shared spaces: the space file of a shared project and the small
// functions the rest of Co-Op leans on.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "studio/core_client.h"

namespace zv {

// The sync round's phase, Idle between rounds and then in the round's order (state "sync.phase";
// studio/space_round.cpp holds its texts and tells what each waits for).
enum class SyncPhase : uint8_t { Idle, Book, Pull, Apply, Look, Push, Copy, Save, Count };
SyncPhase sync_phase();
void set_sync_phase(SyncPhase phase);
// State keys of the sync round.
inline constexpr std::string_view kSyncNext = "sync.next";              // core_now of the next round
inline constexpr std::string_view kSyncState = "sync.state";            // kSyncLive, kSyncOffline, kSyncTooLarge
inline constexpr std::string_view kSyncWaiting = "sync.waiting";        // MB waiting while too large
inline constexpr std::string_view kSyncProject = "sync.proj";           // the project of the round
inline constexpr std::string_view kSyncSpace = "sync.space";            // its space id
inline constexpr std::string_view kSyncPath = "sync.path";              // the path being pushed
inline constexpr std::string_view kSyncSha = "sync.sha";                // its text's SHA-256
inline constexpr std::string_view kSyncAlternate = "sync.alt";          // "1" when the last round took the open project
inline constexpr std::string_view kSyncTurn = "sync.rr";                // turns taken among the other projects
inline constexpr std::string_view kSharedFolders = "spl.local";         // the shared projects, one a line
inline constexpr std::string_view kSharedFoldersUntil = "spl.local.t";  // unix_time the list is good until
// "sync.state" after the last exchange (kSyncTooLarge is below).
inline constexpr std::string_view kSyncLive = "live";
inline constexpr std::string_view kSyncOffline = "offline";
// Key families, followed by a project's name (the file ones by proj + "/" + path, sync_file_key).
inline constexpr std::string_view kSharedFlagPrefix = "isp:";              // "1" shared, "0" not (cached_for)
inline constexpr std::string_view kSpaceHerePrefix = "space.here:";        // the people here now
inline constexpr std::string_view kSpaceMembersPrefix = "space.members:";  // how many members
inline constexpr std::string_view kSpaceMemberListPrefix = "space.list:";  // the members, one a line
inline constexpr std::string_view kBookLoadedPrefix = "sp.loaded:";        // "1" once the sync book was read
inline constexpr std::string_view kBookKnownPrefix = "sp.known:";          // the paths the book knows, one a line
inline constexpr std::string_view kBookSeqPrefix = "sp.seq:";              // the last change number pulled
inline constexpr std::string_view kBookSpacePrefix = "sp.space:";          // the space the book is of
inline constexpr std::string_view kBookRevPrefix = "sp.rev:";              // a file's revision
inline constexpr std::string_view kBookShaPrefix = "sp.sha:";              // a file's SHA-256 as exchanged
inline constexpr std::string_view kRefusedPrefix = "sp.refused:";  // the refused text: SHA-256 or kRefusedDeletion
inline constexpr std::string_view kPushFailedPrefix = "sp.failed:";        // the path whose push failed
inline constexpr std::string_view kPushTurnPrefix = "sp.turn:";            // the path pushed first next
inline constexpr std::string_view kPullHoldPrefix = "sp.hold:";            // pulls held back until (core_now)
inline constexpr std::string_view kSweptPrefix = "sp.swept:";              // "1" once the project was swept this run
inline constexpr std::string_view kBookStampPrefix = "sp.stamp:";          // set whenever book_set changes a value
inline constexpr std::string_view kQuietPrefix = "sp.quiet:";              // what the last round with nothing to push read
inline constexpr std::string_view kNextWalkPrefix = "sp.walk:";            // core_now before which an unwatched tree isn't walked

// Forgets whether the project is shared, so the next project_is_shared looks again.
void forget_shared_flag(std::string_view proj);

// The trimmed text of "<studio folder>/<proj>/.zovr/space.txt"; empty when missing, unreadable
// or holding a tab or a line feed (no space id does).
StrValue read_space_id(std::string_view proj);
// Whether the project has a space id, looked up at most once every 3 seconds ("isp:" + proj and
// "isp:" + proj + ":t"; clearing the time key forces a fresh look). An empty name is false.
bool project_is_shared(std::string_view proj);
// The text before the first "@", or the whole text without one.
StrValue email_name(std::string_view email);

// The short name of another person as it may appear in a file name and a notice: email_name
// made a clean name (clean_name), without leading dots, at most 64 bytes, "someone" when
// nothing is left.
StrValue person_name(std::string_view email);
// The project-relative path of the copy that keeps who's version of path beside the user's
// own: "notes/plan.md" gives "notes/plan (from ana).md", and as copy number 2 "notes/plan (from
// ana 2).md". Always in path's folder; the stem is shortened so the name fits in 255 bytes.
StrValue conflict_copy_name(std::string_view path, std::string_view who, int number = 1);

// Whether a file of this name takes part in the sync: one of the six synced extensions (byte for
// byte) and not one of the Terminal AI's instruction files.
bool synced_file_name(std::string_view name);
// list followed by the synced files under studio_path(folder), each as prefix + its path below
// the folder and "\n", depth first in byte order. Hidden entries and names a line can't hold are
// passed over; links are followed only while they stay inside the folder.
StrValue project_files(std::string_view folder, std::string_view prefix = "", std::string_view list = "");
// The same files in the same order, each handed to visit with its path below the folder, its
// full path and its facts (links followed).
void visit_project_files(std::string_view folder,
                         const std::function<void(std::string_view relative, std::string_view path, const FileFacts&)>& visit);

// [SECTION] Sync book
// What a shared project last exchanged with its space, in the state store: "sp.seq:<proj>",
// "sp.known:<proj>" (paths, each with "\n", in first-recorded order), "sp.rev:<proj>/<path>",
// "sp.sha:<proj>/<path>" ("" once recorded as deleted), "sp.loaded:<proj>", and "sp.space:<proj>",
// the space id the book belongs to. On disk in "<proj>/.zovr/sync.txt".

// The key of one file's value in the book: kind ("sp.rev:" or "sp.sha:") + proj + "/" + path.
StrValue sync_file_key(std::string_view kind, std::string_view proj, std::string_view path);
// The same key written into `key` (reused by callers that look up many paths); returns it.
std::string_view sync_file_key_into(std::string& key, std::string_view kind, std::string_view proj,
                                    std::string_view path);
// The one writer of the book's keys (kind + proj, or kind + proj + "/" + path) and of
// "sp.refused:": a value that changes moves the project's book stamp, so a round that found
// nothing to push looks again once anything it read of the book changed.
void book_set(std::string_view kind, std::string_view proj, std::string_view value);
void book_set(std::string_view kind, std::string_view proj, std::string_view path, std::string_view value);
// Changes with every change book_set made to the project's book (0 before the first).
uint64_t book_stamp(std::string_view proj);
// Records one file, listing its path once.
void sync_note_file(std::string_view proj, std::string_view path, std::string_view rev, std::string_view sha);
// Writes the sync file ("#seq", "#space", then one line per known path); false when it could
// not be written (the next reply saves again). Reads the state store only: any thread.
bool save_sync_book(std::string_view proj);
// The same off the frame, as the sync round does it after a push reply: begin_book_save writes
// the file on a thread of its own (a book of every file of a large project takes longer than a
// frame); book_save_step, once a frame, is true once it is written. Nothing may change the
// project's book in between.
void begin_book_save(std::string_view proj);
bool book_save_step();
// Reads the sync file into the state store and marks the book loaded. A file bound to another
// space id than the project's loads as an empty book; a "#seq" or revision that isn't digits
// reads as "".
void load_sync_book(std::string_view proj);
// "<proj>/.zovr/people.txt": "#space" and the id, then the members as the last usable pull gave
// them, one a line. load_sync_book takes them as "space.list:" and "space.members:" while those
// are still empty, so a run whose pulls can't be taken yet still shows who is in the space.
// save_people writes the file when the members differ from what it holds (any thread).
void save_people(std::string_view proj, std::string_view space, std::string_view members);
// The same load off the frame, as the sync round does it for a project's first round:
// begin_book_load reads and splits the file on a thread of its own; book_load_step, once a
// frame, takes a bounded part of it into the state store and is true once the book is loaded.
void begin_book_load(std::string_view proj);
bool book_load_step();
// Loads the book once per run, and forgets a book in memory that belongs to another space id
// (a project re-shared, or replaced by another of the same name).
void prepare_sync_book(std::string_view proj);

// [SECTION] Exchanging changes

// "sp.refused:<proj>/<path>": the hash of the text the space refused last, or kRefusedDeletion,
// so the same change isn't offered again until the file changes. Kept apart from the book, which
// still holds what was last exchanged, so a later remote change still meets a local one.
inline constexpr std::string_view kRefusedDeletion = "deleted";
// "sp.copy:<proj>/<copy>": the hash of the text the sync last wrote into a conflict copy this run.
inline constexpr std::string_view kCopyKey = "sp.copy:";
// Applies the reply of a pull (status 0 when none came): "sync.state", presence, members, then
// every change in order, then "sp.seq:" and the book saved. A reply that isn't whole and sound
// counts as failed and changes nothing but "sync.state". All in the calling frame.
void apply_pull(std::string_view proj, std::string_view body, int64_t status);
// The same off the frame, as the sync round does it: begin_apply_pull hands the parsed reply
// (nothing when no usable one came) to a thread of its own that does the file work; then
// apply_pull_step, once a frame, records its outcome in bounded parts (the book, tabs and notices
// change only after the files are on disk) and is true once nothing is left to do.
void begin_apply_pull(std::string_view proj, std::optional<JsonDoc> doc);
bool apply_pull_step();
// Writes who's version of path beside it (conflict_copy_name): over an earlier copy only while
// that holds what the sync wrote there (kCopyKey, or written_now of this pull), else under the
// next free number; the folder is made again inside the project when it is gone. The copy's
// path, or nothing with the reason in notices. Reads the book, writes no state: any thread.
std::optional<StrValue> save_their_version(std::string_view proj, std::string_view path, std::string_view who,
                                           const StrValue& content, std::vector<std::string>& notices,
                                           std::set<std::string>* written_now = nullptr);
// Starts the push of the first local change (content first, then deletions) as job "sync", or
// sets "sync.next" two seconds ahead when there is none. Does nothing while "sync.phase" is set.
// After a round with nothing to push, the next looks at no file while the project's folder
// watcher (folder_generation) and its book stamp say nothing changed ("sp.quiet:"). While the
// watcher can't vouch, a walk that found nothing is followed by the next only after
// kWalkShare times as long as it took ("sp.walk:"), so a large unwatched tree costs a bounded
// share of a processor.
inline constexpr double kWalkShare = 10.0;
void push_next_change(std::string_view proj);
// The same off the frame, as the sync round does it: begin_push_search sets "sync.phase" to
// "look" and searches on a thread of its own (the watcher, the walk, the hashes, the request
// body); push_search_step, once a frame, is false while it runs, then clears the phase and, when
// still_wanted() (asked once, at the end), takes the outcome as push_next_change would.
void begin_push_search(std::string_view proj);
bool push_search_step(const std::function<bool()>& still_wanted);
// Test seam: runs on the search's thread, on the thread that writes a push conflict's copy and on
// the one that writes the book after a push reply, before their work, as a slow disk would. An
// empty function removes it.
void set_push_work_hook(std::function<void()> hook);
void run_push_work_hook();
// One such seam's hook (the push's here, the pull's in studio/space_pull_work.h): set by a test,
// run on the work's thread; any thread.
class WorkHook {
 public:
  void set(std::function<void()> hook);
  void run() const;

 private:
  mutable std::mutex lock_;
  std::function<void()> hook_;  // guarded by lock_
};
// A push of path that got no usable answer, and one that did: after two failures in a row of
// one path, push_next_change offers the paths behind it first ("sp.failed:", "sp.turn:").
void note_failed_push(std::string_view proj, std::string_view path);
void note_answered_push(std::string_view proj, std::string_view path);

// Starts a request of the sync round as job "sync": signed, ended when no byte moved for
// kSyncStallSeconds (the round then counts as offline) or after kSyncExchangeSeconds in all,
// which lets kSyncReplyLimit through a link of 150 kB/s; replies kept up to kSyncReplyLimit.
inline constexpr int kSyncStallSeconds = 20;
inline constexpr int kSyncExchangeSeconds = 1800;
inline constexpr size_t kSyncReplyLimit = size_t{256} << 20;
void start_sync_request(std::string_view path, std::string_view body);
void start_sync_request(std::string_view path, PreparedBody body);
// "sync.state" after a pull whose reply passed kSyncReplyLimit; "sync.waiting" holds its size in
// MB and the project's pull is asked for again only after kTooLargeSeconds.
inline constexpr std::string_view kSyncTooLarge = "too large";
inline constexpr double kTooLargeSeconds = 60.0;
// While "sync.state" says so, that the waiting changes are too large to fetch (N MB) and what
// the others can do about it; else "".
StrValue too_large_words();

// Co-Op: the sync step, the page and the blocking space requests.
void sync_tick();
void coop_page();
void create_space(std::string_view name, std::string_view email);
void share_project(std::string_view proj, std::string_view email);
void invite_to_space(std::string_view email);

// [SECTION] Spaces and the Co-Op page
// coop_page draws the page of the open project ("proj"): not shared, or its sync line, people
// and shared page. The space requests block; the e-mail text is as typed, and an address
// (trimmed, lower-cased) is sent when it holds an "@".
// - create_space: a new space of the cleaned name in the first free folder of that name (name,
//   "name (shared)", "name (shared 2)", ...) with its space file, main.zv and shared page,
//   opened in a tab.
// - share_project: binds the project folder to a new space and adds the shared page when it has
//   no plan.zvp; nothing for an empty or already shared project.
// - invite_to_space: adds the address to the space of the open project.

// Test seam: the file writes of create_space and share_project go through this, as a failing
// disk would; an empty function puts try_write_file back.
using SpaceWriter = std::function<FileResult(std::string_view path, std::string_view text)>;
void set_space_writer(SpaceWriter writer);

}  // namespace zv
