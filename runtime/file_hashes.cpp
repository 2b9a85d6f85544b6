// runtime/file_hashes.cpp — file hashes kept with the file facts they were read with.
// Uses the runtime's files and encoders only.

#include "runtime/file_hashes.h"

#include <time.h>

#include <algorithm>

#include "runtime/encode.h"

namespace zv {
namespace {

int64_t wall_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

FileHash FileHashes::hash(std::string_view path) { return hash(path, file_facts(path, true)); }

FileHash FileHashes::hash(std::string_view path, const FileFacts& facts) {
  // Taken before the facts are compared: a change after it has a later time than this.
  const int64_t now = wall_clock_ns();
  if (facts.kind == FileKind::missing) return {};
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(path);
    if (found != entries_.end() && !found->second.racy && found->second.facts == facts) {
      return {found->second.status, found->second.sha256, false};
    }
  }
  // Read outside the lock: other threads hash other files meanwhile. A change between the facts
  // and the read gives the file new facts, so the next call reads it again.
  // Hashed where it was read: a large file's text is not copied into a value first.
  std::string text;
  const ReadResult read = try_read_file_into(path, text);
  FileHash result{read.status, read.status == ReadStatus::text ? sha256_hex(text) : StrValue(), true};
  Entry entry{facts, result.status, result.sha256,
              std::max(facts.modified_ns, facts.changed_ns) > now - racy_ns_};
  const std::lock_guard lock(mutex_);
  if (entries_.size() >= kEntryLimit) entries_.clear();
  const auto found = entries_.find(path);
  if (found != entries_.end()) {
    found->second = std::move(entry);
  } else {
    entries_.emplace(std::string(path), std::move(entry));
  }
  return result;
}

size_t FileHashes::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

FileHashes& shared_file_hashes() {
  static FileHashes* const table = new FileHashes();
  return *table;
}

}  // namespace zv
