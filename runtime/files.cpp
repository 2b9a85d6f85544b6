// runtime/files.cpp — file and folder built-ins: atomic writes, listing, base64 files, copy,
// move, guarded delete, folders; and the environment's folders. POSIX calls only.
//
// [SECTION] Paths and the environment
// [SECTION] Reading and writing files
// [SECTION] Listing
// [SECTION] save_b64
// [SECTION] Folders, moving and copying
// [SECTION] Deleting

#include "runtime/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/encode.h"
#include "runtime/os_error.h"

namespace zv {

namespace {

constexpr mode_t kNewFileMode = 0666;      // before the umask
constexpr mode_t kNewFolderMode = 0777;    // before the umask
constexpr mode_t kProgramMode = 0700;      // save_b64: the owner may run it, nobody else may look
constexpr int kTreeWalkDescriptors = 32;   // nftw: folders held open at once
constexpr size_t kNameLimit = NAME_MAX;    // bytes of one file name
constexpr int kTemporaryNameTries = 8;     // names taken (a folder, a planted link) before giving up
constexpr std::string_view kTemporaryMark = ".zovr-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr size_t kReserveFrom = 256 * 1024;  // bytes from which a temporary file's blocks are reserved first

// [SECTION] Paths and the environment

// A path for the C library; nothing when it holds a NUL, which would cut it short.
std::optional<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

bool stat_path(std::string_view path, struct stat& info) {
  const std::optional<std::string> c = c_path(path);
  return c && ::stat(c->c_str(), &info) == 0;
}

// The folder part of a path, with its trailing "/": "/a/b/" for "/a/b/c", "" for "c".
std::string_view folder_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The parent for creating it: "/a/b" for "/a/b/c"; nothing for "c" or "/c".
std::optional<std::string> parent_to_create(std::string_view path) {
  std::string_view folder = folder_of(path);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || folder == "/") return std::nullopt;
  return std::string(folder);
}

std::optional<std::string> home_folder() {
  if (std::optional<std::string> home = env_folder("HOME")) return home;
  return env_folder("USERPROFILE");
}

// [SECTION] Reading and writing files

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return 0;
}

// Writes to the open descriptor and closes it; 0 or the first errno.
int finish_file(int fd, std::string_view bytes, bool sync) {
  int error = write_all(fd, bytes);
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

// Only when no temporary file can be made in the folder. Never through a link: the atomic path
// replaces a link, so writing the file it points to (maybe outside the project) would differ.
int write_directly(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kNewFileMode);
  if (fd < 0) return errno;
  return finish_file(fd, bytes, false);
}

// The longest start of `name` of at most `limit` bytes that does not cut a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// ".<name>.zovr-<pid>[-<random>].tmp", within the file system's name limit. A shortened name
// always gets the random part, so two long names sharing their start don't share a temporary.
std::string temporary_name(std::string_view name, bool with_random) {
  std::string suffix(kTemporaryMark);
  suffix += std::to_string(::getpid());
  const size_t room = kNameLimit - 1 - suffix.size() - kTemporaryEnd.size() - 9;  // 9: "-" + 8 hex
  const std::string_view kept = utf8_prefix(name, room);
  if (with_random || kept.size() < name.size()) {
    suffix += '-';
    suffix += random_id().str();
  }
  suffix += kTemporaryEnd;
  std::string temporary = ".";
  temporary += kept;
  temporary += suffix;
  return temporary;
}

// Errors of an exclusive create that mean this name is taken, not that the folder refuses files.
bool name_taken(int error) { return error == EEXIST || error == EISDIR || error == ELOOP || error == ENOTDIR; }

