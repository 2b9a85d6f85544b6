// bench/publish_bench.cpp — the frame time of publishing and of placing a desktop app: the median
// and the slowest wall-clock time the frame thread spends on one publish (publish_complete and the
// frame that takes up the copy, which runs on a thread of its own) for projects of 200 (2 MB),
// 1,000 and 10,000 files, with the time until the version is made, and place_desktop_app for a
// 1 MB program. Runs under a temporary HOME of its own, which it removes; no service is asked (the
// projects have no main.zv, so no build starts).

#include <stdlib.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "runtime/encode.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/deskapp.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "tests/support/bytes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kFiles = zv::bench::brief() ? 20 : 200;
constexpr size_t kFileBytes = 10 * 1024;  // 200 × 10 KiB ≈ 2 MB
constexpr size_t kProgramBytes = 1024 * 1024;
const int kRuns = zv::bench::runs(40);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> times) {
  if (times.empty()) zv::bench::fail(what);
  std::sort(times.begin(), times.end());
  std::printf("%-64s median %7.2f ms   slowest %7.2f ms\n", what, times[times.size() / 2], times.back());
}

using zv::test::base64_of;

// The frame thread's share of one publish (publish_complete, then the frame that takes up the
// finished copy with finish_publish) and the time until the version is made.
struct PublishTimes {
  std::vector<double> start, finish, frame, whole;
};

PublishTimes publish_runs(const std::string& proj, int runs) {
  PublishTimes times;
  zv::state_set("proj", proj);
  for (int run = 0; run < runs; ++run) {
    zv::state_set("pub.proj", proj);
    zv::state_set("pub.files", zv::sha256_hex(zv::files_object("")));
    const auto start = Clock::now();
    if (!zv::publish_complete()) {
      std::printf("publish failed: %s\n", zv::state_get("output").str().c_str());
      std::exit(1);
    }
    double frame = ms_since(start);
    times.start.push_back(frame);
    for (;;) {
      const auto step = Clock::now();
      const std::optional<bool> done = zv::finish_publish();
      const double took = ms_since(step);
      if (done) {
        times.finish.push_back(took);
        frame = std::max(frame, took);
        if (!*done) {
          std::printf("publish failed: %s\n", zv::state_get("output").str().c_str());
          std::exit(1);
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    times.whole.push_back(ms_since(start));
    times.frame.push_back(frame);
    while (zv::publish_deleting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return times;
}

// A project of `files` source files in folders of 100, each file_bytes long.
void make_project(const fs::path& project, int files, size_t file_bytes) {
  const std::string text(file_bytes, 'x');
  for (int i = 0; i < files; ++i) {
    const fs::path file = project / ("part" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".zv");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zovra-publish-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path home = pattern;
  setenv("HOME", pattern, 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  const fs::path root = home / "Desktop" / "Zovra Studio";
  zv::state_set("pub.note", "");

  make_project(root / "bench", kFiles, kFileBytes);
  const PublishTimes small = publish_runs("bench", kRuns);
  report("publish, 200 files / 2 MB: slowest frame (target <= 16 ms)", small.frame);
  report("publish, 200 files / 2 MB: until made (off the frame)", small.whole);
  // Large projects: 1,000 and 10,000 files of 1 KiB; more than nine runs, so pruning is measured.
  const std::vector<int> sizes = zv::bench::brief() ? std::vector<int>{100} : std::vector<int>{1000, 10000};
  for (const int files : sizes) {
    const std::string proj = "large" + std::to_string(files);
    make_project(root / proj, files, 1024);
    const PublishTimes large = publish_runs(proj, zv::bench::runs(files == 10000 ? 11 : 12));
    const std::string label = "publish, " + std::to_string(files) + " files: slowest frame (target <= 16 ms)";
    report(label.c_str(), large.frame);
    report(("  publish_complete, " + std::to_string(files) + " files").c_str(), large.start);
    report(("  finish_publish, " + std::to_string(files) + " files").c_str(), large.finish);
    const std::string whole = "publish, " + std::to_string(files) + " files: until made (off the frame)";
    report(whole.c_str(), large.whole);
  }

  const std::string program = base64_of(std::string(kProgramBytes, '#'));
  std::vector<double> place;
  for (int run = 0; run < kRuns; ++run) {
    zv::state_set("app.proj", "bench");
    zv::state_set("app.win", "0");
    const auto start = Clock::now();
    zv::place_desktop_app(program);
    place.push_back(ms_since(start));
    while (!zv::job_ready("appplace")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    zv::state_set("app.phase", "");
  }
  report("place_desktop_app, 1 MB program (target <= 20 ms)", place);

  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
