// bench/core_bench.cpp — figures for the service client: a signed core_post of a 100 KB files
// object to the local Zovra Core on loopback, with a valid token and with a session renewal
// before every call; the signing alone; files_object of a project of 1,000 files; Preview of a
// 50-file project from the start to the run's result, split into its steps; and the automatic
// check's quiet step (nothing changed, nothing sent), from its due time to the end of its look,
// on the 1,000-file project.
// Runs in a temporary HOME with the desktop's secret store out of reach, so nothing reaches the
// real keyring. Build in Release to measure; prints medians, checks nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "runtime/encode.h"
#include "runtime/http.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/projects.h"
#include "tests/support/local_core.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kCallRuns = zv::bench::runs(100);       // signed calls timed per figure
const int kSignRuns = zv::bench::runs(1000);       // signed_headers calls timed
const int kWalkRuns = zv::bench::runs(51);        // files_object walks timed
const int kWarmUp = zv::bench::runs(5, 1);           // untimed rounds before each figure
constexpr size_t kFileBytes = 4400;   // raw bytes of each of the 20 files posted (~100 KB as JSON)
const int kProjectFiles = zv::bench::brief() ? 100 : 1000;   // ".zv" files in the walked project
constexpr int kProjectFolders = 20;   // folders they are spread over
const int kPreviewRuns = zv::bench::runs(10);     // Previews timed
constexpr int kPreviewFiles = 50;     // ".zv" files in the previewed project
const int kQuietRuns = zv::bench::runs(51);       // quiet automatic-check steps timed

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

template <typename Body>
double median_ms(int runs, Body&& body) {
  for (int i = 0; i < kWarmUp; ++i) body();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    times.push_back(ms_since(start));
  }
  return median(times);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// stem + n + suffix ("file7.zv"), appended piece by piece.
std::string numbered(const char* stem, int n, const char* suffix = "") {
  std::string name = stem;
  name += std::to_string(n);
  name += suffix;
  return name;
}

// One source file of about `bytes` bytes.
std::string source_text(int n, size_t bytes) {
  std::string text = "# file " + std::to_string(n) + "\nfn f" + std::to_string(n) + "():\n";
  while (text.size() < bytes) text += "    print(\"line of a source file with \\\"quotes\\\" and\\ttabs\")\n";
  return text;
}

// Points the client at the core and gives it a device the core knows.
void use_core(const zv::test::LocalZovraCore& core) {
  setenv("ZOVR_CORE_URL", core.url().c_str(), 1);
  zv::HttpReply seeded = core.control("seed_device", R"({"email":"bench@example.com"})");
  std::string record = "{" + zv::json_pair("id", zv::json_text(seeded.body, "device_id")).str() + "," +
                       zv::json_pair("secret", zv::json_text(seeded.body, "device_secret")).str() + R"(,"email":""})";
  zv::state_set("zv.device", "bench-device");
  zv::keychain_set("bench-device", record);
}

void bench_calls(const fs::path& studio) {

  // Twenty files whose quotes and tabs are escaped in JSON: a files object of about 100 KB.
  for (int i = 0; i < 20; ++i) write(studio / "big" / numbered("f", i, ".zv"), source_text(i, kFileBytes));
  zv::state_set("proj", "big");
  const std::string body = "{\"files\":" + zv::files_object("").str() + ",\"main\":\"main.zv\"}";

  int failures = 0;
  auto call = [&] {
    zv::core_post("/v1/version", body);
    failures += zv::last_http_status() != 200;
  };
  double kept = median_ms(kCallRuns, call);
  double renewed = median_ms(kCallRuns, [&] {
    zv::state_set("core.token", "");
    call();
  });
  double signing = median_ms(kSignRuns, [&] { zv::signed_headers("/v1/version", body); });
  std::printf("signed core_post, %zu-byte body, token valid:    %7.3f ms median (target <= 5)\n", body.size(), kept);
  std::printf("signed core_post, %zu-byte body, with renewal:   %7.3f ms median\n", body.size(), renewed);
  std::printf("signed_headers alone, %zu-byte body:             %7.3f ms median\n", body.size(), signing);
  if (failures != 0) std::printf("  (%d calls were not answered 200)\n", failures);
}

