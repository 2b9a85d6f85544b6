// studio/core_autocheck.cpp — the automatic check: while the user edits, the open project is
// checked in the background at most every 8 seconds and only when its files changed; the outcome
// is kept per project and written to <project>/.zovr/problems.md for the Terminal AI agent.
// Uses the runtime's jobs, files and state, the service client and the shell's paths.

#include <algorithm>
#include <string>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/learn.h"
#include "studio/projects.h"

namespace zv {

namespace {

constexpr double kCheckEvery = 8.0;     // seconds between attempts
constexpr double kLongestWait = 128.0;  // seconds: the most that offline answers in a row wait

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
  state_set(kAutocheckPhase, "");
  const StrValue proj = state_get(kAutocheckProject);
  const CompilerReply reply = compiler_reply(kAutocheckJob);
  const StrValue status_key = concat(kAutocheckStatusPrefix, proj);
  const StrValue lasterr_key = concat(kLastErrorsPrefix, proj);
  switch (reply.kind) {
    case CompilerReply::Kind::Accepted:
      if (state_get(status_key) == "problems" && !state_get(lasterr_key).empty()) note_fixed_project(proj);
      state_set(status_key, "ok");
      break;
    case CompilerReply::Kind::Problems:
      state_set(status_key, "problems");
      state_set(lasterr_key, reply.text);
      break;
    case CompilerReply::Kind::NoAnswer:
      state_set(status_key, "offline");
      // Sent again at the next attempt, changed or not.
      state_set(concat(kCheckedFilesPrefix, proj), "");
      wait_longer();
      break;
  }
  if (reply.kind != CompilerReply::Kind::NoAnswer) state_set(kAutocheckWait, "");
  // A project deleted or renamed while the request ran must not come back as a folder that
  // holds only ".zovr"; and a write that fails is tried again with the next answer.
  if (!is_dir(studio_path(proj))) return;
  const StrValue zovr = studio_path(concat(proj, "/.zovr"));
  if (!try_make_dir(zovr).ok) return;
  const StrValue now = int_to_text(static_cast<int64_t>(core_now()));
  try_write_file(concat(zovr, "/problems.md"), problems_text(proj, reply, now));
}

void ask_when_due() {
  const StrValue proj = state_get(kCurrentProject);
  if (proj.empty() || !exists(studio_path(concat(proj, "/main.zv")))) return;
  const double now = core_now();
  if (float_or_zero(state_get(kAutocheckNext)) > now) return;
  state_set(kAutocheckNext, number_to_text(now + kCheckEvery, 1));
  // Only files whose facts changed are read here; the body is built only when one of them did.
  const StrValue fingerprint = files_fingerprint();
  const StrValue fp_key = concat(kCheckedFilesPrefix, proj);
  if (state_get(fp_key) == fingerprint) return;
  state_set(fp_key, fingerprint);
  state_set(kAutocheckPhase, "asking");
  state_set(kAutocheckProject, proj);
  core_post_job(kAutocheckJob, "/v1/autocheck", compiler_request(files_object(""), ""));
}

}  // namespace

void autocheck_tick() {
  if (state_get(kAutocheckPhase) == "asking") {
    if (job_ready(kAutocheckJob)) file_answer();
    return;
  }
  ask_when_due();
}

}  // namespace zv
