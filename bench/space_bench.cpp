// bench/space_bench.cpp — figures for the Co-Op sync data, each run inside a frame:
// push_next_change of a quiet shared project of 1,000 and of 10,000 files of 1 KB, as a quiet
// round runs (after a first walk, while the folder's watcher and the book say nothing changed)
// and as a round that walks (the change check: files whose facts stayed the same are not read
// again; nothing sent), beside the bare walk; apply_pull of a reply with 500 changes (new files, and files written over), and
// the two frames of a sync round on the quiet project: its start (target, book, pull request)
// and the one that applies an empty pull and looks for a change to push (CPU time of the frame's
// thread; the request goes to a closed loopback port).
// Runs in a temporary HOME; build in Release to measure; prints medians, checks nothing.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/encode.h"
#include "runtime/file_hashes.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "bench/shared_notes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kQuietRuns = 51;        // quiet pushes timed
constexpr int kPullRuns = 21;         // pulls timed, each into a project of its own
constexpr int kWarmUp = 3;            // untimed rounds before each figure
constexpr int kProjectFiles = 1000;   // files of the quiet project of the sync rounds
constexpr int kLargeFiles = 10000;    // files of the large quiet project
constexpr int kPulledChanges = 500;   // changes in the pull reply
constexpr int kRoundRuns = 51;        // sync rounds timed

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double wall_ms() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// now_ms: the wall clock where other threads do part of the work, else this thread's CPU time
// (a loaded machine's waits for a processor are then left out).
template <typename Before, typename Body>
double median_ms(int runs, Before&& before, Body&& body, double (*now_ms)() = wall_ms) {
  std::vector<double> times;
  for (int i = 0; i < kWarmUp + runs; ++i) {
    before(i);
    const double start = now_ms();
    body(i);
    if (i >= kWarmUp) times.push_back(now_ms() - start);
  }
  return median(times);
}

// A project bound to space "sp-bench" whose book matches every file: nothing to push.
std::string quiet_project(const fs::path& root, const std::string& proj, int files) {
  bench::write(root / proj / ".zovr" / "space.txt", "sp-bench");
  std::string book = "#seq\t1\n";
  for (int n = 0; n < files; ++n) {
    const std::string text = bench::note_text(n);
    bench::write(root / proj / bench::note_path(n), text);
    book += bench::note_path(n) + "\t1\t" + zv::sha256_hex(text).str() + "\n";
  }
  bench::write(root / proj / ".zovr" / "sync.txt", book);
  return proj;
}

}  // namespace

