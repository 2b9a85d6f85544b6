// runtime/files.h — file and folder built-ins, and the environment's folders. All block the
// calling thread; none holds a lock or keeps state.
//
// The fatal forms stop the program with a runtime error on failure, as the Studio's own files
// expect. Flows driven by outside data (a service reply, a peer, a background build) use the
// try_ forms, which return the same message instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.h"
#include "runtime/text.h"

namespace zv {

// The outcome of a try_ operation: ok, or the message the fatal form would raise.
struct FileResult {
  bool ok = true;
  std::string error;
};

// Atomic replace: ".<name>.zovr-<pid>.tmp" beside the target is created exclusively with the
// target's mode bits, written, fsynced and renamed over it. A name that would pass the file
// system's 255 bytes is shortened and given a random part, as is every further try when the name
// is taken. Only when the folder lets no file be created (no permission) is the target written
// directly, and then never through a link; when the temporary file could not be written, the
// target is left as it was and the write fails. "can't write file {}: {}" at the caller's line.
void write_file(std::string_view path, std::string_view text, CodeLocation where = {});
FileResult try_write_file(std::string_view path, std::string_view text);
// Creates the file only when nothing is at the path (not even a link), written and fsynced; a
// write that fails removes what it made. For files that must never replace someone's.
FileResult try_write_new_file(std::string_view path, std::string_view text);

// Removes the temporary files of writes whose process is gone (killed mid-save) from one folder.
void remove_stale_temporary_files(std::string_view folder);

// The whole file; the empty text when it is missing, unreadable, not a regular file or not UTF-8.
StrValue read_file(std::string_view path);

// Caps of the small state files read whole, in bytes, each well above what the file holds.
inline constexpr uint64_t kSpaceIdFileLimit = 4ull << 10;       // .zovr/space.txt: one space id
inline constexpr uint64_t kSettingsFileLimit = 64ull << 10;     // settings.txt: two settings
inline constexpr uint64_t kKeyFileLimit = 64ull << 10;          // an old key file or device record
inline constexpr uint64_t kPublishRecordLimit = 4ull << 20;     // live.json: the version history
inline constexpr uint64_t kSyncBookLimit = 16ull << 20;         // sync.txt: a line per shared file
inline constexpr uint64_t kInstructionFileLimit = 4ull << 20;   // ZOVR_FOR_AI.md, focus.md, CLAUDE.md
// read_file for a small state file: a file larger than max_bytes is never read (a huge sparse
// file would hold the frame and the memory) and reads as the empty text, like an unreadable one;
// the oversize hook hears of each such path once per run.
StrValue read_small_file(std::string_view path, uint64_t max_bytes);
// Told the path and the cap of a small state file found too large; any thread.
using OversizeHook = void (*)(std::string_view path, uint64_t max_bytes);
// nullptr: nobody is told.
void set_oversize_hook(OversizeHook hook);
// Tells the hook of a file found above its cap by another reader (once per path and run).
void report_oversized_file(std::string_view path, uint64_t max_bytes);
bool exists(std::string_view path);  // links followed
bool is_dir(std::string_view path);  // links followed
// True only when the system answers that nothing is there (links followed, so a broken link
// counts); a path that can't be examined (no permission on a folder) is not missing.
bool surely_missing(std::string_view path);
// Whether path, every link resolved, is folder or lies below it (links resolved too). Both must
// exist; a path that can't be resolved lies nowhere. Tells a link leading out of a folder.
bool lies_inside(std::string_view path, std::string_view folder);

// What lies at a path, from one metadata query. A link is reported as a link unless
// follow_links; kind is missing when nothing is there or it cannot be examined.
enum class FileKind { missing, file, folder, link, other };
struct FileFacts {
  FileKind kind = FileKind::missing;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // since the Unix epoch
  int64_t changed_ns = 0;   // status change (ctime), since the Unix epoch
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileFacts&) const = default;
};
FileFacts file_facts(std::string_view path, bool follow_links = false);
// The facts of a folder at the path itself (a link is not followed) that this user owns;
// nothing for anything else. For sweeping one's own leftovers from a shared folder.
std::optional<FileFacts> own_folder_facts(std::string_view path);

// The largest file the Studio takes as text (editor, files object): reading more would hold up
// a frame and the service refuses bodies above it anyway.
inline constexpr uint64_t kTextFileLimit = 64ull * 1024 * 1024;

