// runtime/file_hashes.h — the SHA-256 of files' texts, each kept with the facts the file had when
// it was read (size, modification and change times in ns, device, inode), so that a file is read
// and hashed again only when one of its facts changed, as version-control tools keep an index.
// Any thread; the process-wide table is shared by every caller that fingerprints project files.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/files.h"
#include "runtime/text.h"

namespace zv {

struct FileHash {
  ReadStatus status = ReadStatus::missing;  // as try_read_file told it
  StrValue sha256;                          // lower-case hex of the text; only for ReadStatus::text
  bool read = false;                        // this call read the file: its facts were new
};

class FileHashes {
 public:
  // A file whose modification or change time lies this close to the moment its facts were taken
  // could change again within the same tick of the file system's clock without a fact changing:
  // it is read every time until it is older (git calls such entries racy).
  static constexpr int64_t kRacyNs = 2'000'000'000;
  // More entries than this are dropped at once (files deleted or renamed leave theirs behind).
  static constexpr size_t kEntryLimit = 200'000;

  explicit FileHashes(int64_t racy_ns = kRacyNs) : racy_ns_(racy_ns) {}

  // The hash of the file's text, read as try_read_file reads it (links followed).
  FileHash hash(std::string_view path);
  // The same with the facts file_facts(path, true) gave just now (a walk_tree entry's).
  FileHash hash(std::string_view path, const FileFacts& facts);
  size_t size() const;

 private:
  struct Entry {
    FileFacts facts;
    ReadStatus status = ReadStatus::missing;
    StrValue sha256;
    bool racy = false;
  };
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
  };

  int64_t racy_ns_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, PathHash, std::equal_to<>> entries_;
};

// The process's table (leaked, so exit never runs its destructor under a job thread).
FileHashes& shared_file_hashes();

}  // namespace zv
