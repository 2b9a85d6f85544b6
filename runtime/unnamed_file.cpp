// runtime/unnamed_file.cpp — unnamed temporary files written once and read back.
// Uses the runtime's files (the temporary folder) and POSIX only.

#include "runtime/unnamed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/files.h"

namespace zv {

// Writes the bytes once to a nameless file, then gives them back as a copy or a mapped view. Both
// readers rely on the size fixed here, so a file not written whole is never handed out. Closing
// the descriptor frees the file once no mapping remains.
std::unique_ptr<UnnamedFile> UnnamedFile::holding(std::string_view bytes) {
  const std::string folder = temp_dir().str();
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // Owns fd from here on, so the early returns below close it.
  std::unique_ptr<UnnamedFile> file(new UnnamedFile(fd, bytes.size()));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return nullptr;
    // A write may be partial: if 6 of 10 bytes go out, the next pass asks for 4.
    done += static_cast<size_t>(wrote);
  }
  return file;
}

UnnamedFile::~UnnamedFile() { ::close(fd_); }

std::optional<std::string> UnnamedFile::bytes() const {
  std::string out(size_, '\0');
  for (size_t done = 0; done < size_;) {
    // Reads at an explicit offset because writing left the file position at the end.
    const ssize_t got = ::pread(fd_, out.data() + done, size_ - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return out;
}

std::shared_ptr<const std::string_view> UnnamedFile::mapped() const {
  // mmap rejects a zero length; a non-null pointer to an empty view keeps this distinct from
  // failure.
  if (size_ == 0) return std::make_shared<const std::string_view>();
  void* at = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) return nullptr;
  // Copied because the deleter may run after this object is gone.
  const size_t size = size_;
  return std::shared_ptr<const std::string_view>(new std::string_view(static_cast<const char*>(at), size),
                                                 [at, size](const std::string_view* view) {
                                                   ::munmap(at, size);
                                                   delete view;
                                                 });
}

}  // namespace zv
