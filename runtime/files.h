// runtime/files.h — file and folder built-ins, and the environment's folders. All block the
// calling thread; none holds a lock or keeps state.
//
// The fatal forms stop the program with a runtime error on failure, as the Studio's own files
// expect. Flows driven by outside data (a service reply, a peer, a background build) use the
// try_ forms, which return the same message instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.h"
#include "runtime/text.h"

namespace zv {

// The outcome of a try_ operation: ok, or the message the fatal form would raise.
struct FileResult {
  bool ok = true;
  std::string error;
};

// Atomic replace: ".<name>.zovr-<pid>.tmp" beside the target is written, fsynced and renamed
// over it, keeping the target's mode bits. When the temporary file cannot be created at all, the
// target is written directly; when it was created but could not be written, the target is left
// as it was and the write fails. "can't write file {}: {}" at the caller's line.
void write_file(std::string_view path, std::string_view text, CodeLocation where = {});
FileResult try_write_file(std::string_view path, std::string_view text);

// The whole file; the empty text when it is missing, unreadable, not a regular file or not UTF-8.
StrValue read_file(std::string_view path);
bool exists(std::string_view path);  // links followed
bool is_dir(std::string_view path);  // links followed

// Entry names without "." and "..", lossy UTF-8, sorted by bytes; empty when unreadable.
ListValue list_dir(std::string_view path);

// Strict base64 (trimmed first) into a new file made with mode 0700: an existing entry at the
// path is removed first, and the file is created exclusively without following links.
// "save_b64: not base64: {}" / "save_b64 {}: {}" at the runtime's location.
void save_b64(std::string_view path, std::string_view base64);
FileResult try_save_b64(std::string_view path, std::string_view base64);

// Creates the destination's parent folders (errors ignored), then renames.
void move_path(std::string_view from, std::string_view to);
FileResult try_move_path(std::string_view from, std::string_view to);

// Recursive copy following links; a link cycle, a FIFO or another special file is an error.
void copy_path(std::string_view from, std::string_view to);
FileResult try_copy_path(std::string_view from, std::string_view to);

// Removes a file or a folder tree without following any link. Refused ("delete_path: refusing to
// delete {}" at the caller's line): fewer than 3 components, blank, a ".." segment, and — on the
// normalised absolute path — the root's direct entries, the home folder, its direct entries and
// its ancestors. Removal errors are ignored.
void delete_path(std::string_view path, CodeLocation where = {});
void remove_file_quiet(std::string_view path);

// With missing parents, mode 0777 before the umask; an existing folder is fine.
void make_dir(std::string_view path);
FileResult try_make_dir(std::string_view path);

// HOME, else USERPROFILE, else "."; a value counts only when it is valid UTF-8 and absolute.
StrValue home_dir();
// TMPDIR (lossy UTF-8) when set and absolute, else "/tmp".
StrValue temp_dir();
// The variable's value; unset or not valid UTF-8 reads as the empty text.
StrValue env_var(std::string_view name);
// The value of a variable that names a folder: set, valid UTF-8, not empty and absolute.
std::optional<std::string> env_folder(const char* name);

}  // namespace zv
