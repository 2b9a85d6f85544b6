// bench/coop_page_bench.cpp — the Co-Op page of a space of 30,000 members, 3,000 of them online
// (every tenth, in a file), drawn without a window as the main screen draws it (a scroll panel
// around a 640-point column): CPU time of the frame's thread with the list at its top and
// scrolled to its end. Runs in a temporary HOME; build in Release to measure; prints medians.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/space.h"
#include "tests/support/headless.h"
#include "window/layout.h"

namespace {

namespace fs = std::filesystem;

const int kMembers = zv::bench::brief() ? 300 : 30000;
constexpr int kOnlineEvery = 10;  // one member in ten is online
const int kWarmUp = zv::bench::runs(5, 1);
const int kFrames = zv::bench::runs(51);

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::string member(int n) { return "member" + std::to_string(n) + "@example.com"; }

double frame_ms(zv::test::Headless& ui, float scroll) {
  std::vector<double> times;
  for (int i = 0; i < kWarmUp + kFrames; ++i) {
    const double start = thread_cpu_ms();
    ui.frame([scroll] {
      zv::scroll_panel("coop-page", [scroll] {
        ImGui::SetScrollY(scroll);
        zv::column(640, zv::coop_page);
      });
    });
    if (i >= kWarmUp) times.push_back(thread_cpu_ms() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  std::string home = (fs::temp_directory_path() / "zovra-coop-page-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
  std::string list, here;
  for (int n = 0; n < kMembers; ++n) {
    list += member(n) + "\n";
    if (n % kOnlineEvery == 0) here += member(n) + "\tpart" + std::to_string(n % 7) + "/main.zv\n";
  }
  zv::state_set("proj", "p");
  zv::state_set("isp:p", "1");  // shared, from the cache
  zv::state_set("isp:p:t", zv::number_to_text(zv::unix_time() + 3600, 1));
  zv::state_set("space.list:p", list);
  zv::state_set("space.here:p", here);

  zv::test::Headless ui(true);
  const double top = frame_ms(ui, 0);
  const double end = frame_ms(ui, 1e9f);
  std::printf("Co-Op page, %d members, %d online (target: a few ms a frame):\n", kMembers, kMembers / kOnlineEvery);
  std::printf("  frame, the list at its top:   %7.2f ms CPU (median of %d)\n", top, kFrames);
  std::printf("  frame, scrolled to its end:   %7.2f ms CPU (median of %d)\n", end, kFrames);
  fs::remove_all(home);
  return 0;
}
