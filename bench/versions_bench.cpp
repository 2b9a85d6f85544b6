// bench/versions_bench.cpp — the median CPU time of one Studio frame (build and render, window
// thread) showing the Versions page of a 200-file project with 9 kept versions: the panel lists
// the project and the live version and reads every file the two share, in every frame. Run it on
// an X server (bench/versions_bench.sh does that) from an optimised build.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "window/host.h"
#include "window/layout.h"

namespace {

constexpr int kWarmUpFrames = 15;  // not measured
constexpr int kMeasuredFrames = 200;
constexpr int kFiles = 200, kVersions = 9;

std::vector<double> g_cpu;
int g_frame = 0;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void observe(const zv::FrameReport& report) {
  if (g_frame > kWarmUpFrames) g_cpu.push_back(report.cpu_seconds);
}

void frame(zv::Area& root) {
  zv::with_ui(root, [] { zv::central_view(); });
  if (++g_frame >= kWarmUpFrames + kMeasuredFrames) zv::request_window_close();
  zv::wake_after(0);
}

// 200 source files in 10 folders, a copy of them in each kept version, one file changed since.
void make_project(const std::string& proj) {
  std::string items;
  for (int v = 1; v <= kVersions; ++v) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string rel = "/src" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".zv";
      const std::string text = "fn f" + std::to_string(i) + "():\n    print(" + std::to_string(i) + ")\n";
      zv::try_make_dir(zv::studio_path(proj + "/.zovr/versions/v" + std::to_string(v) + "/src" + std::to_string(i % 10)));
      zv::try_write_file(zv::studio_path(proj + "/.zovr/versions/v" + std::to_string(v) + rel), text);
      if (v == 1) {
        zv::try_make_dir(zv::studio_path(proj + "/src" + std::to_string(i % 10)));
        zv::try_write_file(zv::studio_path(proj + rel), i == 0 ? text + "# changed\n" : text);
      }
    }
    if (!items.empty()) items += ",";
    items += "{\"v\":\"" + std::to_string(v) + "\",\"note\":\"version " + std::to_string(v) +
             "\",\"when\":\"1765742700\"}";
  }
  zv::try_write_file(zv::studio_path(proj + "/.zovr/live.json"),
                     "{\"version\":" + std::to_string(kVersions) + ",\"history\":[" + items + "]}");
}

}  // namespace

int main() {
  zv::install_runtime_error_report();
  make_project("bench");
  zv::state_set("proj", "bench");
  zv::state_set("view", "publish");
  zv::set_frame_observer(observe);
  if (!zv::launch_window(frame)) return 1;
  std::printf("Versions page frame CPU time, %d files, %d kept versions (target <= 4 ms): median %.3f ms of %zu "
              "frames\n",
              kFiles, kVersions, median(g_cpu) * 1000, g_cpu.size());
  std::fflush(stdout);
  return 0;
}
