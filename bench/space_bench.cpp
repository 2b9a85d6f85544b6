// bench/space_bench.cpp — figures for the Co-Op sync data:
// - the search for a change to push (push_next_change in the calling thread, as the round's own
//   thread runs it) of a quiet shared project of 1,000 and of 10,000 files of 1 KB, as a quiet
//   round runs (after a first walk, while the folder's watcher and the book say nothing changed)
//   and as a round that walks (files whose facts stayed the same are not read again), beside the
//   bare walk;
// - apply_pull of a reply with 500 changes (new files, and files written over);
// - whole sync rounds of the open project at 1,000, 10,000 and 50,000 files and at 100,000
//   folders: the quiet round and a round that walks, each as the largest frame of the round
//   (CPU time of the frame's thread), the search's time on its thread, and the process's CPU
//   time of a round; an idle project's CPU over 45 s of rounds. The pull goes to a closed
//   loopback port and its reply is filed as an empty one;
// - rounds of the open project at 20,000 files that push one changed file and have it accepted:
//   the largest frame (wall time: the book written on the frame waited for the disk).
// Runs in a temporary HOME; build in Release to measure; prints medians, checks nothing.
#include <sys/resource.h>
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
#include "bench/figures.h"
#include "bench/shared_notes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kQuietRuns = zv::bench::runs(51);  // quiet pushes timed
const int kPullRuns = zv::bench::runs(21);   // pulls timed, each into a project of its own
const int kWarmUp = zv::bench::runs(3, 1);   // untimed rounds before each figure
const int kProjectFiles = zv::bench::brief() ? 200 : 1000;  // files of the quiet project of the sync rounds
const int kLargeFiles = zv::bench::brief() ? 200 : 10000;  // files of the large quiet project
const int kPulledChanges = zv::bench::brief() ? 20 : 500;  // changes in the pull reply
const int kRoundRuns = zv::bench::runs(51);  // sync rounds timed
const int kHugeFiles = zv::bench::brief() ? 300 : 50000;  // files of the largest project of the rounds
// Folders of the project beyond the watcher's limit (a brief run stays within it).
const int kFolders = zv::bench::brief() ? 300 : 100000;
const int kPushFiles = zv::bench::brief() ? 300 : 20000;  // files of the project whose accepted pushes are timed
const int kPushRounds = zv::bench::runs(9, 2);  // rounds with an accepted push timed
constexpr double kFrameTargetMs = 16.0;  // no frame of a round longer than this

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


double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

constexpr const char* kEmptyRoundPull = R"({"here":[],"members":[],"changed":[],"seq":1})";
const int kTimedRounds = zv::bench::runs(15);  // rounds of each kind timed (medians)

struct RoundFigures {
  double largest_frame_ms = 0;  // CPU time of the frame thread, the round's largest frame
  double search_ms = 0;         // wall time the round spent in its search phase
  double process_ms = 0;        // CPU time of the whole process over the round
};

