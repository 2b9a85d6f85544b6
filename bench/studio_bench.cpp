// bench/studio_bench.cpp — the Studio's own figures in demo mode, measured inside the process:
//   1. time from process start to the first presented frame of the main screen, and the steps
//      of start-up on the way there;
//   2. median CPU time of one main-screen frame (build and render, window thread) while frames
//      run back to back, each one changing the Output panel's text as a running program would;
//   3. the frames built and presented and the process's CPU time in the 10 idle seconds that
//      follow.
// With ZOVRA_BENCH_TYPING=1 (and a UI script that types a key a frame into the editor, as
// studio_bench.sh gives it) the frames measured are the keystroke frames instead, with automatic
// saving on: each one takes in a key and starts saving the text of the key before it. Their
// wall-clock build time is printed beside the time a save of the file takes on the window thread
// (write, fsync, rename), which is what each of them cost when saving waited for the disk.
// It ends itself after that; with --start it ends after the first main-screen frame and prints the
// start-up figures only. process_bench reads idle CPU and memory from outside as well, the
// same way for every program compared. bench/studio_bench.sh sets up the
// temporary HOME, the demo variables and the X server.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/process_start.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/icon.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "runtime/text.h"
#include "studio/config.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "window/host.h"

namespace {

const int kWarmUpFrames = zv::bench::runs(20, 5);     // not measured: caches, first uploads, highlighting
const int kMeasuredFrames = zv::bench::runs(300, 10);  // drawn back to back
const double kIdleSeconds = zv::bench::brief() ? 1.0 : 10.0;

struct Figures {
  double main_after_process_start = 0;  // seconds
  double first_main_present = -1;       // zv::clock() seconds (since main)
  uint64_t first_main_index = 0;
  std::vector<double> frame_cpu;  // seconds
  bool typing = false;            // measure keystroke frames (ZOVRA_BENCH_TYPING=1)
  std::vector<double> keystroke_build;  // wall-clock seconds to build a keystroke frame
  bool idle = false;              // the measured frames are done: nothing asks for frames now
  std::atomic<int> idle_frames{0};
  int idle_presented = 0;
  double idle_cpu = 0;  // process CPU seconds in the idle span
};

Figures g_figures;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void start_idle_span() {
  g_figures.idle = true;
  std::thread([] {
    const double before = process_cpu_seconds();
    g_figures.idle_frames = 0;
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    g_figures.idle_cpu = process_cpu_seconds() - before;
    zv::request_window_close();
  }).detach();
}

bool main_screen_shown() { return zv::state_get("screen") == "main"; }

bool g_start_only = false;

void observe(const zv::FrameReport& report) {
  Figures& f = g_figures;
  if (f.first_main_index == 0) {
    if (!main_screen_shown()) return;
    f.first_main_index = report.index;
    f.first_main_present = report.presented_at;
    if (g_start_only) zv::request_window_close();
  }
  if (f.idle) {
    ++f.idle_frames;
    if (report.presented) ++f.idle_presented;
    return;
  }
  const uint64_t since_first = report.index - f.first_main_index;
  if (f.typing) {
    // Done, or the script's keys never reached the editor.
    if (!f.idle && (f.keystroke_build.size() >= size_t(kMeasuredFrames) || since_first > 2000)) {
      f.idle = true;
      zv::request_window_close();
    }
    return;
  }
  if (since_first >= uint64_t(kWarmUpFrames)) f.frame_cpu.push_back(report.cpu_seconds);
  if (f.frame_cpu.size() == size_t(kMeasuredFrames)) start_idle_span();
}

zv::StrValue buffer_key() { return zv::concat("buf:", zv::state_get("file")); }

// One keystroke frame: the key lands in the buffer, whose stamp changes.
void typing_frame(zv::Area& root) {
  static int keystrokes = 0;
  const uint64_t before = zv::state_stamp(buffer_key());
  const auto start = std::chrono::steady_clock::now();
  zv::frame(root);
  const std::chrono::duration<double> built = std::chrono::steady_clock::now() - start;
  if (zv::state_stamp(buffer_key()) != before && ++keystrokes > 1) g_figures.keystroke_build.push_back(built.count());
}

// A save of the open file's buffer on this thread, as the frame made it before saving moved to a
// writer thread: the median of five.
double window_thread_save_seconds() {
  const zv::StrValue file = zv::state_get("file");
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const zv::StrValue text = zv::state_get(zv::concat("buf:", file));
    (void)zv::try_write_file(zv::studio_path(file).view(), text);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return zv::bench::median_of(times, "a save on the window thread");
}

void frame(zv::Area& root) {
  if (g_figures.typing) {
    if (g_figures.idle) return zv::frame(root);
    typing_frame(root);
    zv::wake_after(0);
    return;
  }
  static uint64_t counter = 0;
  if (!g_figures.idle && !g_start_only && g_figures.first_main_index != 0) {
    zv::state_set("output", zv::concat("pi is about 3.1416192\nline ", zv::number_to_text(double(++counter), 0)));
  }
  zv::frame(root);
  if (!g_figures.idle && !g_start_only) zv::wake_after(0);  // back to back until the observer has its frames
}

// Each step of start-up: when it ended after process start, and how long it took.
void print_startup(const Figures& f) {
  const zv::StartupTimes& t = zv::startup_times();
  const double origin = f.main_after_process_start;
  auto line = [&](const char* step, double from, double to) {
    std::printf("  %-36s %6.1f ms, ended %6.1f ms after process start\n", step, (to - from) * 1000,
                (origin + to) * 1000);
  };
  std::printf("start-up steps:\n");
  std::printf("  %-36s %6.1f ms\n", "before main", origin * 1000);
  line("video (SDL_Init)", 0, t.video_ready);
  line("window", t.video_ready, t.window_created);
  line("GL context", t.window_created, t.context_ready);
  line("  fonts, on their own thread", t.fonts_started, t.fonts_ready);
  line("waiting for the fonts, toolkit context", t.context_ready, t.fonts_joined);
  line("renderer objects, atlas texture", t.fonts_joined, t.renderer_ready);
  line("first frame build", t.renderer_ready, t.first_frame_built);
  line("first frame render", t.first_frame_built, t.first_frame_rendered);
  line("first swap", t.first_frame_rendered, t.first_frame_swapped);
}

}  // namespace

