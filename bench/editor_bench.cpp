// bench/editor_bench.cpp — the code editor's frame cost: median CPU time of one frame (build and
// render, window thread) with a 10,000-line and a 100,000-line Zovra file open in the editor,
// idle (nothing changes, so frames are built but not rendered) and with one keystroke a frame. Run it on an X server (bench/
// editor_bench.sh does that) from an optimised build. A keystroke frame is also rendered, so it
// carries the renderer's fixed cost on top of the edit.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "window/editor/code_editor.h"
#include "window/host.h"
#include "window/toolkit.h"

namespace {

constexpr int kWarmUpFrames = 15;     // per phase, not measured: first wrap, first highlight
constexpr int kMeasuredFrames = 150;  // per phase
constexpr std::string_view kKey = "buf:bench.zv";

struct Phase {
  const char* name;
  size_t lines;
  bool typing;
  std::vector<double> cpu;
};

Phase g_phases[] = {
    {"10,000 lines, idle (target <= 4 ms)", 10000, false, {}},
    {"10,000 lines, one keystroke a frame (target <= 1 ms)", 10000, true, {}},
    {"100,000 lines, idle (target <= 8 ms)", 100000, false, {}},
    {"100,000 lines, one keystroke a frame (target <= 2 ms)", 100000, true, {}},
};
constexpr size_t kPhases = std::size(g_phases);

size_t g_phase = 0;
int g_frame_in_phase = 0;
size_t g_measured_phase = kPhases;  // the phase the frame being reported belonged to

std::string zovra_file(size_t lines) {
  static const char* const kLines[] = {
      "fn total_of(items: [int], scale: float) -> float {",
      "  let sum = 0.0  # running total",
      "  for item in items { sum = sum + float(item) * scale }",
      "  if sum > 1.5e3 and not done { print(\"big: \" + str(sum)) }",
      "  return sum",
      "}",
      "",
  };
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    text += kLines[i % std::size(kLines)];
    if (i + 1 < lines) text += '\n';
  }
  return text;
}

void observe(const zv::FrameReport& report) {
  if (g_measured_phase < kPhases) g_phases[g_measured_phase].cpu.push_back(report.cpu_seconds);
}

void frame(zv::Area& root) {
  Phase& phase = g_phases[g_phase];
  if (g_frame_in_phase == 0 && (g_phase == 0 || g_phases[g_phase - 1].lines != phase.lines)) {
    zv::state_set(kKey, zovra_file(phase.lines));
  }
  ImGuiIO& io = ImGui::GetIO();
  // A click in the middle of the editor gives it the keyboard (frames 1 and 2 of the first phase).
  if (g_phase == 0 && g_frame_in_phase == 1) {
    io.AddMousePosEvent(io.DisplaySize.x / 2, io.DisplaySize.y / 2);
    io.AddMouseButtonEvent(0, true);
  } else if (g_phase == 0 && g_frame_in_phase == 2) {
    io.AddMouseButtonEvent(0, false);
  }
  if (phase.typing && g_frame_in_phase >= 3) io.AddInputCharacter(g_frame_in_phase % 40 == 0 ? ' ' : 'x');
  zv::with_ui(root, [] { zv::show_code_editor(kKey); });  // as the Studio shows it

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
  zv::set_frame_observer(observe);
  if (!zv::launch_window(frame)) return 1;
  double typing[2] = {0, 0};  // medians at 10,000 and 100,000 lines
  for (Phase& phase : g_phases) {
    std::sort(phase.cpu.begin(), phase.cpu.end());
    const double median = phase.cpu.empty() ? 0 : phase.cpu[phase.cpu.size() / 2];
    std::printf("editor frame CPU time, %s: median %.3f ms of %zu frames\n", phase.name, median * 1000, phase.cpu.size());
    if (phase.typing) typing[phase.lines > 10000 ? 1 : 0] = median;
  }
  // A keystroke should cost what it changes, not what the file holds.
  if (typing[0] > 0) {
    std::printf("keystroke frame, 100,000 lines against 10,000: %.2f times (target <= 2)\n", typing[1] / typing[0]);
  }
  std::fflush(stdout);
  return 0;
}
