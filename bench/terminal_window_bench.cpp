// bench/terminal_window_bench.cpp — the terminal widget alone in the Studio's window, running one
// program until it ends, then closing the window: bench/terminal_bench.sh times it from outside
// beside other terminals. Prints the grid it ran at and, from inside, the frames presented and
// the wall and CPU time (every thread of the process) from the program's start to its end, and
// what a frame cost: the window thread's median, the GL driver's threads' mean.
//   terminal_window_bench FOLDER PROGRAM     (on an X server; PROGRAM takes no arguments)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "runtime/error.h"
#include "runtime/text.h"
#include "window/driver_threads.h"
#include "window/host.h"
#include "window/layout.h"
#include "window/terminal/terminal_session.h"
#include "window/terminal/terminal_widget.h"

namespace {

constexpr const char* kName = "bench";

struct Figures {
  double started = -1, ended = -1;  // zv::clock() seconds
  double cpu_started = 0, cpu_ended = 0;
  double driver_started = 0, driver_ended = 0;  // the GL driver's threads' CPU seconds
  std::atomic<int> frames{0};       // presented between the two
  std::vector<double> frame_cpu;    // window-thread seconds to build and render each of them
  uint16_t rows = 0, columns = 0;
};

Figures g_figures;
zv::DriverThreads g_driver;  // the threads started while the window opened

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void observe(const zv::FrameReport& report) {
  if (report.presented && g_figures.started >= 0 && g_figures.ended < 0) {
    ++g_figures.frames;
    g_figures.frame_cpu.push_back(report.cpu_seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: terminal_window_bench FOLDER PROGRAM\n");
    return 2;
  }
  zv::install_runtime_error_report();
  const zv::StrValue folder(argv[1]), program(argv[2]);
  zv::set_frame_observer(observe);
  const std::vector<std::string> before_window = zv::DriverThreads::current();
  const bool opened = zv::launch_window([&](zv::Area& root) {
    zv::with_ui(root, [&] {
      Figures& f = g_figures;
      if (f.started < 0) {
        f.started = zv::clock();
        f.cpu_started = process_cpu_seconds();
        g_driver.follow_started_since(before_window);  // before the terminal's own threads start
        f.driver_started = g_driver.cpu_seconds();
      }
      zv::terminal_widget(zv::StrValue(kName), folder, program);
      auto& registry = zv::TerminalRegistry::instance();
      auto held = registry.lock();
      zv::TerminalSession* session = registry.find_or_start(held, kName, folder.view(), program.view(), 1, 1).session;
      if (session != nullptr && f.ended < 0) {
        f.rows = session->rows();
        f.columns = session->columns();
        if (!session->alive()) {
          f.ended = zv::clock();
          f.cpu_ended = process_cpu_seconds();
          f.driver_ended = g_driver.cpu_seconds();
          zv::request_window_close();
        }
      }
    });
  });
  if (!opened) return 1;
  Figures& f = g_figures;
  const double wall = f.ended - f.started;
  if (f.ended < 0) zv::bench::fail("the program's end was never seen");
  const double median_frame = zv::bench::median_of(f.frame_cpu, "terminal frame CPU time");
  std::printf("grid %u rows x %u columns\n", unsigned(f.rows), unsigned(f.columns));
  const int frames = f.frames.load();
  std::printf("inside: %.3f s wall, %.3f s CPU, %d frames presented (%.1f a second), window thread %.2f ms a frame, "
              "GL driver threads %.2f ms a frame\n",
              wall, f.cpu_ended - f.cpu_started, frames, wall > 0 ? frames / wall : 0.0, median_frame * 1000,
              frames > 0 ? (f.driver_ended - f.driver_started) * 1000 / frames : 0.0);
  std::fflush(stdout);
  _exit(0);
}
