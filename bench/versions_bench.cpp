// bench/versions_bench.cpp — the median and the slowest CPU time of one Studio frame (build and
// render, window thread) showing the Versions page of a project with 9 kept versions, one file
// changed since the live one: 200 files unless the first argument gives another number. The
// change list is made off the frame and rescanned every second, so the frames measured include
// the ones that take up a rescan. Run it on an X server (bench/versions_bench.sh does that) from
// an optimised build.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "window/host.h"
#include "window/layout.h"

namespace {

namespace fs = std::filesystem;

const int kWarmUpFrames = zv::bench::runs(15, 5);  // not measured
const int kMeasuredFrames = zv::bench::runs(200, 10);
constexpr int kVersions = 9;
int g_files = 200;

std::vector<double> g_cpu;
int g_frame = 0;     // frames since the change list was first there
bool g_ready = false;

void observe(const zv::FrameReport& report) {
  if (g_frame > kWarmUpFrames) g_cpu.push_back(report.cpu_seconds);
}

void frame(zv::Area& root) {
  zv::with_ui(root, [] { zv::central_view(); });
  // Frames count once the first comparison (made off the frame) is shown.
  if (!g_ready && !zv::draft_changes_scanning()) g_ready = true;
  if (g_ready && ++g_frame >= kWarmUpFrames + kMeasuredFrames) zv::request_window_close();
  zv::wake_after(0);
}

void put(const std::string& rel, const std::string& text) {
  const fs::path path = zv::studio_path(rel).str();
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The source files in folders of 20, a copy of them in the live version, one file changed since.
// Only the live version's folder is compared, so the older ones hold a single file.
void make_project(const std::string& proj) {
  std::string items;
  for (int i = 0; i < g_files; ++i) {
    const std::string rel = "/src" + std::to_string(i / 20) + "/file" + std::to_string(i) + ".zv";
    const std::string text = "fn f" + std::to_string(i) + "():\n    print(" + std::to_string(i) + ")\n";
    put(proj + "/.zovr/versions/v" + std::to_string(kVersions) + rel, text);
    put(proj + rel, i == 0 ? text + "# changed\n" : text);
  }
  for (int v = 1; v <= kVersions; ++v) {
    if (v < kVersions) put(proj + "/.zovr/versions/v" + std::to_string(v) + "/src0/file0.zv", "");
    if (!items.empty()) items += ",";
    items += "{\"v\":\"" + std::to_string(v) + "\",\"note\":\"version " + std::to_string(v) +
             "\",\"when\":\"1765742700\"}";
  }
  put(proj + "/.zovr/live.json", "{\"version\":" + std::to_string(kVersions) + ",\"history\":[" + items + "]}");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_files = std::max(1, std::atoi(argv[1]));
  zv::install_runtime_error_report();
  make_project("bench");
  zv::state_set("proj", "bench");
  zv::state_set("view", "publish");
  zv::set_frame_observer(observe);
  if (!zv::launch_window(frame)) return 1;
  const double median = zv::bench::median_of(g_cpu, "Versions page frame CPU time");
  const double slowest = *std::max_element(g_cpu.begin(), g_cpu.end());
  std::printf("Versions page frame CPU time, %d files, %d kept versions (target: median <= 4 ms, slowest <= 16 ms): "
              "median %.3f ms, slowest %.3f ms of %zu frames\n",
              g_files, kVersions, median * 1000, slowest * 1000, g_cpu.size());
  std::fflush(stdout);
  return 0;
}
