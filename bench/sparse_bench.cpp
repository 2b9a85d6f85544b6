// bench/sparse_bench.cpp — copying and comparing a large sparse file: the time copy_path takes
// for a 1 GiB file that is all hole but 8 bytes and the bytes its copy takes on the disk, the
// time and the peak memory of same_file_bytes on two such files, and the time try_sync_path
// takes for the copy, beside a flush of the whole file system. Runs in a temporary folder of its
// own, which it removes.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/figures.h"
#include "runtime/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr off_t kSize = off_t{1} << 30;  // bytes of each sparse file

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool make_sparse(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::pwrite(fd, "head", 4, 0) == 4 && ::pwrite(fd, "tail", 4, kSize - 4) == 4;
  ::close(fd);
  return ok;
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("zovr-sparse-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string source = folder / "sparse.img", copy = folder / "copy/sparse.img";
  if (!make_sparse(source)) {
    std::printf("couldn't make the sparse file\n");
    return 1;
  }
  auto start = Clock::now();
  const zv::FileResult copied = zv::try_copy_path(source, copy);
  const double copy_s = seconds_since(start);
  struct stat info{};
  ::stat(copy.c_str(), &info);
  std::printf("copy_path of a 1 GiB sparse file            %8.3f s   copy takes %lld bytes on disk%s\n", copy_s,
              static_cast<long long>(info.st_blocks) * 512, copied.ok ? "" : "  (failed)");

  start = Clock::now();
  const zv::FileResult synced = zv::try_sync_path(copy);
  std::printf("try_sync_path of the copy                   %8.3f s%s\n", seconds_since(start), synced.ok ? "" : "  (failed)");

  // What the publish's copy did before, for comparison: the whole file system flushed (not in a
  // brief run: on a shared machine it waits for everyone's writes).
  if (const int fd = zv::bench::brief() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    start = Clock::now();
    (void)::syncfs(fd);
    std::printf("syncfs of its file system, for comparison    %8.3f s\n", seconds_since(start));
    ::close(fd);
  }

  const long before = peak_kib();
  start = Clock::now();
  const bool same = zv::same_file_bytes(source, copy);
  std::printf("same_file_bytes of two 1 GiB sparse files   %8.3f s   peak memory grew %ld KiB   %s\n",
              seconds_since(start), peak_kib() - before, same ? "same" : "DIFFERENT");
  fs::remove_all(folder);
  return copied.ok && synced.ok && same ? 0 : 1;  // a figure of a failed copy is none
}
