// bench/runtime_bench.cpp — figures for the runtime's hot paths: state store reads and writes on
// a store of 10,000 keys, cached JSON path reads, and a million appends to one text value.
// Build in Release to measure; prints figures, checks nothing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "runtime/text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 10000;          // keys in the store while measuring
const int kRuns = zv::bench::runs(9);             // runs per figure; the median is printed
const int kCallsPerRun = zv::bench::brief() ? 2000 : 200000;  // calls timed in one run

volatile uint64_t g_sink = 0;  // keeps results alive

double nanoseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

template <typename Body>
double median_ns_per_call(Body&& body) {
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    for (int i = 0; i < kCallsPerRun; ++i) body(i);
    runs.push_back(nanoseconds_since(start) / kCallsPerRun);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void bench_state() {
  // Keys shaped like the Studio's ("buf:<path>", dotted names), visited in a scattered order.
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(i % 2 ? "buf:Project" + std::to_string(i % 97) + "/src/file" + std::to_string(i) + ".zv"
                         : "core.item." + std::to_string(i));
    zv::state_set(keys.back(), "value " + std::to_string(i));
  }
  std::vector<uint32_t> order(kCallsPerRun);
  uint32_t x = 12345;
  for (uint32_t& slot : order) {
    x = x * 1664525u + 1013904223u;
    slot = x % kKeys;
  }
  double get = median_ns_per_call([&](int i) { g_sink = g_sink + zv::state_get(keys[order[i]]).size(); });
  double set = median_ns_per_call([&](int i) { zv::state_set(keys[order[i]], "phase running"); });
  std::printf("state_get on %d keys:             %6.1f ns median (target <= 150)\n", kKeys, get);
  std::printf("state_set on %d keys:             %6.1f ns median (target <= 150)\n", kKeys, set);
}

void bench_json() {
  std::string reply = R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,)"
                      R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hello there, )"
                      R"(how can I help?"},"finish_reason":"stop"}],)"
                      R"("usage":{"prompt_tokens":12,"completion_tokens":9,"total_tokens":21}})";
  zv::StrValue text(reply);
  double read = median_ns_per_call([&](int) {
    g_sink = g_sink + zv::json_text(text, "choices[0].message.content").size();
  });
  double number = median_ns_per_call([&](int) {
    g_sink = g_sink + uint64_t(zv::json_int(text, "usage.total_tokens"));
  });
  std::printf("cached json_text (%zu-byte reply): %6.1f ns median (target <= 300)\n", reply.size(), read);
  std::printf("cached json_int:                  %6.1f ns median (target <= 300)\n", number);
}

void bench_append() {
  constexpr int kAppends = 1000000;
  zv::StrValue value;
  auto start = Clock::now();
  for (int i = 1; i <= kAppends; ++i) {
    zv::append(value, "x");
    if (i == 250000 || i == 500000 || i == kAppends) {
      double total = nanoseconds_since(start);
      std::printf("append x %7d: %8.2f ms total, %5.1f ns per append\n", i, total / 1e6, total / i);
    }
  }
  g_sink = g_sink + value.size();
}

}  // namespace

int main() {
  bench_state();
  bench_json();
  bench_append();
  return 0;
}
