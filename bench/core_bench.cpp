// bench/core_bench.cpp — figures for the service client: a signed core_post of a 100 KB files
// object to the local Zovra Core on loopback, with a valid token and with a session renewal
// before every call; the signing alone; and files_object of a project of 1,000 files.
// Runs in a temporary HOME with the desktop's secret store out of reach, so nothing reaches the
// real keyring. Build in Release to measure; prints medians, checks nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/http.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "tests/support/local_core.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCallRuns = 100;        // signed calls timed per figure
constexpr int kSignRuns = 1000;       // signed_headers calls timed
constexpr int kWalkRuns = 51;         // files_object walks timed
constexpr int kWarmUp = 5;            // untimed rounds before each figure
constexpr size_t kFileBytes = 4400;   // raw bytes of each of the 20 files posted (~100 KB as JSON)
constexpr int kProjectFiles = 1000;   // ".zv" files in the walked project
constexpr int kProjectFolders = 20;   // folders they are spread over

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

fs::path make_home() {
  std::string home = (fs::temp_directory_path() / "zovra-core-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zovra-bench-bus", 1);
  for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    unsetenv(proxy);
  return home;
}

void bench_calls(const fs::path& studio) {
  zv::test::LocalZovraCore core(ZOVRA_SOURCE_DIR);
  if (!core.started()) {
    std::printf("signed core_post: skipped (%s)\n", core.problem().c_str());
    return;
  }
  setenv("ZOVR_CORE_URL", core.url().c_str(), 1);
  zv::HttpReply seeded = core.control("seed_device", R"({"email":"bench@example.com"})");
  std::string record = "{" + zv::json_pair("id", zv::json_text(seeded.body, "device_id")).str() + "," +
                       zv::json_pair("secret", zv::json_text(seeded.body, "device_secret")).str() + R"(,"email":""})";
  zv::state_set("zv.device", "bench-device");
  zv::keychain_set("bench-device", record);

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

}  // namespace

int main() {
  const fs::path home = make_home();
  const fs::path studio = home / "Desktop" / "Zovra Studio";
  bench_calls(studio);
  bench_files_object(studio);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
