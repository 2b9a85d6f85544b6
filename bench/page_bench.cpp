// bench/page_bench.cpp — the page view's costs: the median CPU time of reading a 10,000-line page
// and pages of a megabyte of hostile content into their models, and the CPU time of Studio frames
// (build and render, window thread) with each page open in View mode: the first, which reads the
// page (a large one on a thread of its own), the slowest of all, and the median of those after
// the warm-up. Run it on an X server (bench/
// page_bench.sh does that) from an optimised build.

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/canvas.h"
#include "studio/main.h"
#include "window/host.h"
#include "window/layout.h"

namespace {

const int kModelRuns = zv::bench::runs(200);
const int kWarmUpFrames = zv::bench::runs(15, 3);     // per phase, not measured
const int kMeasuredFrames = zv::bench::runs(150, 5);  // per phase
constexpr std::string_view kFile = "p/page.zvp";

struct Phase {
  const char* name;
  std::string text;
  double target_ms;
  std::vector<double> cpu;  // frames after the first
  double first = 0;         // the frame that reads the page (or starts reading it)
  double slowest = 0;       // of every frame of the phase, those warming up included
};

std::vector<Phase> g_phases;
size_t g_phase = 0;
int g_frame_in_phase = 0;
size_t g_measured_phase = 0;
size_t g_frame_phase = 0;  // the phase of the frame just drawn, warming up or not
bool g_first_frame = false;

// Every kind of line, a board and a metric run in each block of 20 lines.
std::string page_text(size_t lines) {
  static const char* const kLines[] = {
      "# Release plan",
      "## This week",
      "- [ ] Write the release notes for the new page view",
      "- [x] Fix the tick that saved the wrong line",
      "progress: Launch | 0.4",
      "progress: Tasks | auto",
      "metric: Tasks done | auto",
      "metric: Open bugs | 12",
      "metric: Users | 1,204",
      "> Remember to publish a version before the demo on Friday.",
      "---",
      ":: board",
      "## To do",
      "- [ ] First idea",
      "## Doing",
      "- [ ] Something in progress",
      "## Done",
      "- [x] Made this page",
      ":: end",
      "Write anything here, a longer paragraph that says what the week is for.",
  };
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    text += kLines[i % std::size(kLines)];
    text += '\n';
  }
  return text;
}

// A megabyte of the line, repeated (a line without "\n" makes one line of a megabyte).
std::string megabyte_of(std::string_view line) {
  constexpr size_t kMegabyte = 1024 * 1024;
  std::string text;
  text.reserve(kMegabyte + line.size());
  while (text.size() < kMegabyte) text += line;
  return text;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void observe(const zv::FrameReport& report) {
  double& slowest = g_phases[g_frame_phase].slowest;
  slowest = std::max(slowest, report.cpu_seconds);
  if (g_measured_phase >= g_phases.size()) return;
  Phase& phase = g_phases[g_measured_phase];
  if (g_first_frame) phase.first = report.cpu_seconds;
  else phase.cpu.push_back(report.cpu_seconds);
}

// The editor area as the Studio shows it, with the page open in View mode.
void frame(zv::Area& root) {
  Phase& phase = g_phases[g_phase];
  if (g_frame_in_phase == 0) zv::state_set(zv::concat("buf:", kFile), phase.text);
  zv::with_ui(root, [] { zv::central_view(); });
  g_measured_phase = g_phase;
  g_frame_phase = g_phase;
  g_first_frame = g_frame_in_phase == 0;
  if (g_frame_in_phase > 0 && g_frame_in_phase < kWarmUpFrames) g_measured_phase = g_phases.size();
  if (++g_frame_in_phase >= kWarmUpFrames + kMeasuredFrames) {
    g_frame_in_phase = 0;
    if (++g_phase == g_phases.size()) {
      g_phase = g_phases.size() - 1;
      zv::request_window_close();
    }
  }
  zv::wake_after(0);
}

// CPU time of reading the text into its model: the median of `runs`.
double model_ms(const std::string& text, int runs) {
  std::vector<double> times;
  size_t kept = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_cpu_seconds();
    kept += zv::page_model(text).lines.size();
    times.push_back(thread_cpu_seconds() - start);
  }
  if (kept == 0) zv::bench::fail("a page model of no lines");
  return zv::bench::median_of(times, "page model CPU time") * 1000;
}

