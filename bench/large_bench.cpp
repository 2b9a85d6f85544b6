// bench/large_bench.cpp — a flat project of 1,000 and of 10,000 small files on the frame thread:
//   1. the explorer's frame with the project open (panel built and rendered without a window, in
//      a 260-point column as the main screen gives it);
//   2. the automatic check's quiet attempt (nothing changed since the last request): its slowest
//      frame (the one that starts the look, those that wait, the one that takes it in) and the
//      look itself on its thread, beside what the step cost on the frame when it built the files
//      object and hashed it (files_object + SHA-256), and the walk of the project alone (each
//      entry examined once: the floor of a look at every file);
//   3. the attempt after one file changed: its slowest frame (the last one signs and starts the
//      request) and the look that builds the request;
//   4. the attempt after an offline answer with nothing changed: the look that sends the request
//      kept from the last one again (a walk of the files' facts and one read of the kept bytes).
// Frames: CPU time of this thread; looks: wall time from the first frame to the last. Medians.
// Runs in a temporary HOME; the service is a closed loopback port. Build in Release to measure;
// bench/large_bench.sh adds the idle readings.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "runtime/encode.h"
#include "runtime/file_hashes.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "tests/support/headless.h"
#include "window/layout.h"

namespace {

namespace fs = std::filesystem;

const int kWarmUp = zv::bench::runs(5, 1);
const int kFrames = zv::bench::runs(101);     // explorer frames timed
const int kQuietSteps = zv::bench::runs(51);  // quiet steps timed
const int kSendSteps = zv::bench::runs(11);   // steps after an edit timed
constexpr size_t kFileBytes = 1024;

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) { return zv::bench::median_of(std::move(values), "a large project's figure"); }

double median_ms(int runs, const std::function<void()>& before, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < kWarmUp + runs; ++i) {
    before();
    const double start = thread_cpu_ms();
    body();
    if (i >= kWarmUp) times.push_back(thread_cpu_ms() - start);
  }
  return median(times);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string file_text(int n) {
  std::string text = "# file " + std::to_string(n) + "\nfn main():\n";
  while (text.size() < kFileBytes) text += "    print(\"a line of the program with \\\"quotes\\\"\")\n";
  text.resize(kFileBytes - 1);
  return text + "\n";
}

// A project of n files side by side, main.zv among them.
std::string flat_project(const fs::path& root, int n) {
  const std::string proj = "flat" + std::to_string(n);
  write(root / proj / "main.zv", file_text(0));
  char name[32];
  for (int i = 1; i < n; ++i) {
    std::snprintf(name, sizeof name, "f%05d.zv", i);
    write(root / proj / name, file_text(i));
  }
  return proj;
}

struct Figures {
  double explorer = 0, quiet_frame = 0, quiet_look = 0, old_quiet = 0, walk = 0, send_frame = 0, send_look = 0,
         offline_look = 0;
};

struct Attempt {
  double slowest_frame = 0;  // ms of this thread's CPU
  double look = 0;           // ms of wall time
};

// One attempt of the automatic check: a frame every millisecond until its look is taken in.
Attempt attempt() {
  Attempt a;
  auto frame = [&] {
    const double start = thread_cpu_ms();
    zv::autocheck_tick();
    a.slowest_frame = std::max(a.slowest_frame, thread_cpu_ms() - start);
  };
  const auto started = std::chrono::steady_clock::now();
  frame();
  while (zv::state_get("ac.phase") == "looking") {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    frame();
  }
  a.look = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return a;
}

// Medians of the two figures over `runs` attempts, each after before().
Attempt median_attempt(int runs, const std::function<void()>& before) {
  std::vector<double> frames, looks;
  for (int i = 0; i < kWarmUp + runs; ++i) {
    before();
    const Attempt a = attempt();
    if (i < kWarmUp) continue;
    frames.push_back(a.slowest_frame);
    looks.push_back(a.look);
  }
  return {median(frames), median(looks)};
}