// 0 or the errno of the failure that ended the write.
int write_file_atomically(std::string_view path_text, std::string_view bytes) {
  const std::optional<std::string> path = c_path(path_text);
  if (!path) return EINVAL;
  const std::string folder(folder_of(*path));
  const std::string_view name = last_component(*path);

  // The target's mode from the start: a copy of a 0640 file is never readable by others, even
  // for a moment or when the write is killed before it ends.
  struct stat target{};
  const bool regular = ::stat(path->c_str(), &target) == 0 && S_ISREG(target.st_mode);
  const mode_t mode = regular ? (target.st_mode & 07777) : kNewFileMode;

  std::string temporary;
  int fd = -1;
  int error = 0;
  for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
    temporary = folder + temporary_name(name, attempt > 0);
    // O_EXCL with O_NOFOLLOW: a link or file planted at the name is never written through.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
    error = fd < 0 ? errno : 0;
    if (fd < 0 && !name_taken(error)) break;
  }
  if (fd < 0) {
    // A folder that takes no new files (no write permission) may still hold a writable target.
    if (error == EACCES || error == EPERM) return write_directly(*path, bytes);
    return error;
  }
  if (regular) (void)::fchmod(fd, mode);  // the umask may have taken bits away
  // Blocks reserved in one call cost the file system less than block by block as the bytes come
  // (a large file saved on every keystroke). Where it is refused, the write finds out itself.
  if (bytes.size() >= kReserveFrom) (void)::fallocate(fd, 0, 0, off_t(bytes.size()));
  error = finish_file(fd, bytes, true);
  // The file replaced is let go of after the rename, not inside it: freeing a large file's pages
  // and blocks takes milliseconds, all that time with the folder locked (a listing of it waits).
  const int replaced = regular && error == 0 ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
  if (error == 0 && ::rename(temporary.c_str(), path->c_str()) != 0) error = errno;
  if (replaced >= 0) ::close(replaced);
  // A temporary file that could not be written (disk full) must not become a truncated target.
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

// The process id in a temporary name of write_file, or 0 when the name is not one.
pid_t temporary_owner(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kTemporaryEnd)) return 0;
  name.remove_suffix(kTemporaryEnd.size());
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view tail = name.substr(mark + kTemporaryMark.size());
  if (const size_t dash = tail.find('-'); dash != std::string_view::npos) {
    const std::string_view random = tail.substr(dash + 1);
    if (random.size() != 8 || random.find_first_not_of("0123456789abcdef") != std::string_view::npos) return 0;
    tail = tail.substr(0, dash);
  }
  if (tail.empty() || tail.size() > 9 || tail.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return static_cast<pid_t>(std::stol(std::string(tail)));
}

std::string write_error(std::string_view path, int error) {
  return "can't write file " + std::string(path) + ": " + os_error_text(error);
}

FileFacts facts_of(const struct stat& info) {
  FileFacts facts;
  facts.kind = S_ISREG(info.st_mode)   ? FileKind::file
               : S_ISDIR(info.st_mode) ? FileKind::folder
               : S_ISLNK(info.st_mode) ? FileKind::link
                                       : FileKind::other;
  facts.size = static_cast<uint64_t>(info.st_size);
  facts.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  facts.changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  facts.device = static_cast<uint64_t>(info.st_dev);
  facts.inode = static_cast<uint64_t>(info.st_ino);
  return facts;
}

// The bytes of a regular file of at most max_bytes; status text means "read", not yet checked.
ReadResult read_regular_file(const std::string& path, bool follow_links, uint64_t max_bytes, std::string& bytes,
                             bool single_link = false) {
  ReadResult result;
  // O_NONBLOCK: a FIFO would block the frame; fstat tells what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    result.status = errno == ENOENT || errno == ENOTDIR ? ReadStatus::missing : ReadStatus::unreadable;
    return result;
  }
  struct stat info{};
  result.status = ReadStatus::unreadable;
  // A hard link is another name of a file that may live anywhere: the open file itself is asked.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (!single_link || info.st_nlink == 1)) {
    result.size = static_cast<uint64_t>(info.st_size);
    result.status = result.size > max_bytes ? ReadStatus::too_large : ReadStatus::text;
  }
  // Read straight into the result, one byte of room past the size so that the end of the file
  // is found without moving megabytes to a larger buffer; a file that grows gets more room.
  constexpr size_t kMoreRoom = 1 << 16;
  size_t filled = 0;
  if (result.status == ReadStatus::text) bytes.resize(static_cast<size_t>(info.st_size) + 1);
  while (result.status == ReadStatus::text) {
    if (filled == bytes.size()) bytes.resize(filled + kMoreRoom);
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result.status = ReadStatus::unreadable;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    if (filled > max_bytes) result.status = ReadStatus::too_large;  // it grew while read
  }
  ::close(fd);
  bytes.resize(result.status == ReadStatus::text ? filled : 0);
  return result;
}

// [SECTION] save_b64

