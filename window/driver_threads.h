// window/driver_threads.h — the threads started while the window and its GL context open (the
// driver's own: a software rasteriser runs one per core) and the CPU time they use. A frame's
// cost is the window thread's time plus theirs: its wall time understates it whenever they draw
// in parallel. Linux; window thread only.
#pragma once

#include <string>
#include <vector>

namespace zv {

// The calling thread's CPU seconds so far (any thread).
double this_thread_cpu_seconds();

class DriverThreads {
 public:
  DriverThreads() = default;
  ~DriverThreads();
  DriverThreads(const DriverThreads&) = delete;
  DriverThreads& operator=(const DriverThreads&) = delete;

  // The ids of this process's threads now.
  static std::vector<std::string> current();
  // Follows the threads that run now and didn't in `before` (taken before the driver started).
  void follow_started_since(const std::vector<std::string>& before);
  // Their CPU seconds so far; a thread that ended counts with what it had used when last read.
  double cpu_seconds();

 private:
  struct Followed {
    int stat = -1;     // its /proc schedstat, open
    double used = 0;   // seconds, as last read
  };
  std::vector<Followed> threads_;
};

}  // namespace zv
