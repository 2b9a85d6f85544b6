// bench/space_pull_bench.cpp — the frames of applying a large pull as the sync round does it:
// begin_apply_pull in one frame, then apply_pull_step once a frame while the pull's own thread
// writes the files. Prints the largest frame (wall time of the frame's calls) for 500, 8,000 and
// 20,000 changed files beside the target, and the whole pull beside the disk's own time for the
// same atomic writes (temporary file, fsync, rename, one after the other).
// Runs in a temporary HOME; build in Release to measure; prints figures, checks nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/space.h"
#include "bench/shared_notes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kFrameTargetMs = 16.0;   // no frame longer than this while a pull is applied
constexpr double kDiskFactorTarget = 2.0;  // the pull within this many times the disk's own time
constexpr auto kFrameGap = std::chrono::milliseconds(1);  // between frames, as the window would sleep

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct PullFigures {
  double largest_frame_ms = 0;
  double whole_ms = 0;
  int frames = 0;
};

// One pull into a fresh shared project, frame by frame.
PullFigures apply_in_frames(const fs::path& root, const std::string& proj, int changes) {
  bench::write(root / proj / ".zovr" / "space.txt", "sp-bench");
  for (int f = 0; f < bench::kNoteFolders; ++f) fs::create_directories(root / proj / ("part" + std::to_string(f)));
  // The job's thread parses the reply before the round sees it.
  std::optional<zv::JsonDoc> doc = zv::parse_json_document(bench::pull_reply(changes, 1, changes));
  PullFigures figures;
  const auto started = Clock::now();
  auto frame = Clock::now();
  zv::begin_apply_pull(proj, std::move(doc));
  bool done = zv::apply_pull_step();
  figures.largest_frame_ms = ms_since(frame);
  figures.frames = 1;
  while (!done) {
    std::this_thread::sleep_for(kFrameGap);
    frame = Clock::now();
    done = zv::apply_pull_step();
    figures.largest_frame_ms = std::max(figures.largest_frame_ms, ms_since(frame));
    ++figures.frames;
  }
  figures.whole_ms = ms_since(started);
  if (zv::state_get("sp.seq:" + proj) != std::to_string(changes)) std::printf("warning: %s wasn't applied\n", proj.c_str());
  return figures;
}

// The same files written by the runtime's atomic write alone, one after the other.
double disk_alone_ms(const fs::path& root, const std::string& proj, int changes) {
  for (int f = 0; f < bench::kNoteFolders; ++f) fs::create_directories(root / proj / ("part" + std::to_string(f)));
  const auto started = Clock::now();
  for (int n = 0; n < changes; ++n) (void)zv::try_write_file((root / proj / bench::note_path(n)).string(), bench::note_text(n));
  return ms_since(started);
}

}  // namespace

int main() {
  std::string home = (fs::temp_directory_path() / "zovra-pull-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);
  const fs::path root = fs::path(home) / "Desktop" / "Zovra Studio";

  (void)apply_in_frames(root, "warm", 50);
  const std::vector<int> pulls = zv::bench::brief() ? std::vector<int>{500} : std::vector<int>{500, 8000, 20000};
  for (const int changes : pulls) {
    const PullFigures pull = apply_in_frames(root, "pull" + std::to_string(changes), changes);
    std::printf("pull of %d new files: largest frame %.2f ms (target %.0f ms), %d frames, whole pull %.0f ms\n", changes,
                pull.largest_frame_ms, kFrameTargetMs, pull.frames, pull.whole_ms);
    if (changes == 500) {
      const double disk_ms = disk_alone_ms(root, "disk500", changes);
      std::printf("  the disk's own time for the same %d writes: %.0f ms; the pull took %.2f× (target %.0f×)\n", changes,
                  disk_ms, pull.whole_ms / disk_ms, kDiskFactorTarget);
    }
  }
  fs::remove_all(home);
  return 0;
}