int main(int argc, char** argv) {
  g_figures.main_after_process_start = zv::bench::seconds_since_process_start();
  g_start_only = argc == 2 && std::string_view(argv[1]) == "--start";
  zv::install_runtime_error_report();
  g_figures.typing = zv::env_var("ZOVRA_BENCH_TYPING") == "1";
  zv::set_frame_observer(observe);
  zv::app_icon();
  if (!zv::launch_window(frame)) return 1;

  Figures& f = g_figures;
  if (f.first_main_index == 0) {
    std::fprintf(stderr, "studio_bench: the main screen never showed (is ZOVR_STUDIO_DEMO=1 set?)\n");
    std::fflush(stderr);
    _exit(1);
  }
  if (f.typing) {
    std::printf("keystroke frame with automatic saving %s, %s open: build %.3f ms median of %zu keystrokes "
                "(a save of the file on the window thread: %.3f ms)\n",
                zv::autosave_on() ? "on" : "off", zv::state_get("file").str().c_str(), zv::bench::median_of(f.keystroke_build, "keystroke frame build") * 1000, f.keystroke_build.size(),
                window_thread_save_seconds() * 1000);
    std::fflush(stdout);
    _exit(0);
  }
  const double median = g_start_only ? 0 : zv::bench::median_of(f.frame_cpu, "main-screen frame CPU time");
  std::printf("first main-screen frame: %.0f ms after process start (%.0f ms before main; frame %llu)\n",
              (f.main_after_process_start + f.first_main_present) * 1000, f.main_after_process_start * 1000,
              static_cast<unsigned long long>(f.first_main_index));
  if (g_start_only) {
    print_startup(f);
    std::fflush(stdout);
    _exit(0);
  }
  std::printf("main-screen frame CPU time, build and render: median %.3f ms of %zu frames\n", median * 1000,
              f.frame_cpu.size());
  std::printf("idle: %d frames built, %d of them presented, %.3f s of process CPU in %.0f s\n",
              f.idle_frames.load(), f.idle_presented, f.idle_cpu, kIdleSeconds);
  std::fflush(stdout);
  _exit(0);
}