// One sync round of the open project, frame by frame; walk: as if the last round found nothing
// known (the watcher can't vouch).
RoundFigures one_round(const std::string& proj, bool walk) {
  zv::state_set("proj", proj);
  zv::state_set("sync.phase", "");
  zv::state_set("sync.next", "0");
  zv::state_set("sync.alt", "");  // the open project's turn every time
  if (walk) {
    zv::state_set("sp.quiet:" + proj, "");
    zv::state_set("sp.walk:" + proj, "");  // not held back by the pace of an unwatched tree's walks
  }
  RoundFigures figures;
  const double cpu_start = process_cpu_ms();
  double look_since = 0;
  bool filed = false;
  do {
    const double at = thread_cpu_ms();
    zv::sync_tick();
    figures.largest_frame_ms = std::max(figures.largest_frame_ms, thread_cpu_ms() - at);
    const zv::StrValue phase = zv::state_get("sync.phase");
    if (phase == "pull" && !filed) {
      while (!zv::job_ready("sync")) std::this_thread::sleep_for(std::chrono::microseconds(200));
      zv::file_finished_job("sync", 200, kEmptyRoundPull);
      filed = true;
    }
    if (phase == "look" && look_since == 0) look_since = wall_ms();
    if (phase != "look" && look_since > 0) {
      figures.search_ms += wall_ms() - look_since;
      look_since = 0;
    }
    if (phase == "apply" || phase == "look") std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (!zv::state_get("sync.phase").empty());
  if (look_since > 0) figures.search_ms += wall_ms() - look_since;
  figures.process_ms = process_cpu_ms() - cpu_start;
  return figures;
}

RoundFigures median_round(const std::string& proj, bool walk) {
  std::vector<double> frames, searches, cpu;
  for (int i = 0; i < kWarmUp + kTimedRounds; ++i) {
    const RoundFigures f = one_round(proj, walk);
    if (i < kWarmUp) continue;
    frames.push_back(f.largest_frame_ms);
    searches.push_back(f.search_ms);
    cpu.push_back(f.process_ms);
  }
  RoundFigures m;
  m.largest_frame_ms = *std::max_element(frames.begin(), frames.end());  // the worst, not the median
  m.search_ms = median(searches);
  m.process_ms = median(cpu);
  return m;
}

// A round of the open project in which one changed file is pushed and accepted (as revision
// rev), frame by frame: the largest frame's wall time, or a negative number when no push came.
double accepted_push_round(const fs::path& root, const std::string& proj, int rev) {
  bench::write(root / proj / bench::note_path(0), bench::note_text(0) + "changed " + std::to_string(rev) + "\n");
  zv::state_set("proj", proj);
  zv::state_set("sync.phase", "");
  zv::state_set("sync.next", "0");
  zv::state_set("sync.alt", "");
  const std::string accepted = R"({"ok":true,"rev":)" + std::to_string(rev) + "}";
  double largest = 0;
  bool pulled = false, pushed = false;
  do {
    const auto at = Clock::now();
    zv::sync_tick();
    largest = std::max(largest, std::chrono::duration<double, std::milli>(Clock::now() - at).count());
    const zv::StrValue phase = zv::state_get("sync.phase");
    const bool pull = phase == "pull" && !pulled, push = phase == "push" && !pushed;
    if (pull || push) {
      while (!zv::job_ready("sync")) std::this_thread::sleep_for(std::chrono::microseconds(200));
      zv::file_finished_job("sync", 200, pull ? kEmptyRoundPull : accepted);
      (pull ? pulled : pushed) = true;
    }
    if (phase != "" && phase != "pull" && phase != "push") std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (!zv::state_get("sync.phase").empty());
  return pushed ? largest : -1;
}

// A shared project of `folders` empty folders (100 to a parent) beside one synced file.
std::string folder_project(const fs::path& root, const std::string& proj, int folders) {
  bench::write(root / proj / ".zovr" / "space.txt", "sp-bench");
  const std::string text = "fn main():\n";
  bench::write(root / proj / "main.zv", text);
  bench::write(root / proj / ".zovr" / "sync.txt", "#seq\t1\nmain.zv\t1\t" + zv::sha256_hex(text).str() + "\n");
  for (int n = 0; n < folders; ++n) {
    fs::create_directories(root / proj / "tree" / std::to_string(n / 100) / std::to_string(n % 100));
  }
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
      if (zv::state_get("sync.phase") != "") std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (zv::state_get("sync.phase") == "apply" || zv::state_get("sync.phase") == "look");
    if (i < kWarmUp) continue;
    starts.push_back(start_ms);
    pulls.push_back(pull_ms);
  }
  if (zv::state_get("sync.phase") != "") std::printf("warning: a round of the quiet project started a push\n");

  std::printf("the search for a change (on the round's own thread):\n");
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
  std::printf("sync round, the largest frame from the empty pull's end to the search's: %.2f ms CPU (median of %d)\n",
              median(pulls), kRoundRuns);

  // Whole rounds, frame by frame, at each size; the first round of each project (its book read,
  // its watcher started) is a warm-up.
  const std::string huge = quiet_project(root, "huge", kHugeFiles);
  const std::string folders = folder_project(root, "folders", kFolders);
  std::this_thread::sleep_for(std::chrono::nanoseconds(zv::FileHashes::kRacyNs + 100'000'000));
  std::printf("sync rounds of the open project (largest frame: the worst of %d rounds, CPU of the frame's thread; "
              "target <= 16 ms)\n", kTimedRounds);
  const struct {
    std::string proj;
    std::string what;
  } sizes[] = {{quiet, "1,000 files"}, {large, "10,000 files"}, {huge, "50,000 files"}, {folders, "100,000 folders"}};
  for (const auto& size : sizes) {
    // The huge and folders projects meet their first round here: the book read, the watcher started.
    const RoundFigures first = one_round(size.proj, false);
    const RoundFigures quiet_round = median_round(size.proj, false);
    const RoundFigures walking_round = median_round(size.proj, true);
    std::printf("  %-16s quiet round: largest frame %.2f ms, search %.2f ms, process CPU %.2f ms\n", size.what.c_str(),
                quiet_round.largest_frame_ms, quiet_round.search_ms, quiet_round.process_ms);
    std::printf("  %-16s a round that walks: largest frame %.2f ms, search %.2f ms, process CPU %.2f ms\n", "",
                walking_round.largest_frame_ms, walking_round.search_ms, walking_round.process_ms);
    std::printf("  %-16s its first round here: largest frame %.2f ms, search %.2f ms\n", "", first.largest_frame_ms,
                first.search_ms);
  }
  // Accepted pushes in a large project: the first round loads the book and isn't timed.
  {
    const std::string pushing = quiet_project(root, "pushing", kPushFiles);
    (void)accepted_push_round(root, pushing, 2);
    double worst = 0;
    int pushed = 0;
    for (int i = 0; i < kPushRounds; ++i) {
      const double frame = accepted_push_round(root, pushing, 3 + i);
      if (frame < 0) continue;
      ++pushed;
      worst = std::max(worst, frame);
    }
    if (pushed == 0) zv::bench::fail("no round with an accepted push pushed anything");
    std::printf("  %-16s a round with an accepted push: largest frame %.2f ms wall, the worst of %d (target <= %.0f ms)\n",
                (std::to_string(kPushFiles) + " files").c_str(), worst, pushed, kFrameTargetMs);
  }
  // An idle project that the watcher can't vouch for (more folders than it watches): rounds every
  // 2 s for 45 s, as the Studio runs them; CPU of the whole process.
  {
    zv::state_set("proj", folders);
    const double cpu_start = process_cpu_ms();
    const double wall_start = wall_ms();
    int rounds = 0;
    for (; wall_ms() - wall_start < (zv::bench::brief() ? 2'000 : 45'000); ++rounds) {
      const double round_start = wall_ms();
      one_round(folders, false);
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::max(0.0, round_start + 2'000 - wall_ms())));
    }
    const double took = wall_ms() - wall_start;
    const double cpu = process_cpu_ms() - cpu_start;
    std::printf("  idle, %d folders: %.2f CPU-s in %.0f s, %d rounds (target: about what a watched project costs)\n",
                kFolders, cpu / 1e3, took / 1e3, rounds);
    const double small_start = process_cpu_ms();
    for (int i = 0; i < rounds; ++i) {
      const double round_start = wall_ms();
      one_round(quiet, false);
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::max(0.0, round_start + 2'000 - wall_ms())));
    }
    std::printf("  idle, %d files (watched): %.2f CPU-s over %d rounds\n", kProjectFiles,
                (process_cpu_ms() - small_start) / 1e3, rounds);
  }
  fs::remove_all(home);
  return 0;
}
