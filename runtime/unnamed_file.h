// runtime/unnamed_file.h — bytes kept a while outside the process's memory, in a file under
// temp_dir() that has no name (O_TMPFILE, mode 0600): no other program finds it by a path, and
// nothing is left behind when the last handle goes or the process ends. Its pages belong to the
// kernel's page cache, which may write them out and reclaim them.
// Any thread; a file is written once when it is made, then only read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

class UnnamedFile {
 public:
  // A file holding bytes; nullptr when none could be made or written whole (the temporary
  // folder missing or on a file system without unnamed files, the disk full).
  static std::unique_ptr<UnnamedFile> holding(std::string_view bytes);
  ~UnnamedFile();
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  // The bytes it was made with; nullopt when they can't be read back whole.
  std::optional<std::string> bytes() const;
  // The same bytes mapped read-only, for as long as the view lives (the file may go first):
  // nothing is copied, and a page is read only where the bytes are looked at. nullptr when they
  // can't be mapped.
  std::shared_ptr<const std::string_view> mapped() const;
  size_t size() const { return size_; }

 private:
  UnnamedFile(int fd, size_t size) : fd_(fd), size_(size) {}
  int fd_;
  size_t size_;
};

}  // namespace zv