void bench_files_object(const fs::path& studio) {
  for (int i = 0; i < kProjectFiles; ++i) {
    fs::path folder = studio / "thousand" / numbered("part", i % kProjectFolders);
    write(folder / numbered("file", i, ".zv"), source_text(i, 600));
  }
  zv::state_set("proj", "thousand");
  size_t size = zv::files_object("").size();
  double walk = median_ms(kWalkRuns, [] { zv::files_object(""); });
  std::printf("files_object of %d files (%zu bytes):        %7.3f ms median (target <= 20)\n", kProjectFiles, size, walk);
}

// Ticks the pipeline until "phase" leaves `phase`; the time of the tick that moved it on.
double tick_while(std::string_view phase) {
  for (;;) {
    const auto start = Clock::now();
    zv::pipeline_tick();
    if (zv::state_get("phase") != phase) return ms_since(start);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void bench_preview(const fs::path& studio) {
  write(studio / "fifty" / "main.zv", "fn main():\n    print(\"hi\")\n");
  for (int i = 1; i < kPreviewFiles; ++i) write(studio / "fifty" / numbered("f", i, ".zv"), source_text(i, 600));
  zv::state_set("proj", "fifty");
  std::vector<double> total, request, decode, run, direct;
  const std::string body = "{\"files\":" + zv::files_object("").str() + R"(,"main":"main.zv","target":"linux"})";
  for (int i = 0; i < kPreviewRuns + kWarmUp; ++i) {
    const auto start = Clock::now();
    zv::start_compile();
    const double decoded = tick_while("compiling");
    const double requested = ms_since(start);
    tick_while("running");
    const double whole = ms_since(start);
    const auto post_start = Clock::now();
    zv::core_post("/v1/compile", body);
    const double posted = ms_since(post_start);
    if (i < kWarmUp) continue;
    total.push_back(whole);
    request.push_back(requested);
    decode.push_back(decoded);
    run.push_back(whole - requested);
    direct.push_back(posted);
  }
  std::printf("Preview, %d files, shortcut to result:        %7.3f ms median\n", kPreviewFiles, median(total));
  std::printf("  request, as a job (the service's time too):   %7.3f ms median\n", median(request));
  std::printf("  decode and write the program, start its run:  %7.3f ms median\n", median(decode));
  std::printf("  run of the trivial program and its result:    %7.3f ms median\n", median(run));
  std::printf("  the same body posted directly:                %7.3f ms median\n", median(direct));
  std::printf("  the Studio's own share (all but the service): %7.3f ms median (target <= 20)\n",
              median(total) - median(direct));
}

// One automatic-check step from its due time to the end of its look, ticked as frames do: false
// when the look found a change and sent a request.
bool quiet_step() {
  zv::state_set("ac.next", "");
  zv::autocheck_tick();  // starts the look on its own thread
  while (zv::state_get("ac.phase") == "looking") {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    zv::autocheck_tick();
  }
  return zv::state_get("ac.phase").empty();
}

void bench_autocheck_quiet() {
  zv::state_set("proj", "thousand");
  write(fs::path(zv::studio_path("thousand").str()) / "main.zv", "fn main():\n");
  // The project was checked already: every step finds the fingerprint it was checked with.
  zv::state_set("ac.phase", "");
  zv::state_set("ac.fp:thousand", zv::files_fingerprint("thousand"));
  bool sent = false;
  double quiet = median_ms(kQuietRuns, [&] { sent = !quiet_step() || sent; });
  if (sent) std::printf("  (a step sent a request: the figure below is not a quiet step's)\n");
  std::printf("automatic check, quiet step, %d files:         %7.3f ms median (target <= 25)\n", kProjectFiles, quiet);
}

}  // namespace

int main() {
  const zv::test::TempHome temp_home;  // the desktop's session bus and proxies out of reach
  const fs::path home = temp_home.path();
  const fs::path studio = home / "Desktop" / "Zovra Studio";
  zv::test::LocalZovraCore core(ZOVRA_SOURCE_DIR);
  if (core.started()) {
    use_core(core);
    bench_calls(studio);
    bench_preview(studio);
  } else {
    std::printf("signed calls and Preview: skipped (%s)\n", core.problem().c_str());
  }
  bench_files_object(studio);
  bench_autocheck_quiet();
  return 0;
}
