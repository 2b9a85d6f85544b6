// studio/core_autocheck.cpp — the automatic check: while the user edits, the open project is
// checked in the background at most every 8 seconds and only when its files changed; the outcome
// is kept per project and written to <project>/.zovr/problems.md for the Terminal AI agent.
// The look at the project (fingerprint, and the request when it changed) runs on a thread of its
// own, so a large project never holds up a frame; while the project folder's watcher says nothing
// changed since the last look, the look keeps that one's fingerprint instead of walking.
// While the service is out of reach the same request is sent again from an unnamed file, not
// built again from every file of the project.
// The problems file is written on a thread of its own (runtime/background_writes.h): its fsync
// would otherwise hold up the frame that takes the answer in.
// Uses the runtime's jobs, files and state, the service client and the shell's paths.
//
// "ac.phase":  ""  → due → "looking" (look thread) → unchanged → ""
//                                                  → changed   → "asking" (job "autocheck") → ""

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "runtime/background_writes.h"
#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/folder_watch.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "runtime/unnamed_file.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/learn.h"
#include "studio/projects.h"
#include "window/driver_threads.h"

namespace zv {

namespace {

constexpr double kCheckEvery = 8.0;     // seconds between attempts
constexpr double kLongestWait = 128.0;  // seconds: the most that offline answers in a row wait
constexpr int kLookNiceness = 10;       // of the thread that looks at the project
constexpr StateChoice<AutocheckPhase> kAutocheckPhase{"ac.phase", "", "looking", "asking"};
// Of the time, what looks may take: one that read, hashed and quoted a large changed file (a
// second of CPU for a million lines) puts the next attempt off beyond kCheckEvery, so that while
// the user types into it the checks don't take the keys' share.
constexpr double kLookShare = 0.04;

// A look's fingerprint with the watcher's generation of the folder it was taken of, read before.
struct Fingerprinted {
  std::string folder;
  uint64_t generation = 0;
  std::string fingerprint;
};

// A request as it was built for a project whose files had the fingerprint, kept while no answer
// came for it, so an offline answer's next attempt sends the same bytes without reading and
// quoting every file again. The bytes lie in an unnamed file, not in memory: a large project's
// request would otherwise stay resident for minutes.
struct KeptRequest {
  std::string proj;
  std::string folder;
  std::optional<uint64_t> generation;  // the folder's when the look that made it began
  std::string fingerprint;
  std::string sha256;
  std::unique_ptr<UnnamedFile> body;
};

// One look at a project, made on its own thread; plain strings only, handed over once done.
struct Look {
  std::string proj;
  std::string folder;                       // studio_path(proj)
  std::optional<Fingerprinted> earlier;     // the last look's, when its watcher could tell
  std::optional<uint64_t> generation;       // the folder's, read on the look's thread
  std::string last_fingerprint;             // "ac.fp:" + proj when the look began
  std::shared_ptr<const KeptRequest> kept;  // the one kept when the look began, if any
  bool keep = false;                        // keep a request it builds (no answer yet, or offline)
  bool unreached = false;                   // no reply came to the kept request's last attempt
  std::string fingerprint;
  std::optional<PreparedBody> request;      // only when the fingerprint differs from the last one
  std::shared_ptr<const KeptRequest> made;  // the request it sends, when kept
  bool unwalked = false;                    // it sends the kept one on the watcher's word alone
  double began_at = 0;                      // core_now when it was started
  double cpu_seconds = 0;                   // its thread's, once done
  std::atomic<bool> done{false};
};

std::shared_ptr<Look> g_look;               // frame thread only
std::optional<Fingerprinted> g_last_look;   // frame thread only
std::shared_ptr<const KeptRequest> g_kept;  // frame thread only
bool g_unreached = false;  // no reply came to the last request; frame thread
bool g_unwalked = false;   // the request in flight is g_kept, sent without a walk; frame thread

// Problems files being written, and the newest text of each one that waits for its path's write
// to end. Frame thread only.
std::map<std::string, uint64_t, std::less<>> g_problems_writing;
std::map<std::string, std::shared_ptr<const std::string>, std::less<>> g_problems_waiting;

// Takes in the writes that ended (a failed one is tried again with the next answer) and starts
// those that waited.
void pump_problems_writes() {
  std::erase_if(g_problems_writing, [](const auto& entry) { return take_finished_write(entry.second).has_value(); });
  for (auto waiting = g_problems_waiting.begin(); waiting != g_problems_waiting.end();) {
    const uint64_t ticket =
        g_problems_writing.contains(waiting->first) ? 0 : start_background_write(waiting->first, waiting->second);
    if (ticket == 0) {
      ++waiting;
      continue;
    }
    g_problems_writing.emplace(waiting->first, ticket);
    waiting = g_problems_waiting.erase(waiting);
  }
}

std::string problems_text(std::string_view proj, const CompilerReply& reply, std::string_view now) {
  std::string text = "# Problems in " + std::string(proj) + "\n\n";
  switch (reply.kind) {
    case CompilerReply::Kind::Accepted:
      text += "None — the Zovra compiler accepts every file (checked " + std::string(now) + ").\n";
      break;
    case CompilerReply::Kind::Problems:
      text += "The Zovra compiler found problems (checked " + std::string(now) + "):\n\n" + reply.text.str() + "\n";
      break;
    case CompilerReply::Kind::NoAnswer:
      text += "Couldn't check right now (" + reply.text.str() + "). Studio tries again shortly.\n";
      break;
  }
  return text;
}

// Each offline answer in a row waits twice as long as the one before for the next attempt, from
// the usual spacing up to the longest wait: an unreachable service isn't sent the whole project
// every few seconds.
void wait_longer() {
  const double last = float_or_zero(state_get(kAutocheckWait));
  const double wait = last > 0 ? std::min(last * 2, kLongestWait) : kCheckEvery;
  state_set(kAutocheckWait, number_to_text(wait, 1));
  // "ac.next" is the last attempt's time and the usual spacing.
  state_set(kAutocheckNext, number_to_text(float_or_zero(state_get(kAutocheckNext)) - kCheckEvery + wait, 1));
}

// Files the answer under the project it was asked for, even when another one is open now.
void file_answer() {
  kAutocheckPhase.set(AutocheckPhase::Idle);
  const StrValue proj = state_get(kAutocheckProject);
  const CompilerReply reply = compiler_reply(kAutocheckJob);
  const bool unwalked = std::exchange(g_unwalked, false);
  g_unreached = reply.kind == CompilerReply::Kind::NoAnswer && reply.status == 0;
  if (unwalked && reply.kind != CompilerReply::Kind::NoAnswer) {
    // The service is back, but this answer may be about texts that a walk would have found
    // changed: asked again at once, after a walk.
    state_set(concat(kCheckedFilesPrefix, proj), "");
    state_set(kAutocheckNext, "");
    return;
  }
  const StrValue status_key = concat(kAutocheckStatusPrefix, proj);
  const StrValue lasterr_key = concat(kLastErrorsPrefix, proj);
  switch (reply.kind) {
    case CompilerReply::Kind::Accepted:
      if (state_get(status_key) == kAutocheckProblems && !state_get(lasterr_key).empty()) note_fixed_project(proj);
      state_set(status_key, kAutocheckOk);
      break;
    case CompilerReply::Kind::Problems:
      state_set(status_key, kAutocheckProblems);
      state_set(lasterr_key, reply.text);
      break;
    case CompilerReply::Kind::NoAnswer:
      state_set(status_key, kAutocheckOffline);
      // Sent again at the next attempt, changed or not.
      state_set(concat(kCheckedFilesPrefix, proj), "");
      wait_longer();
      break;
  }
  if (reply.kind != CompilerReply::Kind::NoAnswer) {
    state_set(kAutocheckWait, "");
    g_kept.reset();  // answered: the next request differs from it
  }
  // A project deleted or renamed while the request ran must not come back as a folder that
  // holds only ".zovr"; and a write that fails is tried again with the next answer.
  if (!is_dir(studio_path(proj))) return;
  const StrValue zovr = studio_path(concat(proj, "/.zovr"));
  if (!try_make_dir(zovr).ok) return;
  const StrValue now = int_to_text(static_cast<int64_t>(core_now()));
  g_problems_waiting[concat(zovr, "/problems.md").str()] = std::make_shared<const std::string>(problems_text(proj, reply, now));
  pump_problems_writes();
}

// Only files whose facts changed are read for the fingerprint; the request is built only when
// one of them did, and not at all when it is the one kept for the same fingerprint.
void look_at_project(Look& look) {
  look.generation = folder_generation(look.folder);
  bool walked = false;
  if (look.generation && look.earlier && look.earlier->folder == look.folder &&
      look.earlier->generation == *look.generation) {
    look.fingerprint = look.earlier->fingerprint;
  } else {
    look.fingerprint = files_fingerprint(look.proj).str();
    walked = true;
  }
  if (look.fingerprint == look.last_fingerprint) return;
  // The watcher doesn't hear of a write through a hard link made outside the tree for a while:
  // a kept request is sent only for what a walk finds (the files' facts, not their texts).
  // While no reply comes at all, the walk would guard bytes whose answer never comes: the kept
  // request then goes on the watcher's word (the generation it was kept at, read before the walks
  // that made it), and a compiler's answer to it is not taken (file_answer asks again, walked).
  const bool kept_here = look.kept && look.kept->proj == look.proj;
  const bool unguarded = kept_here && !walked && look.unreached && look.generation &&
                         look.kept->folder == look.folder && look.kept->generation == look.generation;
  if (kept_here && !walked && !unguarded) look.fingerprint = files_fingerprint(look.proj).str();
  if (kept_here && look.kept->fingerprint == look.fingerprint) {
    // Mapped, not read: while the service is out of reach its bytes are never looked at.
    if (std::shared_ptr<const std::string_view> body = look.kept->body->mapped()) {
      look.request = PreparedBody{{}, look.kept->sha256, std::move(body)};
      look.made = look.kept;
      look.unwalked = unguarded;
      return;
    }
  }
  std::string body = compiler_request_text(project_files_text(look.proj), "");
  std::string digest = sha256_hex(body).str();
  // Kept only when a walk after the build still finds the files the fingerprint tells of: a
  // change meanwhile may have put newer texts in the body than its fingerprint says.
  if (look.keep && files_fingerprint(look.proj).str() == look.fingerprint) {
    if (std::unique_ptr<UnnamedFile> file = UnnamedFile::holding(body)) {
      look.made = std::make_shared<const KeptRequest>(
          KeptRequest{look.proj, look.folder, look.generation, look.fingerprint, digest, std::move(file)});
    }
  }
  look.request = PreparedBody{std::move(body), std::move(digest), nullptr};
}

void start_look_when_due() {
  const StrValue proj = state_get(kCurrentProject);
  if (proj.empty() || !exists(studio_path(concat(proj, "/main.zv")))) return;
  const double now = core_now();
  if (float_or_zero(state_get(kAutocheckNext)) > now) return;
  state_set(kAutocheckNext, number_to_text(now + kCheckEvery, 1));
  auto look = std::make_shared<Look>();
  look->began_at = now;
  look->proj = proj.str();
  look->folder = studio_path(proj).str();
  look->earlier = g_last_look;
  look->last_fingerprint = state_get(concat(kCheckedFilesPrefix, proj)).str();
  look->kept = g_kept;
  const StrValue status = state_get(concat(kAutocheckStatusPrefix, proj));
  look->keep = status.empty() || status == kAutocheckOffline;
  look->unreached = g_unreached;
  g_look = look;
  kAutocheckPhase.set(AutocheckPhase::Looking);
  std::thread([look] {
    // Reading and hashing a large project is never as urgent as the keys being typed into it: the
    // window thread and the GL driver's threads go first (Linux keeps a nice value per thread).
    (void)setpriority(PRIO_PROCESS, 0, kLookNiceness);
    look_at_project(*look);
    look->cpu_seconds = this_thread_cpu_seconds();
    look->done.store(true, std::memory_order_release);
    // A quiet look changes nothing on the screen: the next frame takes it in whenever it comes.
    if (look->request) request_repaint();
  }).detach();
}

// Takes in the look once it has ended and sends its request, if it made one; false while it runs.
bool take_finished_look() {
  if (!g_look->done.load(std::memory_order_acquire)) return false;
  const std::shared_ptr<Look> look = std::move(g_look);
  g_look.reset();
  kAutocheckPhase.set(AutocheckPhase::Idle);
  const double spaced = look->began_at + look->cpu_seconds / kLookShare;
  if (spaced > float_or_zero(state_get(kAutocheckNext))) state_set(kAutocheckNext, number_to_text(spaced, 1));
  if (look->generation) {
    g_last_look = Fingerprinted{look->folder, *look->generation, look->fingerprint};
  } else {
    g_last_look.reset();
  }
  if (!look->request) return true;
  g_kept = look->made;
  g_unwalked = look->unwalked;
  state_set(concat(kCheckedFilesPrefix, look->proj), look->fingerprint);
  kAutocheckPhase.set(AutocheckPhase::Asking);
  state_set(kAutocheckProject, look->proj);
  core_post_prepared_job(kAutocheckJob, "/v1/autocheck", std::move(*look->request));
  return true;
}

}  // namespace

void autocheck_tick() {
  if (!g_problems_writing.empty() || !g_problems_waiting.empty()) pump_problems_writes();
  const AutocheckPhase phase = kAutocheckPhase.get();
  if (phase == AutocheckPhase::Asking) {
    if (job_ready(kAutocheckJob)) file_answer();
    return;
  }
  // A look whose phase was reset (a fresh state) is let go; its thread ends on its own.
  if (phase != AutocheckPhase::Looking) g_look.reset();
  if (g_look && !take_finished_look()) return;
  if (kAutocheckPhase.get() != AutocheckPhase::Asking) start_look_when_due();
}

AutocheckPhase autocheck_phase() { return kAutocheckPhase.get(); }
bool autocheck_look_ended() { return g_look && g_look->done.load(std::memory_order_acquire); }

void wait_for_problems_files() {
  while (!g_problems_writing.empty() || !g_problems_waiting.empty()) {
    for (const auto& [path, ticket] : g_problems_writing) wait_for_write(ticket);
    pump_problems_writes();
    if (g_problems_writing.empty()) break;  // another writer has the path: the next frame tries again
  }
}

}  // namespace zv
