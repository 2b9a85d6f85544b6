// bench/publish_bench.cpp — the frame time of publishing and of placing a desktop app: the median
// and the slowest wall-clock time of publish_complete for a 200-file, 2 MB project (the copy runs
// inside one frame) and of place_desktop_app for a 1 MB program. Runs under a temporary HOME of
// its own, which it removes; no service is asked (the project has no main.zv, so no build starts).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/encode.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/deskapp.h"
#include "studio/projects.h"
#include "studio/publish.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 200;
constexpr size_t kFileBytes = 10 * 1024;  // 200 × 10 KiB ≈ 2 MB
constexpr size_t kProgramBytes = 1024 * 1024;
constexpr int kRuns = 40;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-52s median %7.2f ms   slowest %7.2f ms\n", what, times[times.size() / 2], times.back());
}

// Standard padded base64 of the bytes.
std::string base64_of(std::string_view bytes) {
  std::string out = zv::base64url(bytes).str();
  for (char& c : out) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zovra-publish-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path home = pattern;
  setenv("HOME", pattern, 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);

  const fs::path project = home / "Desktop" / "Zovra Studio" / "bench";
  const std::string text(kFileBytes, 'x');
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = project / ("part" + std::to_string(i / 20)) / ("f" + std::to_string(i) + ".zv");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  zv::state_set("proj", "bench");
  zv::state_set("pub.note", "");

  std::vector<double> publish;
  for (int run = 0; run < kRuns; ++run) {
    zv::state_set("pub.proj", "bench");
    zv::state_set("pub.files", zv::sha256_hex(zv::files_object("")));
    const auto start = Clock::now();
    const bool published = zv::publish_complete();
    publish.push_back(ms_since(start));
    if (!published) {
      std::printf("publish failed: %s\n", zv::state_get("output").str().c_str());
      return 1;
    }
  }
  report("publish_complete, 200 files / 2 MB (target <= 50 ms)", publish);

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