int base64_digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, canonical "=" padding and spare bits, no white space inside. Returns the
// bytes, or sets `problem`. (OpenSSL's decoder accepts far more than this.)
std::string decode_base64_strict(std::string_view text, std::string& problem) {
  std::string out;
  if (text.size() % 4 != 0) {
    problem = "the length " + std::to_string(text.size()) + " is not a multiple of 4";
    return out;
  }
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.reserve(text.size() / 4 * 3);
  const size_t data_end = text.size() - padding;
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < data_end; ++i) {
    const int digit = base64_digit(static_cast<unsigned char>(text[i]));
    if (digit < 0) {
      problem = text[i] == '=' ? "padding before the end, at offset " + std::to_string(i)
                               : "invalid character at offset " + std::to_string(i);
      out.clear();
      return out;
    }
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // What is left over is 0, 2 (one "=") or 4 (two "=") bits, and those must be zero.
  if ((bits & ((1u << bit_count) - 1)) != 0) {
    problem = "the last character has bits set past the end of the data";
    out.clear();
  }
  return out;
}

FileResult save_b64_result(std::string_view path_text, std::string_view base64) {
  std::string problem;
  const std::string bytes = decode_base64_strict(trim_view(base64), problem);
  if (!problem.empty()) return {false, "save_b64: not base64: " + problem};
  auto failure = [&](int error) { return FileResult{false, "save_b64 " + std::string(path_text) + ": " + os_error_text(error)}; };
  const std::optional<std::string> path = c_path(path_text);
  if (!path) return failure(EINVAL);
  // The file is about to be run: never write through a planted link or into someone's file.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    // A folder at the path (EISDIR) shows up as EEXIST below; other errors are the answer.
    if (errno != EISDIR && errno != EPERM) return failure(errno);
  }
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kProgramMode);
  if (fd < 0) return failure(errno);
  (void)::fchmod(fd, kProgramMode);  // the umask may have taken bits away
  if (const int error = finish_file(fd, bytes, false); error != 0) return failure(error);
  return {};
}

// [SECTION] Folders, moving and copying

int make_folders(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (::mkdir(path.c_str(), kNewFolderMode) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    if (std::optional<std::string> parent = parent_to_create(path)) {
      if (const int parent_error = make_folders(*parent); parent_error != 0) return parent_error;
      if (::mkdir(path.c_str(), kNewFolderMode) == 0) return 0;
      error = errno;
    }
  }
  struct stat info{};
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return error;
}

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

// Copies bytes [from, to) of source to the same offsets of target. 0 or an errno.
int copy_range(int source, int target, off_t from, off_t to) {
  std::string chunk(1 << 16, '\0');
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(chunk.size())));
    const ssize_t got = ::pread(source, chunk.data(), want, from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;  // the file shrank meanwhile
    for (size_t done = 0; done < static_cast<size_t>(got);) {
      const ssize_t put = ::pwrite(target, chunk.data() + done, static_cast<size_t>(got) - done, from + static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += static_cast<size_t>(put);
    }
    from += got;
  }
  return 0;
}

// The data of a file `size` bytes long, its holes kept as holes: only the ranges SEEK_DATA finds
// are written, and the length is set at the end. A file system that can't tell its holes gives
// one range, the whole file. 0 or an errno.
int copy_data(int source, int target, off_t size) {
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(source, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole up to the end
    if (data < 0) data = at;                // holes unknown here: copy the rest whole
    off_t hole = ::lseek(source, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (const int error = copy_range(source, target, data, hole); error != 0) return error;
    at = hole;
  }
  return ::ftruncate(target, size) == 0 ? 0 : errno;
}

// Copies one regular file's bytes and permission bits. An empty text or an error message.
std::string copy_file(const std::string& from, const std::string& to) {
  // O_NONBLOCK: opening a FIFO must not hang; fstat tells what was opened.
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source < 0) return os_error_text(errno);
  struct stat info{};
  if (::fstat(source, &info) != 0) {
    const int error = errno;
    ::close(source);
    return os_error_text(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(source);
    return from + " is not a regular file";
  }
  struct stat existing{};
  if (::stat(to.c_str(), &existing) == 0 && FileId{existing.st_dev, existing.st_ino} == FileId{info.st_dev, info.st_ino}) {
    ::close(source);
    return from + " and " + to + " are the same file";  // truncating the target would empty the source
  }
  const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (target < 0) {
    const int error = errno;
    ::close(source);
    return os_error_text(error);
  }
  int error = copy_data(source, target, info.st_size);
  if (error == 0 && ::fchmod(target, info.st_mode & 0777) != 0) error = errno;
  ::close(source);
  if (::close(target) != 0 && error == 0 && errno != EINTR) error = errno;
  return error == 0 ? std::string() : os_error_text(error);
}

// Makes a link at `to` that says what the link at `from` says; what stands at `to` (not a
// folder) is replaced.
std::string copy_link(const std::string& from, const std::string& to) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
  if (length < 0) return os_error_text(errno);
  if (static_cast<size_t>(length) >= target.size()) return os_error_text(ENAMETOOLONG);
  target.resize(static_cast<size_t>(length));
  struct stat there{};
  if (::lstat(to.c_str(), &there) == 0 && !S_ISDIR(there.st_mode) && ::unlink(to.c_str()) != 0) return os_error_text(errno);
  return ::symlink(target.c_str(), to.c_str()) == 0 ? std::string() : os_error_text(errno);
}

