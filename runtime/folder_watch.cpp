// runtime/folder_watch.cpp — folder trees watched with inotify, and the process's table of them.
// POSIX and Linux calls only. Events are taken in when a caller asks (a read that never waits):
// the callers ask every few seconds, and a queue that fills meanwhile only makes the watcher
// start over.
//
// Why a change after a read of the generation always moves it: the kernel queues an event before
// the call that made the change returns, and each read of the generation first empties the queue.
// A folder that appears is watched while its event is taken in, before the generation is handed
// out, so what is made in it before that is seen by the caller's walk, and what comes later
// queues events of its own.

#include "runtime/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "runtime/files.h"

namespace zv {
namespace {

// Every change that a walk of the tree could see. IN_ONLYDIR: a path that became a file
// meanwhile is refused instead of watched.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What changes a linked file's text or facts; its watch follows the link.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr size_t kReadBytes = 64 * 1024;  // one read of the event queue
constexpr int kStartTries = 3;            // starts in a row that found a folder moved meanwhile

std::atomic<uint64_t> g_last_generation{0};

uint64_t new_generation() { return g_last_generation.fetch_add(1, std::memory_order_relaxed) + 1; }

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// File systems whose changes made elsewhere (another machine, a FUSE server) queue no event here.
bool shared_file_system(const std::string& path) {
  struct statfs info{};
  if (::statfs(path.c_str(), &info) != 0) return false;
  switch (static_cast<uint32_t>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

FolderWatch::FolderWatch(std::string folder, size_t folder_limit, double retry_seconds, double vouch_seconds)
    : folder_(std::move(folder)), folder_limit_(folder_limit), retry_seconds_(retry_seconds), vouch_seconds_(vouch_seconds) {}

FolderWatch::~FolderWatch() { stop(); }

std::optional<uint64_t> FolderWatch::generation() {
  const std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    bool changed = false;
    // Past its time the tree is looked at afresh (a link count changed elsewhere queues nothing).
    if (take_events(changed) && root_still_there() && monotonic_seconds() - generation_made_ < vouch_seconds_) {
      if (changed) generation_ = new_generation();
      if (!linked_elsewhere_.empty()) return std::nullopt;
      return generation_;
    }
    // Events were lost, paths went stale or the time is up: start over at once, under a new
    // generation.
  } else if (monotonic_seconds() < next_try_) {
    return std::nullopt;
  }
  const Start started = start();
  if (started == Start::started) return linked_elsewhere_.empty() ? std::optional<uint64_t>(generation_) : std::nullopt;
  stop();
  // A tree that kept moving is tried again at the next look; one that refused a watch later.
  next_try_ = started == Start::refused ? monotonic_seconds() + retry_seconds_ : 0;
  return std::nullopt;
}

FolderWatch::Start FolderWatch::start() {
  for (int tries = 0; tries < kStartTries; ++tries) {
    stop();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return Start::refused;
    if (!watch_below(folder_) || root_watch_ < 0) return Start::refused;
    // What changed while the folders were being watched: new folders among it are watched too;
    // a folder moved meanwhile left stale paths, and the tree is watched again.
    bool changed = false;
    if (take_events(changed) && root_still_there()) {
      generation_ = new_generation();
      generation_made_ = monotonic_seconds();
      return Start::started;
    }
  }
  return Start::kept_moving;
}

void FolderWatch::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  root_watch_ = -1;
  watches_.clear();
  ids_.clear();
  links_.clear();
  local_devices_.clear();
  linked_elsewhere_.clear();
}

// Watches the folder at path and every folder below it that walk_tree would enter (a link to a
// folder only while it leads inside the tree); a folder already watched (reached again through a
// link) is passed over. False when a watch is refused.
bool FolderWatch::watch_below(const std::string& top) {
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    struct stat info{};
    // Gone or no longer a folder: the event of its folder tells of it.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    const FolderId id{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (ids_.contains(id)) continue;
    if (!local_devices_.contains(id.device)) {
      if (shared_file_system(path)) return false;
      local_devices_.insert(id.device);
    }
    const int watch = ::inotify_add_watch(fd_, path.c_str(), kEvents);
    if (watch < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return false;  // ENOSPC (the user's watches spent), EACCES, ENOMEM
    }
    if (path == folder_) {
      root_watch_ = watch;
      root_id_ = id;
    }
    ids_.insert(id);
    watches_[watch] = Watched{path, id};
    if (watches_.size() > folder_limit_) return false;
    DIR* const dir = ::opendir(path.c_str());
    if (dir == nullptr) continue;  // removed meanwhile; an unreadable folder refused its watch already
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || hidden(name)) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG)
        continue;
      std::string child = path + "/" + std::string(name);
      if (entry->d_type != DT_DIR) {
        struct stat own{}, target{};
        if (::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(own.st_mode)) {
          note_links(child, own.st_nlink > 1);
          continue;
        }
        const bool link = S_ISLNK(own.st_mode);
        if (!link && !S_ISDIR(own.st_mode)) continue;
        if (link && ::fstatat(::dirfd(dir), entry->d_name, &target, 0) != 0) continue;
        if (!link) target = own;
        if (!S_ISDIR(target.st_mode)) {
          if (link && !watch_linked_file(child, FolderId{static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino)})) {
            ::closedir(dir);
            return false;
          }
          continue;
        }
        // The walks never enter it: a link to "/" would watch the whole machine.
        if (link && !lies_inside(child, folder_)) continue;
        if (link) links_.insert(child);
      }
      pending.push_back(std::move(child));
    }
    ::closedir(dir);
  }
  return true;
}

