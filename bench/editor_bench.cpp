// bench/editor_bench.cpp — the code editor's frame cost: median CPU time of one frame (build and
// render, window thread) with a 10,000-line and a 100,000-line Zovra file open in the editor,
// idle (nothing changes, so frames are built but not rendered) and with one keystroke a frame. Run it on an X server (bench/
// editor_bench.sh does that) from an optimised build. A keystroke frame is also rendered, so it
// carries the renderer's fixed cost on top of the edit.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "window/editor/code_editor.h"
#include "window/host.h"
#include "window/toolkit.h"

namespace {

const int kWarmUpFrames = zv::bench::runs(15, 5);     // per phase, not measured: first wrap, first highlight
const int kMeasuredFrames = zv::bench::runs(150, 10);  // per phase
constexpr std::string_view kKey = "buf:bench.zv";

struct Phase {
  const char* name;
  size_t lines;
  bool typing;
  std::vector<double> cpu;
  size_t typed = 0;         // keys queued for the editor
  size_t bytes_before = 0;  // the text's length when the phase began
  size_t bytes_after = 0;
};

Phase g_phases[] = {
    {"10,000 lines, idle (target <= 4 ms)", 10000, false, {}},
    {"10,000 lines, one keystroke a frame (target <= 1 ms)", 10000, true, {}},
    {"100,000 lines, idle (target <= 8 ms)", 100000, false, {}},
    {"100,000 lines, one keystroke a frame (target <= 2 ms)", 100000, true, {}},
};
constexpr size_t kPhases = std::size(g_phases);

size_t g_phase = 0;
int g_frame_in_phase = 0;  // frames drawn in this phase
size_t g_text_lines = 0;   // the lines of the text in the key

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

// The phases count frames drawn, and each frame's input is queued after the frame before it:
// the host takes queued input in steps built inside one drawn frame, so a key queued while a
// frame is built would be taken in that same frame, and a whole phase would be one frame.
void observe(const zv::FrameReport& report) {
  if (g_phase >= kPhases) return;
  Phase& phase = g_phases[g_phase];
  if (g_frame_in_phase == 0) phase.bytes_before = zv::state_get(kKey).size();
  if (g_frame_in_phase >= kWarmUpFrames) phase.cpu.push_back(report.cpu_seconds);
  if (++g_frame_in_phase >= kWarmUpFrames + kMeasuredFrames) {
    phase.bytes_after = zv::state_get(kKey).size();
    g_frame_in_phase = 0;
    if (++g_phase == kPhases) {
      zv::request_window_close();
      return;
    }
  }
  ImGuiIO& io = ImGui::GetIO();
  // A click in the middle of the editor gives it the keyboard (frames 1 and 2 of the first phase).
  if (g_phase == 0 && g_frame_in_phase == 1) {
    io.AddMousePosEvent(io.DisplaySize.x / 2, io.DisplaySize.y / 2);
    io.AddMouseButtonEvent(0, true);
  } else if (g_phase == 0 && g_frame_in_phase == 2) {
    io.AddMouseButtonEvent(0, false);
  }
  Phase& next = g_phases[g_phase];
  if (next.typing && g_frame_in_phase >= kWarmUpFrames) {
    io.AddInputCharacter(g_frame_in_phase % 40 == 0 ? ' ' : 'x');
    ++next.typed;
  }
}

void frame(zv::Area& root) {
  const Phase& phase = g_phases[std::min(g_phase, kPhases - 1)];
  if (g_text_lines != phase.lines) {
    zv::state_set(kKey, zovra_file(phase.lines));
    g_text_lines = phase.lines;
  }
  zv::with_ui(root, [] { zv::show_code_editor(kKey); });  // as the Studio shows it
  zv::wake_after(0);
}

}  // namespace

int main() {
  zv::install_runtime_error_report();
  zv::set_frame_observer(observe);
  if (!zv::launch_window(frame)) return 1;
  if (g_phase < kPhases) zv::bench::fail("the window closed before the last phase");
  double typing[2] = {0, 0};  // medians at 10,000 and 100,000 lines
  for (Phase& phase : g_phases) {
    const double median = zv::bench::median_of(phase.cpu, phase.name);
    std::printf("editor frame CPU time, %s: median %.3f ms of %zu frames\n", phase.name, median * 1000, phase.cpu.size());
    if (!phase.typing) continue;
    // Keys that never reach the text would make these frames idle ones.
    if (phase.bytes_after != phase.bytes_before + phase.typed) {
      std::fprintf(stderr, "editor_bench: %zu keys typed, the text grew by %zd bytes\n", phase.typed,
                   ptrdiff_t(phase.bytes_after) - ptrdiff_t(phase.bytes_before));
      zv::bench::fail("the keystroke frames took in no keys");
    }
    typing[phase.lines > 10000 ? 1 : 0] = median;
  }
  // A keystroke should cost what it changes, not what the file holds.
  if (typing[0] <= 0) zv::bench::fail("a keystroke frame at 10,000 lines took no time");
  std::printf("keystroke frame, 100,000 lines against 10,000: %.2f times (target <= 2)\n", typing[1] / typing[0]);
  std::fflush(stdout);
  return 0;
}