// `ancestors` holds the folders being copied above this one: meeting one again (a bind mount)
// is a cycle, which would otherwise recurse until the stack or the path length gives out. The
// path asked for is followed when it is a link; links below it stay links, so a link to a
// private folder never becomes a copy of that folder.
std::string copy_tree(const std::string& from, const std::string& to, std::vector<FileId>& ancestors) {
  struct stat info{};
  if (!ancestors.empty() && ::lstat(from.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (std::optional<std::string> parent = parent_to_create(to)) {
      if (const int error = make_folders(*parent); error != 0) return os_error_text(error);
    }
    return copy_link(from, to);
  }
  if (::stat(from.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (std::optional<std::string> parent = parent_to_create(to)) {
      if (const int error = make_folders(*parent); error != 0) return os_error_text(error);
    }
    return copy_file(from, to);
  }
  const FileId id{info.st_dev, info.st_ino};
  if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return "link cycle at " + from;
  if (const int error = make_folders(to); error != 0) return os_error_text(error);
  DIR* folder = ::opendir(from.c_str());
  if (folder == nullptr) return os_error_text(errno);
  ancestors.push_back(id);
  std::string error;
  while (error.empty()) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno != 0) error = os_error_text(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    error = copy_tree(from + "/" + std::string(name), to + "/" + std::string(name), ancestors);
  }
  ancestors.pop_back();
  ::closedir(folder);
  return error;
}

// The path with every link resolved; nothing when it can't be.
std::optional<std::string> resolved(const std::string& path) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whether the resolved path is the resolved folder or lies below it.
bool resolved_inside(std::string_view inner, std::string_view outer) {
  if (inner == outer) return true;
  if (!inner.starts_with(outer)) return false;
  return outer.ends_with('/') || inner[outer.size()] == '/';  // the root folder resolves to "/"
}

struct TreeWalk {
  std::string bound;  // resolved: links are followed only to what lies inside it
  std::vector<FileId> ancestors;
  const std::function<bool(const TreeEntry&)>& visit;
};

void walk_folder(const std::string& folder, const std::string& prefix, TreeWalk& walk) {
  std::string base = folder;
  if (!base.ends_with('/')) base += '/';
  // Each entry is examined relative to the open folder: looking up the whole path again for
  // every entry costs more than the examination itself in a large folder.
  DIR* const dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  struct Entry {
    std::string name;
    FileFacts facts;
    bool link = false;
  };
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {  // the file system doesn't tell: ask
      struct stat own{};
      link = ::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    }
    entries.push_back({std::string(name), {}, link});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (Entry& entry : entries) {
    struct stat info{};
    if (::fstatat(::dirfd(dir), entry.name.c_str(), &info, 0) == 0) entry.facts = facts_of(info);
  }
  ::closedir(dir);  // before going deeper: a deep tree must not hold a descriptor per level
  std::string path, relative;
  for (const Entry& entry : entries) {
    const std::string& name = entry.name;
    const FileFacts& facts = entry.facts;
    path.assign(base).append(name);
    relative.assign(prefix).append(name);
    // A link to "/" would walk /proc and /sys without end; one to the home, other people's files.
    bool outside = false;
    if (entry.link && facts.kind != FileKind::missing) {
      const std::optional<std::string> target = resolved(path);
      outside = !target || !resolved_inside(*target, walk.bound);
    }
    const bool enter = walk.visit(TreeEntry{path, relative, name, facts, entry.link, outside});
    if (facts.kind != FileKind::folder || !enter || outside) continue;
    // A link back to a folder above would otherwise be walked until the stack gives out.
    const FileId id{static_cast<dev_t>(facts.device), static_cast<ino_t>(facts.inode)};
    if (std::find(walk.ancestors.begin(), walk.ancestors.end(), id) != walk.ancestors.end()) continue;
    walk.ancestors.push_back(id);
    walk_folder(path, relative + "/", walk);
    walk.ancestors.pop_back();
  }
}

// [SECTION] Deleting

// The segments of an absolute path with "." and empty segments dropped; nothing when the
// working folder is needed and cannot be read.
std::optional<std::vector<std::string>> absolute_segments(std::string_view path) {
  std::string whole;
  if (path.empty() || path.front() != '/') {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
    whole = buffer.data();
    whole += '/';
  }
  whole += path;
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= whole.size()) {
    size_t end = whole.find('/', start);
    if (end == std::string::npos) end = whole.size();
    const std::string_view segment = std::string_view(whole).substr(start, end - start);
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  return segments;
}

// The path as written, counted the way the guard reads it: the leading "/" is one component,
// "." and empty segments are none.
size_t written_components(std::string_view path) {
  size_t count = !path.empty() && path.front() == '/' ? 1 : 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") ++count;
    start = end + 1;
  }
  return count;
}

