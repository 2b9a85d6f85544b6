// bench/learn_bench.cpp — the lessons uploader's and the Terminal AI view's costs on the frame
// thread: lessons_tick on a frame with nothing due, one look into a notes folder of 1,000 entries
// (none of them a note, so every one is looked at), and terminal_ai_panel's own cost per frame
// with the focus unchanged: a frame of the view less a frame of its terminal widget alone, both
// on the running session of the fake agent, the widget alone as tall as under the view's header,
// the two taken in turns. Temporary HOME, no service. Build in Release to
// measure; prints medians.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/learn.h"
#include "studio/projects.h"
#include "tests/support/headless.h"
#include "window/widgets.h"
#include "window/terminal/terminal_session.h"
#include "window/terminal/terminal_widget.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Median microseconds of `runs` calls of `step`, each after `prepare` (not timed).
double median_us(int runs, const std::function<void()>& prepare, const std::function<void()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double time_us(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The rows of the Terminal AI's running session.
uint16_t session_rows() {
  zv::TerminalRegistry& registry = zv::TerminalRegistry::instance();
  const std::unique_lock<std::mutex> held = registry.lock();
  const zv::TerminalRegistry::Found found = registry.find_or_start(held, "terminal-ai", "", "", 0, 0);
  return found.session ? found.session->rows() : 0;
}

}  // namespace

int main() {
  using namespace zv;
  const fs::path home = fs::temp_directory_path() / ("zovra-learn-bench-" + std::to_string(getpid()));
  const fs::path root = home / "Desktop" / "Zovra Studio";
  fs::create_directories(root / ".zovr-learned");
  setenv("HOME", home.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zovra-bench-bus", 1);
  setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
  setenv("ZOVR_STUDIO_CC", ZOVRA_SOURCE_DIR "/tests/support/fake_claude", 1);

  state_set("lr.next", "4000000000");
  const double idle = median_us(zv::bench::runs(10001), [] {}, [] { lessons_tick(); });
  std::printf("lessons_tick, nothing due:             %8.2f us (target <= 10 us)\n", idle);

  for (int i = 0; i < 1000; ++i) std::ofstream(root / ".zovr-learned" / ("entry-" + std::to_string(i) + ".txt")) << "x";
  const double look = median_us(zv::bench::runs(101), [] { state_set("lr.next", ""); }, [] { lessons_tick(); });
  std::printf("lessons_tick, a look at 1,000 entries: %8.2f us (target <= 5000 us)\n", look);

  test::Headless ui(true);
  state_set("guide", "# guide\n");
  const StrValue program = find_claude_cli();
  float gap = 0;  // points above the widget alone: the view's header row
  const auto panel_frame = [&] { ui.frame([] { terminal_ai_panel(); }); };
  const auto widget_frame = [&] {
    ui.frame([&] {
      vertical_space(gap);
      terminal_widget("terminal-ai"_zv, studio_root(), program);
    });
  };
  for (int i = 0; i < 50; ++i) {  // the session starts, the workspace files are written
    panel_frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The widget alone gets the rows it has under the header, or it would draw more of the screen
  // than the view does.
  const uint16_t rows = session_rows();
  for (widget_frame(); session_rows() > rows && gap < 400; widget_frame()) gap += 1;
  // Frames taken in turns, so that a slower spell of the machine weighs on both alike.
  std::vector<double> panel_times, widget_times, own;
  for (int i = 0, pairs = zv::bench::runs(2001, 5); i < pairs; ++i) {
    panel_times.push_back(time_us(panel_frame));
    widget_times.push_back(time_us(widget_frame));
    own.push_back(panel_times.back() - widget_times.back());
  }
  std::printf("terminal_ai_panel frame:               %8.2f us (%u rows)\n", median(panel_times), unsigned(rows));
  std::printf("its terminal widget alone:             %8.2f us (%u rows)\n", median(widget_times),
              unsigned(session_rows()));
  std::printf("terminal_ai_panel's own cost:          %8.2f us (target <= 500 us; median of frame pairs)\n", median(own));

  terminal_close("terminal-ai"_zv);
  fs::remove_all(home);
  return 0;
}
