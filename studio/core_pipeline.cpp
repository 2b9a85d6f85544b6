// studio/core_pipeline.cpp — Check and Preview: the open project sent to the Zovra Core to be
// checked, or compiled for Linux and the program run, on one state machine under "phase".
// Uses the runtime's jobs, files and state, the service client and the shell's tabs and paths.

#include <memory>
#include <optional>
#include <string>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/main_output.h"
#include "studio/projects.h"
#include "window/toasts.h"

namespace zv {

namespace {

constexpr std::string_view kNoProject = "Pick a project on the left first";
constexpr size_t kMembersRoom = 64;  // bytes of a compiler request beside its files and target
constexpr StateChoice<PipelinePhase> kPipelinePhase{"phase", "", "checking", "compiling", "running"};

void finish(std::string_view output) {
  kPipelinePhase.set(PipelinePhase::Idle);
  set_output(output);
}

// The project the last Check was sent for. Frame thread only.
std::string& checked_project() {
  static auto* proj = new std::string;
  return *proj;
}

// What a Check found is what the status bar tells of the project, as an automatic check's is.
void note_check_result(const CompilerReply& reply) {
  const std::string& proj = checked_project();
  if (reply.kind == CompilerReply::Kind::Accepted) {
    state_set(concat(kAutocheckStatusPrefix, proj), kAutocheckOk);
  } else if (reply.kind == CompilerReply::Kind::Problems) {
    state_set(concat(kAutocheckStatusPrefix, proj), kAutocheckProblems);
    state_set(concat(kLastErrorsPrefix, proj), reply.text);
  }
}

void checked() {
  kPipelinePhase.set(PipelinePhase::Idle);
  const CompilerReply reply = compiler_reply(kCheckJob);
  state_set(kCoreStatus, int_to_text(reply.status));
  note_check_result(reply);
  if (reply.kind != CompilerReply::Kind::Accepted) {
    set_output(reply.text);
    return;
  }
  set_output(concat(concat("✓ No problems in ", shown_project()), "."));
  toast("No problems found");
}

// Writes the compiled program to a fresh file and starts it, or says in "output" why it can't.
void run_program(const CompilerReply& reply) {
  if (!reply.program) {
    finish(kReplyWithoutResult);
    return;
  }
  const StrValue path = concat(concat(temp_dir(), "/zovr-run-"), random_id());
  // The file is created exclusively and never through a link, so nothing planted there is run.
  FileResult saved = try_save_b64(path, *reply.program);
  if (!saved.ok) {
    remove_file_quiet(path);
    finish(value_from_string("Couldn't save the compiled program: " + saved.error));
    return;
  }
  state_set(kProgramFile, path);
  state_set(kRunningProject, shown_project());
  state_set(kCompiledAt, number_to_text(core_now(), 3));
  set_output(concat(concat("Running ", state_get(kRunningProject)), "…"));
  kPipelinePhase.set(PipelinePhase::Running);
  start_run_job(path);
}

void compiled() {
  const CompilerReply reply = compiler_reply(kCompileJob);
  state_set(kCoreStatus, int_to_text(reply.status));
  if (reply.kind == CompilerReply::Kind::Accepted) {
    run_program(reply);
    return;
  }
  finish(reply.text);
}

void ran() {
  kPipelinePhase.set(PipelinePhase::Idle);
  remove_file_quiet(state_get(kProgramFile));
  const double t1 = float_or_zero(state_get(kCompiledAt));
  const double run_time = core_now() - t1;
  const double compile_time = t1 - float_or_zero(state_get(kCompileStartedAt));
  const int64_t status = job_status(kRunJob);
  std::string tail;
  if (status == 0) {
    tail = "\n\n✓ finished in " + number_to_text(run_time, 3).str() + " s  ·  compiled in " +
           number_to_text(compile_time, 1).str() + " s";
  } else {
    tail = "\n\n✕ stopped with an error (code " + int_to_text(status).str() + ")";
  }
  set_output(concat(job_output(kRunJob), tail));
}

// The project of the file shown, or "" after telling the user to pick one: with no project the
// files object would hold every project of the studio folder.
StrValue project_to_send() {
  StrValue proj = shown_project();
  if (proj.empty()) set_output(kNoProject);
  return proj;
}

// The request of a Check or Preview whose body is still being made. Frame thread only.
struct PendingSend {
  std::string job;
  std::string path;         // service path
  std::string sentence;     // what "output" says while the request runs
  uint64_t phase_stamp = 0;  // state_stamp of "phase" when it began
  std::shared_ptr<ProjectRequest> request;
};

std::optional<PendingSend> g_build;

void start_body_build(std::string_view job, std::string_view path, const StrValue& proj, std::string_view target,
                      const StrValue& sentence) {
  g_build = PendingSend{std::string(job), std::string(path), sentence.str(), kPipelinePhase.stamp(),
                        start_project_request(proj, target)};
  set_output(sentence);
}

// Sends the body once it is made; true while it is still being made.
bool body_still_building() {
  if (!g_build) return false;
  // A phase set meanwhile (a fresh state, another Preview) lets the build go; its thread ends on
  // its own.
  if (kPipelinePhase.stamp() != g_build->phase_stamp) {
    g_build.reset();
    return false;
  }
  if (!g_build->request->done.load(std::memory_order_acquire)) return true;
  PendingSend send = std::move(*g_build);
  g_build.reset();
  if (send.request->failed) {
    finish(kNoMemoryForFiles);
    return true;  // the phase is idle again; no job was started
  }
  core_post_prepared_job(send.job, send.path, std::move(send.request->body));
  if (!send.request->left_out.empty()) set_output(send.sentence + "\n\n" + send.request->left_out);
  return false;
}

}  // namespace

std::string compiler_request_text(std::string_view files, std::string_view target) {
  // Room for the other members too: a body that outgrew it would move into twice the room.
  JsonObject body(files.size() + 2 * target.size() + kMembersRoom);
  body.raw("files", files).text("main", "main.zv");
  if (!target.empty()) body.text("target", target);
  return body.take();
}

StrValue compiler_request(std::string_view files, std::string_view target) {
  return value_from_string(compiler_request_text(files, target));
}

void start_check() {
  save_all_tabs();
  const StrValue proj = project_to_send();
  if (proj.empty()) return;
  wait_for_saves(proj);  // the files object is read from the disk
  checked_project() = proj.str();
  kPipelinePhase.set(PipelinePhase::Checking);
  start_body_build(kCheckJob, "/v1/check", proj, "", concat(concat("Checking ", proj), "…"));
}

void start_compile() {
  save_all_tabs();
  const StrValue proj = project_to_send();
  if (proj.empty()) return;
  wait_for_saves(proj);  // the files object is read from the disk
  if (!exists(studio_path(concat(proj, "/main.zv")))) {
    set_output("This project has no main.zv — that's where a program starts.");
    return;
  }
  kPipelinePhase.set(PipelinePhase::Compiling);
  start_compile_timer();
  start_body_build(kCompileJob, "/v1/compile", proj, "linux", concat(concat("Compiling ", proj), " on the Zovra Core…"));
}

void start_compile_of(std::string_view folder) {
  kPipelinePhase.set(PipelinePhase::Compiling);
  start_compile_timer();
  set_override_path("");
  const StrValue files = folder_files_object(folder);
  core_post_job(kCompileJob, "/v1/compile", compiler_request(files, "linux"));
}

void pipeline_tick() {
  // The job's record is the last request's until the new body is sent.
  if (body_still_building()) return;
  const PipelinePhase phase = kPipelinePhase.get();
  if (phase == PipelinePhase::Checking) {
    if (job_ready(kCheckJob)) checked();
  } else if (phase == PipelinePhase::Compiling) {
    if (job_ready(kCompileJob)) compiled();
  } else if (phase == PipelinePhase::Running) {
    if (job_ready(kRunJob)) ran();
  }
}

bool pipeline_free() {
  const PipelinePhase phase = kPipelinePhase.get();
  if (phase == PipelinePhase::Running) {
    toast(concat(state_get(kRunningProject), " is still running: Check and Preview start again once its program ends"));
  }
  return phase == PipelinePhase::Idle;
}

void end_running_program() {
  if (kPipelinePhase.get() != PipelinePhase::Running) return;
  end_run_job();
  remove_file_quiet(state_get(kProgramFile));
}

PipelinePhase pipeline_phase() { return kPipelinePhase.get(); }

void start_compile_timer() { state_set(kCompileStartedAt, number_to_text(core_now(), 3)); }

}  // namespace zv