bool has_dot_dot_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);  // a backslash is an ordinary character in a name
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Whether `prefix` is `path` itself or one of its ancestors.
bool starts_with_segments(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Which absolute path the guard allows to be deleted; nothing when it refuses.
std::optional<std::string> deletable_path(std::string_view path) {
  if (trim_view(path).empty() || has_dot_dot_segment(path) || written_components(path) < 3) return std::nullopt;
  const std::optional<std::vector<std::string>> segments = absolute_segments(path);
  // "/" plus at least two segments: "/./." or "x/.." must not reach the root or its entries.
  if (!segments || segments->size() < 2) return std::nullopt;
  if (const std::optional<std::string> home = home_folder()) {
    const std::optional<std::vector<std::string>> home_segments = absolute_segments(*home);
    if (home_segments) {
      // The home itself, any folder above it, or a direct entry of it.
      if (starts_with_segments(*home_segments, *segments)) return std::nullopt;
      if (segments->size() == home_segments->size() + 1 && starts_with_segments(*segments, *home_segments))
        return std::nullopt;
    }
  }
  std::string absolute;
  for (const std::string& segment : *segments) absolute += "/" + segment;
  return absolute;
}

int remove_tree_entry(const char* path, const struct stat*, int kind, struct FTW*) {
  // Depth-first: contents before their folder. Links are entries, never followed (FTW_PHYS).
  if (kind == FTW_DP || kind == FTW_DNR)
    ::rmdir(path);
  else
    ::unlink(path);
  return 0;  // errors are ignored; the walk goes on
}

}  // namespace

// -- the environment ----------------------------------------------------------------------------

std::optional<std::string> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/' || !utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

StrValue home_dir() {
  if (std::optional<std::string> home = home_folder()) return value_from_string(std::move(*home));
  return StrValue(".");
}

StrValue temp_dir() {
  const char* value = std::getenv("TMPDIR");
  if (value == nullptr || value[0] != '/') return StrValue("/tmp");
  return value_from_string(utf8_lossy(value));
}

StrValue env_var(std::string_view name) {
  const std::optional<std::string> c_name = c_path(name);
  if (!c_name) return StrValue();
  const char* value = std::getenv(c_name->c_str());
  if (value == nullptr || !utf8_valid(value)) return StrValue();
  return StrValue(std::string_view(value));
}

// -- files --------------------------------------------------------------------------------------

void write_file(std::string_view path, std::string_view text, CodeLocation where) {
  if (const int error = write_file_atomically(path, text); error != 0) raise_error(write_error(path, error), where);
}

