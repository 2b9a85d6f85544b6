// bench/process_start.h — how long ago this process started, for the start-up figures.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zv::bench {

// Seconds between the process's start and now: from the instant a launcher put in
// ZOVRA_BENCH_SPAWNED_AT (CLOCK_MONOTONIC nanoseconds, taken just before exec), else from /proc,
// which keeps the start in clock ticks (10 ms resolution, read as up to 10 ms late).
inline double seconds_since_process_start() {
  if (const char* spawned = std::getenv("ZOVRA_BENCH_SPAWNED_AT")) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9 - std::strtod(spawned, nullptr) * 1e-9;
  }
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double now = double(boot.tv_sec) + double(boot.tv_nsec) * 1e-9;
  return now - double(start_ticks) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace zv::bench
