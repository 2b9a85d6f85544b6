// bench/window_bench.cpp — the window's figures, drawing the gallery of the UI tests:
//   1. time from process start to the first presented frame;
//   2. median CPU time of one frame (build and render, window thread) while frames run back to
//      back (the gallery doesn't change, so after the first these are built but not rendered);
//   3. frames an idle window draws in 5 seconds with nothing pending (should be 0).
// Run it on an X server, for example:
//   xvfb-run -a -s "-screen 0 1920x1080x24" env SDL_VIDEODRIVER=x11 build/release/bench/window_bench
// (bench/window_bench.sh does that). Build with optimisations: the figures of a sanitizer build
// mean little.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/process_start.h"
#include "runtime/icon.h"
#include "runtime/jobs.h"
#include "runtime/text.h"
#include "tests/gallery/gallery.h"
#include "window/host.h"

namespace {

const int kWarmUpFrames = zv::bench::runs(20, 5);      // not measured: caches, first uploads
const int kMeasuredFrames = zv::bench::runs(300, 10);  // drawn back to back
constexpr double kSettleSeconds = 0.5;                 // after the last requested frame
const double kIdleSeconds = zv::bench::brief() ? 1.0 : 5.0;

struct Figures {
  double main_after_process_start = 0;  // seconds
  double first_present = -1;            // zv::clock() seconds (since main)
  std::vector<double> frame_cpu;        // seconds
  uint64_t presents = 0;
  std::atomic<double> idle_from{-1}, idle_until{-1};
  std::atomic<int> idle_frames{0};
};

Figures g_figures;

void observe(const zv::FrameReport& report) {
  Figures& f = g_figures;
  ++f.presents;
  if (report.index == 1) f.first_present = report.presented_at;
  if (report.index > uint64_t(kWarmUpFrames) && f.frame_cpu.size() < size_t(kMeasuredFrames)) {
    f.frame_cpu.push_back(report.cpu_seconds);
  }
  const double from = f.idle_from.load(), until = f.idle_until.load();
  if (from >= 0 && report.presented_at >= from && report.presented_at <= until) ++f.idle_frames;
}

void frame(zv::Area& root) {
  zv::gallery::frame(root);
  const uint64_t drawn = zv::gallery::frames();
  if (drawn < uint64_t(kWarmUpFrames + kMeasuredFrames)) {
    zv::wake_after(0);  // back to back
  } else if (drawn == uint64_t(kWarmUpFrames + kMeasuredFrames)) {
    // From here on nothing asks for frames: count what the window draws anyway.
    const double from = zv::clock() + kSettleSeconds;
    g_figures.idle_from = from;
    g_figures.idle_until = from + kIdleSeconds;
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds + kIdleSeconds + 0.1));
      zv::request_window_close();
    }).detach();
  }
}

}  // namespace

int main() {
  g_figures.main_after_process_start = zv::bench::seconds_since_process_start();
  zv::install_runtime_error_report();
  zv::gallery::set_quiet(true);
  zv::set_frame_observer(observe);
  zv::app_icon();
  if (!zv::launch_window(frame)) return 1;

  Figures& f = g_figures;
  const double median = zv::bench::median_of(f.frame_cpu, "frame CPU time");
  std::printf("first presented frame: %.0f ms after process start, %.0f ms of them before main (target <= 400 ms)\n",
              (f.main_after_process_start + f.first_present) * 1000, f.main_after_process_start * 1000);
  std::printf("frame CPU time, build and render: median %.3f ms of %zu frames (target <= 3 ms)\n", median * 1000,
              f.frame_cpu.size());
  std::printf("idle window: %d frames drawn in %.0f s with nothing pending (target 0)\n", f.idle_frames.load(),
              kIdleSeconds);
  std::fflush(stdout);
  _exit(0);
}