FileResult try_write_file(std::string_view path, std::string_view text) {
  if (const int error = write_file_atomically(path, text); error != 0) return {false, write_error(path, error)};
  return {};
}

FileResult try_write_new_file(std::string_view path_text, std::string_view text) {
  const std::optional<std::string> path = c_path(path_text);
  if (!path) return {false, write_error(path_text, EINVAL)};
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return {false, write_error(path_text, errno)};
  if (const int error = finish_file(fd, text, true); error != 0) {
    ::unlink(path->c_str());  // never a half file where a whole one was meant
    return {false, write_error(path_text, error)};
  }
  return {};
}

StrValue read_file(std::string_view path_text) {
  // No size cap and NUL bytes allowed: what the callers of the plain form have always had.
  const std::optional<std::string> path = c_path(path_text);
  if (!path) return StrValue();
  std::string bytes;
  if (read_regular_file(*path, true, UINT64_MAX, bytes).status != ReadStatus::text || !utf8_valid(bytes)) return StrValue();
  return value_from_string(std::move(bytes));
}

namespace {

std::atomic<OversizeHook> g_oversize_hook{nullptr};

// True the first time a path is found too large in this run.
bool first_oversize_of(const std::string& path) {
  static std::mutex lock;
  static auto* told = new std::set<std::string>;  // leaked, like every process table
  std::lock_guard hold(lock);
  return told->insert(path).second;
}

}  // namespace

void set_oversize_hook(OversizeHook hook) { g_oversize_hook.store(hook, std::memory_order_release); }

void report_oversized_file(std::string_view path, uint64_t max_bytes) {
  if (!first_oversize_of(std::string(path))) return;
  if (OversizeHook hook = g_oversize_hook.load(std::memory_order_acquire)) hook(path, max_bytes);
}

StrValue read_small_file(std::string_view path_text, uint64_t max_bytes) {
  const std::optional<std::string> path = c_path(path_text);
  if (!path) return StrValue();
  std::string bytes;
  const ReadStatus status = read_regular_file(*path, true, max_bytes, bytes).status;
  if (status == ReadStatus::too_large) report_oversized_file(path_text, max_bytes);
  if (status != ReadStatus::text || !utf8_valid(bytes)) return StrValue();
  return value_from_string(std::move(bytes));
}

ReadResult try_read_file_into(std::string_view path_text, std::string& bytes, ReadOptions options) {
  bytes.clear();
  const std::optional<std::string> path = c_path(path_text);
  if (!path) return {};
  ReadResult result = read_regular_file(*path, options.follow_links, options.max_bytes, bytes, options.single_link);
  if (result.status != ReadStatus::text) return result;
  if (bytes.find('\0') != std::string::npos) {
    result.status = ReadStatus::binary;
  } else if (!utf8_valid(bytes)) {
    result.status = ReadStatus::not_utf8;
  }
  if (result.status != ReadStatus::text) bytes.clear();
  return result;
}

ReadResult try_read_file(std::string_view path_text, ReadOptions options) {
  std::string bytes;
  ReadResult result = try_read_file_into(path_text, bytes, options);
  if (result.status == ReadStatus::text) result.text = value_from_string(std::move(bytes));
  return result;
}

StrValue make_private_temp_dir(std::string_view prefix) {
  std::string pattern = temp_dir().str();
  if (!pattern.ends_with('/')) pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  if (!c_path(pattern) || ::mkdtemp(pattern.data()) == nullptr) return StrValue();  // mkdtemp: mode 0700
  return value_from_string(std::move(pattern));
}

FileFacts file_facts(std::string_view path, bool follow_links) {
  FileFacts facts;
  const std::optional<std::string> c = c_path(path);
  struct stat info{};
  if (!c || (follow_links ? ::stat(c->c_str(), &info) : ::lstat(c->c_str(), &info)) != 0) return facts;
  return facts_of(info);
}

