// window/driver_threads.cpp — the GL driver's own threads, found by comparing this process's
// threads before and after the driver started, and their CPU time from /proc.
#include "window/driver_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zv {

double this_thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

DriverThreads::~DriverThreads() {
  for (const Followed& thread : threads_) ::close(thread.stat);
}

std::vector<std::string> DriverThreads::current() {
  std::vector<std::string> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.emplace_back(entry->d_name);
  }
  closedir(tasks);
  return ids;
}

void DriverThreads::follow_started_since(const std::vector<std::string>& before) {
  for (const std::string& id : current()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    const std::string path = "/proc/self/task/" + id + "/schedstat";
    const int stat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (stat >= 0) threads_.push_back({stat, 0});
  }
  cpu_seconds();
}

double DriverThreads::cpu_seconds() {
  double total = 0;
  for (Followed& thread : threads_) {
    char text[96];
    const ssize_t got = ::pread(thread.stat, text, sizeof text - 1, 0);
    if (got > 0) {  // "<ns on a CPU> <ns waiting> <slices>"; nothing once the thread has ended
      text[got] = '\0';
      thread.used = double(std::strtoull(text, nullptr, 10)) * 1e-9;
    }
    total += thread.used;
  }
  return total;
}

}  // namespace zv