// CPU time of the first touch of a megabyte of memory fresh from the system, the median of `runs`:
// what a model of a million lines can't go below on this machine.
double fresh_megabyte_ms(int runs) {
  constexpr size_t kBytes = 16 * 1024 * 1024, kPage = 4096;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_cpu_seconds();
    void* mapped = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) zv::bench::fail("no memory for the fresh megabyte");
    auto* block = static_cast<volatile char*>(mapped);
    for (size_t at = 0; at < kBytes; at += kPage) block[at] = char(at);
    times.push_back((thread_cpu_seconds() - start) / 16);
    munmap(mapped, kBytes);
  }
  return zv::bench::median_of(times, "first touch of a fresh megabyte") * 1000;
}

}  // namespace

int main() {
  zv::install_runtime_error_report();
  std::printf("page model CPU time, 10,000 lines (target <= 2 ms): median %.3f ms of %d runs\n",
              model_ms(page_text(10000), kModelRuns), kModelRuns);

  std::printf("page model: %zu bytes a line; the first touch of a fresh megabyte costs %.2f ms here\n",
              sizeof(zv::PageLine), fresh_megabyte_ms(5));
  // Pages of a megabyte that a peer could send: each built once, then drawn frame after frame.
  // The Studio's first frames (fonts, the first layout) belong to no page.
  g_phases.push_back({"no page yet (start-up)", "", 4, {}});
  g_phases.push_back({"1,000 lines", page_text(1000), 4, {}});
  g_phases.push_back({"10,000 lines", page_text(10000), 8, {}});
  const std::pair<const char*, std::string> hostile[] = {
      {"one line of \"# \"", megabyte_of("# ")},
      {"one line of \"- [ ] \"", megabyte_of("- [ ] ")},
      {"lines of \"# \"", megabyte_of("# \n")},
      {"lines of \"- [ ] \"", megabyte_of("- [ ] \n")},
      {"lines of \"> \"", megabyte_of("> \n")},
      {"lines of \"1. \"", megabyte_of("1. \n")},
      {"lines of \"a\"", megabyte_of("a\n")},
      {"lines of \"- a\"", megabyte_of("- a\n")},
      {"line feeds", megabyte_of("\n")},
      {"tasks", megabyte_of("- [ ] a task of the page\n")},
      {"short tasks", megabyte_of("- [x] a\n")},
      {"progress lines", megabyte_of("progress:|1\n")},
      {"auto metrics", megabyte_of("metric:|auto\n")},
      {"every kind of line", megabyte_of(page_text(20))},
      {"code fences", megabyte_of("```zv\nfn main():\n    print(1)\n```\n")},
      {"tables", megabyte_of("| a | b |\n|---|---|\n| 1 | 2 |\n")},
      {"lines of 64 KB", megabyte_of(std::string(65535, 'w') + "\n")},
      {"one paragraph", megabyte_of("words that wrap ")},
      {"boards never closed", megabyte_of(":: board\n## a\n- [x] b\n")},
  };
  // A brief run shows that the figures are measured: two of the pages do.
  const size_t pages = zv::bench::brief() ? 2 : std::size(hostile);
  for (size_t i = 0; i < pages; ++i) {
    const auto& [name, text] = hostile[i];
    std::printf("1 MB page, %-24s model built in %7.2f ms (target <= 50 ms)\n", name, model_ms(text, 3));
    g_phases.push_back({name, text, 4, {}});
  }

  zv::state_set("view", "editor");
  zv::state_set("page.mode", "View");
  zv::state_set("tabs", zv::concat(kFile, "\n"));
  zv::state_set("file", kFile);
  zv::set_frame_observer(observe);
  if (!zv::launch_window(frame)) return 1;
  for (const Phase& phase : g_phases) {
    std::printf("page view frame CPU time, %-24s first %6.2f ms, slowest %6.2f ms of %d (target <= 16 ms), then median "
                "%.3f ms of %zu frames (target <= %g ms)\n",
                phase.name, phase.first * 1000, phase.slowest * 1000, kWarmUpFrames + kMeasuredFrames,
                zv::bench::median_of(phase.cpu, phase.name) * 1000, phase.cpu.size(), phase.target_ms);
  }
  std::fflush(stdout);
  return 0;
}