bool FolderWatch::take_events(bool& changed) {
  alignas(inotify_event) char buffer[kReadBytes];
  bool start_over = false;
  std::vector<std::string> appeared;  // entries made or moved in: folders among them get watched
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        start_over = true;
        continue;
      }
      const auto found = watches_.find(event->wd);
      if (found == watches_.end()) continue;  // a folder let go of
      if (event->mask & IN_IGNORED) {         // the folder is gone: its watch went with it
        // A linked file replaced (saved whole over) leaves the link naming a file not watched.
        if (event->wd == root_watch_ || found->second.linked_file) start_over = true;
        ids_.erase(found->second.id);
        watches_.erase(found);
        changed = true;
        continue;
      }
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (hidden(name)) continue;
      changed = true;
      // A folder moved (within the tree or out of it) leaves the paths below it stale.
      if (event->mask & (IN_MOVE_SELF | IN_UNMOUNT)) start_over = true;
      if ((event->mask & IN_DELETE_SELF) && event->wd == root_watch_) start_over = true;
      if (name.empty()) continue;
      std::string path = found->second.path + "/" + std::string(name);
      if ((event->mask & (IN_MOVED_FROM | IN_ISDIR)) == (IN_MOVED_FROM | IN_ISDIR)) start_over = true;
      // A link followed to a folder is gone: paths through it are stale.
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && links_.contains(path)) start_over = true;
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) linked_elsewhere_.erase(path);
      // A link made or removed elsewhere changes the file's link count.
      if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) appeared.push_back(std::move(path));
    }
  }
  if (start_over) return false;
  for (const std::string& path : appeared) {
    struct stat own{};
    if (::lstat(path.c_str(), &own) != 0) {
      linked_elsewhere_.erase(path);
      continue;
    }
    if (S_ISREG(own.st_mode)) {
      note_links(path, own.st_nlink > 1);
      continue;
    }
    if (S_ISLNK(own.st_mode)) {
      struct stat target{};
      if (::stat(path.c_str(), &target) != 0) continue;
      if (!S_ISDIR(target.st_mode)) {
        if (!watch_linked_file(path, FolderId{static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino)})) return false;
        continue;
      }
      if (!lies_inside(path, folder_)) continue;
      links_.insert(path);
    } else if (!S_ISDIR(own.st_mode)) {
      continue;
    }
    if (!watch_below(path)) return false;
  }
  return true;
}

// A link to a file: the walk reads the file it names, which may lie where no folder is watched.
bool FolderWatch::watch_linked_file(const std::string& path, FolderId id) {
  if (ids_.contains(id)) return true;
  const int watch = ::inotify_add_watch(fd_, path.c_str(), kFileEvents);
  if (watch < 0) return errno == ENOENT;  // gone meanwhile: its folder's event tells of it
  ids_.insert(id);
  watches_[watch] = Watched{path, id, true};
  return watches_.size() <= folder_limit_;
}

void FolderWatch::note_links(const std::string& path, bool more_names) {
  if (more_names) {
    linked_elsewhere_.insert(path);
  } else {
    linked_elsewhere_.erase(path);
  }
}

bool FolderWatch::root_still_there() const {
  struct stat info{};
  return ::stat(folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         FolderId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)} == root_id_;
}

// [SECTION] The process's watchers

namespace {

struct Registered {
  std::shared_ptr<FolderWatch> watch;
  double asked = 0;  // monotonic seconds
};

struct Registry {
  std::mutex lock;
  std::unordered_map<std::string, Registered> watchers;  // guarded by lock
};

Registry& registry() {
  static Registry* const table = new Registry();
  return *table;
}

}  // namespace

std::optional<uint64_t> folder_generation(std::string_view folder) {
  Registry& table = registry();
  std::shared_ptr<FolderWatch> watch;
  {
    const std::lock_guard lock(table.lock);
    const double now = monotonic_seconds();
    auto found = table.watchers.find(std::string(folder));
    if (found == table.watchers.end()) {
      if (table.watchers.size() >= kWatchedFolders) {
        // Room is made by a folder that is gone (a project deleted or renamed), else by the one
        // asked for least recently when that was long enough ago.
        auto leave = table.watchers.end();
        for (auto it = table.watchers.begin(); it != table.watchers.end(); ++it) {
          struct stat info{};
          if (::stat(it->first.c_str(), &info) != 0) {
            leave = it;
            break;
          }
          if (leave == table.watchers.end() || it->second.asked < leave->second.asked) leave = it;
        }
        struct stat info{};
        if (::stat(leave->first.c_str(), &info) == 0 && now - leave->second.asked < kWatchIdleSeconds) return std::nullopt;
        table.watchers.erase(leave);  // a caller still holding it finishes with it first
      }
      found = table.watchers.emplace(std::string(folder), Registered{std::make_shared<FolderWatch>(std::string(folder))}).first;
    }
    found->second.asked = now;
    watch = found->second.watch;
  }
  // Outside the table's lock: starting to watch a large tree holds up no other folder's caller.
  return watch->generation();
}

}  // namespace zv
