// bench/figures.h — what every benchmark's figures share: a brief run (ZOVRA_BENCH_BRIEF=1, as the
// check in CI runs each bench, only long enough to show that every figure is measured) and medians
// that end the run when they have nothing to measure.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zv::bench {

inline bool brief() {
  const char* value = std::getenv("ZOVRA_BENCH_BRIEF");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// `full` runs, or at most `short_runs` in a brief run.
inline int runs(int full, int short_runs = 3) { return brief() ? std::min(full, short_runs) : full; }

// A figure of no samples is no figure: the bench says which one and fails.
[[noreturn]] inline void fail(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "bench: %s\n", what);
  std::fflush(stderr);
  _exit(1);
}

inline double median_of(std::vector<double> values, const char* figure) {
  if (values.empty()) {
    std::fprintf(stderr, "bench: no samples for \"%s\"\n", figure);
    fail("a figure measured nothing");
  }
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
  return values[values.size() / 2];
}

}  // namespace zv::bench