// A file read as text, telling the reasons apart. Text is valid UTF-8 without NUL bytes; a
// file with NUL bytes is binary even when it is valid UTF-8.
enum class ReadStatus { text, missing, unreadable, not_utf8, binary, too_large };
struct ReadOptions {
  bool follow_links = true;
  uint64_t max_bytes = kTextFileLimit;  // larger files are not read at all
  bool single_link = false;             // a file with more names than this one is unreadable
};
struct ReadResult {
  ReadStatus status = ReadStatus::missing;
  StrValue text;      // only for ReadStatus::text
  uint64_t size = 0;  // the file's size when it could be examined
};
ReadResult try_read_file(std::string_view path, ReadOptions options = {});
// The same with the text left in `bytes` (empty unless the status is text) and result.text empty:
// for a caller that keeps the text as a std::string, without a copy of a large file.
ReadResult try_read_file_into(std::string_view path, std::string& bytes, ReadOptions options = {});

// Entry names without "." and "..", lossy UTF-8, sorted by bytes; empty when unreadable.
ListValue list_dir(std::string_view path);
// The same names as the bytes the file system holds (for names that aren't UTF-8).
std::vector<std::string> list_dir_bytes(std::string_view path);

// One entry met by walk_tree. facts follow links; relative is the path below the walked folder.
struct TreeEntry {
  std::string_view path;
  std::string_view relative;
  std::string_view name;
  const FileFacts& facts;
  bool link = false;     // the entry itself is a symbolic link
  bool outside = false;  // a link whose target lies outside the walk's bound: never to be used
};
// Every entry under the folder, depth first, names in byte order (as bytes). A link is followed
// only to what lies inside `inside` (the folder walked when empty), links resolved: a link that
// leads elsewhere is handed to visit with outside set and never entered, whatever visit answers;
// a broken link is no folder. A folder is never entered inside itself. visit returns whether to
// enter a folder (its answer for other entries is ignored).
void walk_tree(std::string_view folder, const std::function<bool(const TreeEntry&)>& visit,
               std::string_view inside = {});

// Strict base64 (trimmed first) into a new file made with mode 0700: an existing entry at the
// path is removed first, and the file is created exclusively without following links.
// "save_b64: not base64: {}" / "save_b64 {}: {}" at the runtime's location.
void save_b64(std::string_view path, std::string_view base64);
FileResult try_save_b64(std::string_view path, std::string_view base64);

// Creates the destination's parent folders (errors ignored), then renames.
void move_path(std::string_view from, std::string_view to);
FileResult try_move_path(std::string_view from, std::string_view to);

// Recursive copy. The path given is followed when it is a link; every link below it is copied
// as a link saying the same. A FIFO or another special file is an error. The holes of sparse
// files stay holes.
void copy_path(std::string_view from, std::string_view to);
FileResult try_copy_path(std::string_view from, std::string_view to);
// fsync of one file or folder (never through a link): for a writer that made it durable only
// what it wrote, instead of the whole file system.
FileResult try_sync_path(std::string_view path);
// Whether two regular files hold the same bytes, read side by side in small pieces so any size
// takes little memory; two that can't be read count as the same, one that can't as different.
bool same_file_bytes(std::string_view a, std::string_view b);

// Removes a file or a folder tree without following any link. Refused ("delete_path: refusing to
// delete {}" at the caller's line): fewer than 3 components, blank, a ".." segment between "/"
// separators, and — on the normalised absolute path — the root's direct entries, the home
// folder, its direct entries and its ancestors. Removal errors are ignored.
void delete_path(std::string_view path, CodeLocation where = {});
// The same refusals, returned; for deletes the user starts.
FileResult try_delete_path(std::string_view path);
void remove_file_quiet(std::string_view path);

// With missing parents, mode 0777 before the umask; an existing folder is fine.
void make_dir(std::string_view path);
FileResult try_make_dir(std::string_view path);
// Creates the one folder, without parents, only when nothing is at the path yet; fails when
// something is, so a folder made this way is never someone else's.
FileResult try_make_new_dir(std::string_view path);

// HOME, else USERPROFILE, else "."; a value counts only when it is valid UTF-8 and absolute.
StrValue home_dir();
// TMPDIR (lossy UTF-8) when set and absolute, else "/tmp".
StrValue temp_dir();
// A new folder under temp_dir() that only this user may enter (mode 0700), named prefix and six
// random characters; "" when none could be made.
StrValue make_private_temp_dir(std::string_view prefix);
// The variable's value; unset or not valid UTF-8 reads as the empty text.
StrValue env_var(std::string_view name);
// The value of a variable that names a folder: set, valid UTF-8, not empty and absolute.
std::optional<std::string> env_folder(const char* name);

}  // namespace zv