int main() {
  std::string home = (fs::temp_directory_path() / "zovra-space-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);
  const fs::path root = fs::path(home) / "Desktop" / "Zovra Studio";

  const std::string quiet = quiet_project(root, "quiet", kProjectFiles);
  const std::string large = quiet_project(root, "large", kLargeFiles);
  // Files younger than this are read at every look (their times can't tell a change yet).
  std::this_thread::sleep_for(std::chrono::nanoseconds(zv::FileHashes::kRacyNs + 100'000'000));
  // walk: each round forgets what the last one found, as when the watcher can't vouch for the tree.
  auto quiet_push_ms = [](const std::string& proj, bool walk) {
    const double ms = median_ms(
        kQuietRuns,
        [&](int) {
          zv::state_set("sync.phase", "");
          if (walk) zv::state_set("sp.quiet:" + proj, "");
        },
        [&](int) { zv::push_next_change(proj); }, thread_cpu_ms);
    if (zv::state_get("sync.phase") != "") std::printf("warning: the quiet project %s started a push\n", proj.c_str());
    if (!walk && zv::state_get("sp.quiet:" + proj) == "") std::printf("warning: %s isn't watched\n", proj.c_str());
    return ms;
  };
  const double push_ms = quiet_push_ms(quiet, false);
  const double large_push_ms = quiet_push_ms(large, false);
  const double walk_push_ms = quiet_push_ms(quiet, true);
  const double large_walk_push_ms = quiet_push_ms(large, true);
  // The floor of any look at every file: the folders listed, each entry examined once.
  auto walk_ms = [&](const std::string& proj) {
    const std::string folder = (root / proj).string();
    return median_ms(
        kQuietRuns, [](int) {}, [&](int) { zv::walk_tree(folder, [](const zv::TreeEntry&) { return true; }); },
        thread_cpu_ms);
  };
  const double walk_quiet_ms = walk_ms(quiet);
  const double walk_large_ms = walk_ms(large);

  const std::string body = bench::pull_reply(kPulledChanges, 2, 2, "changed\n");
  auto fresh = [&](int i, bool with_files) {
    const std::string proj = (with_files ? "over" : "new") + std::to_string(i);
    bench::write(root / proj / ".zovr" / "space.txt", "sp-bench");
    if (!with_files) return;
    std::string book = "#seq\t1\n";
    for (int n = 0; n < kPulledChanges; ++n) {
      bench::write(root / proj / bench::note_path(n), bench::note_text(n));
      book += bench::note_path(n) + "\t1\t" + zv::sha256_hex(bench::note_text(n)).str() + "\n";
    }
    bench::write(root / proj / ".zovr" / "sync.txt", book);
  };
  const double new_ms = median_ms(
      kPullRuns, [&](int i) { fresh(i, false); }, [&](int i) { zv::apply_pull("new" + std::to_string(i), body, 200); });
  const double over_ms = median_ms(
      kPullRuns, [&](int i) { fresh(i, true); }, [&](int i) { zv::apply_pull("over" + std::to_string(i), body, 200); });

  // What the runtime's atomic writes (temporary file, fsync, rename) cost alone.
  const double writes_ms = median_ms(
      kPullRuns, [](int) {},
      [&](int i) {
        for (int n = 0; n < kPulledChanges; ++n)
          (void)zv::try_write_file((root / ("over" + std::to_string(i)) / bench::note_path(n)).string(), bench::note_text(n));
      });

  // Sync rounds of the open quiet project: the first one loads its book, so it isn't timed.
  setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
  zv::state_set("core.token", "bench-token");
  zv::state_set("core.token_exp", "4000000000.000");
  zv::state_set("proj", quiet);
  std::vector<double> starts, pulls;
  constexpr const char* kEmptyPull = R"({"here":[],"members":[],"changed":[],"seq":1})";
  for (int i = 0; i < kWarmUp + kRoundRuns; ++i) {
    zv::state_set("sync.phase", "");
    zv::state_set("sync.next", "0");
    zv::state_set("sync.alt", "");  // the open project's turn every time
    double at = thread_cpu_ms();
    zv::sync_tick();
    const double start_ms = thread_cpu_ms() - at;
    while (!zv::job_ready("sync")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    zv::file_finished_job("sync", 200, kEmptyPull);
    // The frames from the pull's end to the push check (its file work runs off the frame): the
    // largest of them.
    double pull_ms = 0;
    do {
      at = thread_cpu_ms();
      zv::sync_tick();
      pull_ms = std::max(pull_ms, thread_cpu_ms() - at);
      if (zv::state_get("sync.phase") == "apply") std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (zv::state_get("sync.phase") == "apply");
    if (i < kWarmUp) continue;
    starts.push_back(start_ms);
    pulls.push_back(pull_ms);
  }
  if (zv::state_get("sync.phase") != "") std::printf("warning: a round of the quiet project started a push\n");

  std::printf("push_next_change, quiet project of %d files of %zu bytes: %.2f ms CPU (median of %d; target <= 3 ms)\n",
              kProjectFiles, bench::kNoteBytes, push_ms, kQuietRuns);
  std::printf("push_next_change, quiet project of %d files of %zu bytes: %.2f ms CPU (median of %d; target <= 25 ms)\n",
              kLargeFiles, bench::kNoteBytes, large_push_ms, kQuietRuns);
  std::printf("  a round that walks (nothing known of the last one): %.2f ms CPU at %d files, %.2f ms at %d (medians of %d)\n",
              walk_push_ms, kProjectFiles, large_walk_push_ms, kLargeFiles, kQuietRuns);
  std::printf("  the walk alone, each entry examined once: %.2f ms CPU at %d files, %.2f ms at %d (medians of %d)\n",
              walk_quiet_ms, kProjectFiles, walk_large_ms, kLargeFiles, kQuietRuns);
  std::printf("apply_pull, %d changes, all new files: %.2f ms (median of %d)\n", kPulledChanges, new_ms, kPullRuns);
  std::printf("apply_pull, %d changes, all written over: %.2f ms (median of %d)\n", kPulledChanges, over_ms, kPullRuns);
  std::printf("  of which the %d atomic writes alone: %.2f ms (median of %d)\n", kPulledChanges, writes_ms, kPullRuns);
  std::printf("sync round start, quiet project: %.2f ms CPU (median of %d), worst %.2f ms\n", median(starts), kRoundRuns,
              *std::max_element(starts.begin(), starts.end()));
  std::printf("sync round, empty pull applied and the %d files compared: %.2f ms CPU (median of %d)\n", kProjectFiles,
              median(pulls), kRoundRuns);
  fs::remove_all(home);
  return 0;
}