Figures measure(zv::test::Headless& ui, const fs::path& root, const std::string& proj) {
  Figures f;
  zv::state_set("proj", proj);
  zv::state_set(zv::concat("open:", proj), "1");
  f.explorer = median_ms(kFrames, [] {}, [&] { ui.frame([] { zv::column(260, zv::explorer_panel); }); });
  zv::state_set(zv::concat("open:", proj), "");

  const zv::StrValue fp_key = zv::concat("ac.fp:", proj);
  auto quiet = [&] {
    zv::state_set("ac.phase", "");
    zv::state_set("ac.next", "");
    zv::state_set(fp_key, zv::files_fingerprint(proj));
  };
  quiet();
  const Attempt quiet_attempt = median_attempt(kQuietSteps, [] { zv::state_set("ac.next", ""); });
  f.quiet_frame = quiet_attempt.slowest_frame;
  f.quiet_look = quiet_attempt.look;
  if (zv::state_get("ac.phase") != "") std::printf("warning: a quiet step sent a request\n");
  f.old_quiet = median_ms(kQuietSteps, [] {}, [] { (void)zv::sha256_hex(zv::files_object("")); });
  // The floor of any step that looks at every file: the folder listed, each entry examined once.
  const std::string folder = (root / proj).string();
  f.walk = median_ms(kQuietSteps, [] {}, [&] { zv::walk_tree(folder, [](const zv::TreeEntry&) { return true; }); });

  int edit = 0;
  const Attempt send_attempt = median_attempt(kSendSteps, [&] {
    quiet();
    write(root / proj / "main.zv", file_text(0) + "# edit " + std::to_string(++edit) + "\n");
  });
  f.send_frame = send_attempt.slowest_frame;
  f.send_look = send_attempt.look;
  if (zv::state_get("ac.phase") != "asking") std::printf("warning: an edit sent no request\n");

  // The closed port answers offline: each attempt after it, due at once, sends the kept request.
  const Attempt offline_attempt = median_attempt(kSendSteps, [] {
    while (!zv::job_ready("autocheck")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    zv::autocheck_tick();
    zv::state_set("ac.next", "");
  });
  f.offline_look = offline_attempt.look;
  if (zv::state_get(zv::concat("ac.status:", proj)) != "offline") std::printf("warning: no offline answer came\n");
  while (!zv::job_ready("autocheck")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  zv::autocheck_tick();
  return f;
}

}  // namespace

int main() {
  std::string home = (fs::temp_directory_path() / "zovra-large-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
  zv::state_set("core.token", "bench-token");
  zv::state_set("core.token_exp", "4000000000.000");
  const fs::path root = fs::path(home) / "Desktop" / "Zovra Studio";
  const int sizes[] = {zv::bench::brief() ? 100 : 1000, zv::bench::brief() ? 300 : 10000};
  std::vector<std::string> projects;
  for (int n : sizes) projects.push_back(flat_project(root, n));
  // Files younger than this are read at every look (their times can't tell a change yet).
  std::this_thread::sleep_for(std::chrono::nanoseconds(zv::FileHashes::kRacyNs + 100'000'000));

  zv::test::Headless ui(true);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const Figures f = measure(ui, root, projects[i]);
    std::printf("%d files of %zu bytes (target: no frame over 16 ms):\n", sizes[i], kFileBytes);
    std::printf("  explorer frame, the project open:           %7.2f ms CPU (median of %d)\n", f.explorer, kFrames);
    std::printf("  automatic check, quiet: slowest frame       %7.2f ms CPU (median of %d)\n", f.quiet_frame, kQuietSteps);
    std::printf("    its look, off the frame:                  %7.2f ms wall (median of %d)\n", f.quiet_look, kQuietSteps);
    std::printf("    the files object and its hash, as it was: %7.2f ms CPU (median of %d)\n", f.old_quiet, kQuietSteps);
    std::printf("    the walk alone, each file examined once:  %7.2f ms CPU (median of %d)\n", f.walk, kQuietSteps);
    std::printf("  automatic check after an edit: slowest frame %6.2f ms CPU (median of %d)\n", f.send_frame, kSendSteps);
    std::printf("    its look and request, off the frame:      %7.2f ms wall (median of %d)\n", f.send_look, kSendSteps);
    std::printf("  automatic check after an offline answer, nothing changed: its look %6.2f ms wall (median of %d)\n",
                f.offline_look, kSendSteps);
  }
  std::fflush(stdout);
  fs::remove_all(home);
  return 0;
}
