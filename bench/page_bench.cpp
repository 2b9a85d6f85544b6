// bench/page_bench.cpp — the page view's costs: the median CPU time of reading a 10,000-line page
// into its model, and the median CPU time of one Studio frame (build and render, window thread)
// with a 1,000-line and a 10,000-line page open in View mode. Run it on an X server (bench/
// page_bench.sh does that) from an optimised build.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/canvas.h"
#include "studio/main.h"
#include "window/host.h"
#include "window/layout.h"

namespace {

constexpr int kModelRuns = 200;
constexpr int kWarmUpFrames = 15;     // per phase, not measured
constexpr int kMeasuredFrames = 150;  // per phase
constexpr std::string_view kFile = "p/page.zvp";

struct Phase {
  const char* name;
  size_t lines;
  std::vector<double> cpu;
};

Phase g_phases[] = {
    {"1,000 lines (target <= 4 ms)", 1000, {}},
    {"10,000 lines (target <= 8 ms)", 10000, {}},
};
constexpr size_t kPhases = std::size(g_phases);
size_t g_phase = 0;
int g_frame_in_phase = 0;
size_t g_measured_phase = kPhases;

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

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void observe(const zv::FrameReport& report) {
  if (g_measured_phase < kPhases) g_phases[g_measured_phase].cpu.push_back(report.cpu_seconds);
}

// The editor area as the Studio shows it, with the page open in View mode.
void frame(zv::Area& root) {
  Phase& phase = g_phases[g_phase];
  if (g_frame_in_phase == 0) zv::state_set(zv::concat("buf:", kFile), page_text(phase.lines));
  zv::with_ui(root, [] { zv::central_view(); });
  g_measured_phase = g_frame_in_phase >= kWarmUpFrames ? g_phase : kPhases;
  if (++g_frame_in_phase >= kWarmUpFrames + kMeasuredFrames) {
    g_frame_in_phase = 0;
    if (++g_phase == kPhases) {
      g_phase = kPhases - 1;
      zv::request_window_close();
    }
  }
  zv::wake_after(0);
}

}  // namespace

int main() {
  zv::install_runtime_error_report();
  const std::string text = page_text(10000);
  std::vector<double> model;
  size_t kept = 0;
  for (int i = 0; i < kModelRuns; ++i) {
    const double start = thread_cpu_seconds();
    kept += zv::page_model(text).lines.size();
    model.push_back(thread_cpu_seconds() - start);
  }
  std::printf("page model CPU time, 10,000 lines (target <= 2 ms): median %.3f ms of %d runs (%zu lines)\n",
              median(model) * 1000, kModelRuns, kept / kModelRuns);

  zv::state_set("view", "editor");
  zv::state_set("page.mode", "View");
  zv::state_set("tabs", zv::concat(kFile, "\n"));
  zv::state_set("file", kFile);
  zv::set_frame_observer(observe);
  if (!zv::launch_window(frame)) return 1;
  for (const Phase& phase : g_phases) {
    std::printf("page view frame CPU time, %s: median %.3f ms of %zu frames\n", phase.name, median(phase.cpu) * 1000,
                phase.cpu.size());
  }
  std::fflush(stdout);
  return 0;
}
