// runtime/folder_watch.h — whether anything below a folder changed since a caller last looked:
// inotify watches on every folder that walk_tree enters (a link to a folder followed only while
// it leads inside the tree, each folder once), on every file a link in the tree names (it may lie
// outside), and a generation that every change below moves, so a caller that walks the tree
// periodically can leave out the walks that would find what the last one found.
// Any thread; the process-wide watchers are shared by every caller that walks the same folder.
//
// The rule callers rely on: read the generation, then walk. A change made after the read moves
// the generation, so a later read that returns the same number vouches that the walk still holds.
// Entries whose names begin with "." (and all below them) are left out, as the project walks
// leave them out; changes there never move the generation.
//
// What it sees: an entry made, removed, moved, written or given new attributes through the tree's
// own names, in every folder it watches, and a write to a file that a link in the tree names.
// What it cannot see (inotify queues no event in the tree's folders for them):
//   - a write through another name of a file (a hard link kept outside the tree or in a hidden
//     folder of it), or through a memory mapping;
//   - a hard link to a file of the tree made after the watcher started, from a folder it doesn't
//     watch: the file's link count changes, but nothing tells the watcher.
// So a tree is unknown while the watcher knows one of its files to have more than one name:
// from a start (the first, or any later one) that finds such a file, or from the moment the file
// is made, moved in or given new attributes through the tree with more names than one. A name
// added from elsewhere after a start is known only at the next start, and no generation is handed
// out for longer than kVouchSeconds: then the watcher starts afresh, as if something changed. A
// change it can't see is thus seen within kVouchSeconds (30 s).
//
// "Unknown" (nullopt): the watcher can't vouch for the tree — no inotify, a watch refused (the
// user's max_user_watches spent, a folder it may not read), more folders than it watches, a
// file known to have another name (above), a folder on a network or FUSE file system (changes made
// elsewhere queue no events), or the folder missing. The caller then walks every time. Events lost to a full queue, the folder
// replaced or a folder moved make the watcher start over at once with a new generation; a
// watcher that could not start tries again after a pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zv {

class FolderWatch {
 public:
  static constexpr size_t kFolderLimit = 20'000;  // folders of one tree watched at most
  static constexpr double kRetrySeconds = 10.0;  // from a failed start to the next try
  static constexpr double kVouchSeconds = 30.0;  // the longest one generation is handed out

  explicit FolderWatch(std::string folder, size_t folder_limit = kFolderLimit, double retry_seconds = kRetrySeconds,
                       double vouch_seconds = kVouchSeconds);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Takes in the events so far (never waits), then the generation; nullopt while unknown.
  // Generations are unique in the process: two watchers never hand out the same number.
  std::optional<uint64_t> generation();

 private:
  struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
  };
  struct FolderIdHash {
    size_t operator()(const FolderId& id) const noexcept { return std::hash<uint64_t>{}(id.inode ^ (id.device << 32)); }
  };
  struct Watched {
    std::string path;  // one path of the folder in the tree (or of a link to a file)
    FolderId id;
    bool linked_file = false;  // the file a link in the tree names, watched for its own changes
  };

  enum class Start { started, refused, kept_moving };
  Start start();
  void stop();
  bool watch_below(const std::string& path);
  bool watch_linked_file(const std::string& path, FolderId id);
  // Reads the queue empty; false when the watcher must start over.
  bool take_events(bool& changed);
  bool root_still_there() const;
  // Notes the file at path as one with more names than this one, or forgets it.
  void note_links(const std::string& path, bool more_names);

  const std::string folder_;
  const size_t folder_limit_;
  const double retry_seconds_;
  const double vouch_seconds_;
  std::mutex mutex_;
  // All below guarded by mutex_.
  int fd_ = -1;
  int root_watch_ = -1;
  FolderId root_id_;
  std::unordered_map<int, Watched> watches_;          // by watch descriptor
  std::unordered_set<FolderId, FolderIdHash> ids_;    // the folders watched
  std::unordered_set<std::string> links_;             // paths of the links to folders followed
  std::unordered_set<uint64_t> local_devices_;        // file systems found to be this machine's
  std::unordered_set<std::string> linked_elsewhere_;  // files of the tree with more than one link
  uint64_t generation_ = 0;
  double generation_made_ = 0;                        // monotonic seconds
  double next_try_ = 0;                               // monotonic seconds
};

// The generation of the process's watcher of folder (made at the first call; the table is
// leaked like the other process-wide tables). At most kWatchedFolders are watched at once: a
// folder beyond them is unknown, unless the watcher of a folder that is gone, or of one not asked
// for in kWatchIdleSeconds, makes room.
inline constexpr size_t kWatchedFolders = 8;
inline constexpr double kWatchIdleSeconds = 120.0;
std::optional<uint64_t> folder_generation(std::string_view folder);

}  // namespace zv