std::optional<FileFacts> own_folder_facts(std::string_view path) {
  const std::optional<std::string> c = c_path(path);
  struct stat info{};
  if (!c || ::lstat(c->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    return std::nullopt;
  return facts_of(info);
}

void remove_stale_temporary_files(std::string_view folder_text) {
  const std::optional<std::string> folder = c_path(folder_text);
  if (!folder) return;
  std::string base = *folder;
  if (!base.ends_with('/')) base += '/';
  for (const std::string& name : list_dir_bytes(*folder)) {
    const pid_t owner = temporary_owner(name);
    // The owner still runs (or the id is taken by another process): maybe a save in progress.
    if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat info{};
    const std::string path = base + name;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

bool exists(std::string_view path) {
  struct stat info{};
  return stat_path(path, info);
}

bool is_dir(std::string_view path) {
  struct stat info{};
  return stat_path(path, info) && S_ISDIR(info.st_mode);
}

bool surely_missing(std::string_view path) {
  const std::optional<std::string> c = c_path(path);
  struct stat info{};
  return c && ::stat(c->c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool lies_inside(std::string_view path_text, std::string_view folder_text) {
  const std::optional<std::string> path = c_path(path_text);
  const std::optional<std::string> folder = c_path(folder_text);
  if (!path || !folder) return false;
  const std::optional<std::string> inner = resolved(*path);
  const std::optional<std::string> outer = resolved(*folder);
  return inner && outer && resolved_inside(*inner, *outer);
}

ListValue list_dir(std::string_view path_text) {
  ListValue names;
  const std::optional<std::string> path = c_path(path_text);
  DIR* folder = path ? ::opendir(path->c_str()) : nullptr;
  if (folder == nullptr) return names;
  std::vector<std::string> raw;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") raw.push_back(utf8_lossy(name));
  }
  ::closedir(folder);
  // std::string compares as unsigned bytes: "B" < "a" < "a0", and "z" < "é".
  std::stable_sort(raw.begin(), raw.end());
  names.reserve(raw.size());
  for (std::string& name : raw) names.push_back(value_from_string(std::move(name)));
  return names;
}

std::vector<std::string> list_dir_bytes(std::string_view path_text) {
  std::vector<std::string> names;
  const std::optional<std::string> path = c_path(path_text);
  DIR* folder = path ? ::opendir(path->c_str()) : nullptr;
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

void walk_tree(std::string_view folder, const std::function<bool(const TreeEntry&)>& visit, std::string_view inside) {
  const std::optional<std::string> root = c_path(folder);
  const std::optional<std::string> bound_path = c_path(inside.empty() ? folder : inside);
  if (!root || !bound_path) return;
  const FileFacts top = file_facts(*root, true);
  if (top.kind != FileKind::folder) return;
  const std::optional<std::string> bound = resolved(*bound_path);
  if (!bound) return;
  TreeWalk walk{*bound, {}, visit};
  walk.ancestors.push_back(FileId{static_cast<dev_t>(top.device), static_cast<ino_t>(top.inode)});
  walk_folder(*root, "", walk);
}

void save_b64(std::string_view path, std::string_view base64) {
  const FileResult result = save_b64_result(path, base64);
  if (!result.ok) raise_internal_error(result.error);
}

FileResult try_save_b64(std::string_view path, std::string_view base64) { return save_b64_result(path, base64); }

// -- folders, moving, copying -------------------------------------------------------------------

FileResult try_make_dir(std::string_view path_text) {
  const std::optional<std::string> path = c_path(path_text);
  const int error = path ? make_folders(*path) : EINVAL;
  if (error != 0) return {false, "make_dir " + std::string(path_text) + ": " + os_error_text(error)};
  return {};
}

FileResult try_make_new_dir(std::string_view path_text) {
  const std::optional<std::string> path = c_path(path_text);
  const int error = !path ? EINVAL : ::mkdir(path->c_str(), kNewFolderMode) == 0 ? 0 : errno;
  if (error != 0) return {false, "make_dir " + std::string(path_text) + ": " + os_error_text(error)};
  return {};
}

void make_dir(std::string_view path) {
  const FileResult result = try_make_dir(path);
  if (!result.ok) raise_internal_error(result.error);
}

FileResult try_move_path(std::string_view from_text, std::string_view to_text) {
  const std::optional<std::string> from = c_path(from_text);
  const std::optional<std::string> to = c_path(to_text);
  int error = EINVAL;
  if (from && to) {
    if (std::optional<std::string> parent = parent_to_create(*to)) (void)make_folders(*parent);
    error = ::rename(from->c_str(), to->c_str()) == 0 ? 0 : errno;
  }
  if (error != 0)
    return {false, "move_path " + std::string(from_text) + " -> " + std::string(to_text) + ": " + os_error_text(error)};
  return {};
}

void move_path(std::string_view from, std::string_view to) {
  const FileResult result = try_move_path(from, to);
  if (!result.ok) raise_internal_error(result.error);
}

FileResult try_copy_path(std::string_view from_text, std::string_view to_text) {
  const std::optional<std::string> from = c_path(from_text);
  const std::optional<std::string> to = c_path(to_text);
  std::vector<FileId> ancestors;
  const std::string error = from && to ? copy_tree(*from, *to, ancestors) : os_error_text(EINVAL);
  if (!error.empty())
    return {false, "copy_path " + std::string(from_text) + " -> " + std::string(to_text) + ": " + error};
  return {};
}

void copy_path(std::string_view from, std::string_view to) {
  const FileResult result = try_copy_path(from, to);
  if (!result.ok) raise_internal_error(result.error);
}

FileResult try_sync_path(std::string_view path_text) {
  const std::optional<std::string> path = c_path(path_text);
  const int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
  int error = fd < 0 ? (path ? errno : EINVAL) : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) error = errno;
    ::close(fd);
  }
  if (error != 0) return {false, "sync " + std::string(path_text) + ": " + os_error_text(error)};
  return {};
}

namespace {

// A regular file opened for a comparison, with its size; -1 when it can't be.
int open_to_compare(const std::string& path, off_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = info.st_size;
  return fd;
}

// Reads up to `want` bytes at `at`, as many as the file has there; false on an error.
bool read_at(int fd, char* into, size_t want, off_t at, size_t& got) {
  got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, into + got, want - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool same_file_bytes(std::string_view a_text, std::string_view b_text) {
  const std::optional<std::string> a_path = c_path(a_text), b_path = c_path(b_text);
  off_t a_size = 0, b_size = 0;
  const int a = a_path ? open_to_compare(*a_path, a_size) : -1;
  const int b = b_path ? open_to_compare(*b_path, b_size) : -1;
  bool same = a < 0 && b < 0;  // neither can be read: nothing tells them apart
  if (a >= 0 && b >= 0 && a_size == b_size) {
    constexpr size_t kChunk = size_t{1} << 16;
    std::string left(kChunk, '\0'), right(kChunk, '\0');
    same = true;
    // Where both files have a hole, both read as zeros: skipped without reading.
    auto next_data = [](int fd, off_t at, off_t size) {
      const off_t data = ::lseek(fd, at, SEEK_DATA);
      if (data >= 0) return data;
      return errno == ENXIO ? size : at;  // ENXIO: a hole up to the end; else holes unknown here
    };
    for (off_t at = 0; same;) {
      at = std::max(at, std::min(next_data(a, at, a_size), next_data(b, at, b_size)));
      if (at >= a_size) break;
      size_t got_a = 0, got_b = 0;
      if (!read_at(a, left.data(), kChunk, at, got_a) || !read_at(b, right.data(), kChunk, at, got_b)) {
        same = false;
        break;
      }
      same = got_a == got_b && std::memcmp(left.data(), right.data(), got_a) == 0;
      if (got_a < kChunk) break;
      at += static_cast<off_t>(got_a);
    }
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return same;
}

// -- deleting -----------------------------------------------------------------------------------

void delete_path(std::string_view path, CodeLocation where) {
  if (const FileResult result = try_delete_path(path); !result.ok) raise_error(result.error, where);
}

FileResult try_delete_path(std::string_view path) {
  const std::optional<std::string> target = deletable_path(path);
  if (!target) return {false, "delete_path: refusing to delete " + std::string(path)};
  if (path.find('\0') != std::string_view::npos) return {};  // names no file; removal errors are ignored
  struct stat link{};
  if (::lstat(target->c_str(), &link) != 0) return {};
  if (S_ISDIR(link.st_mode))
    ::nftw(target->c_str(), remove_tree_entry, kTreeWalkDescriptors, FTW_DEPTH | FTW_PHYS);
  else
    ::unlink(target->c_str());  // a file, or a link (to a folder too): the link alone goes
  return {};
}

void remove_file_quiet(std::string_view path) {
  if (const std::optional<std::string> c = c_path(path)) ::unlink(c->c_str());
}

}  // namespace zv
