// studio/core.h — the Zovra Core service client: the device record and the sentences shown for
// failed service replies.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// The build pipeline's phase (state "phase", its texts in studio/core_pipeline.cpp). Check and
// Preview start only while it is Idle.
enum class PipelinePhase : uint8_t { Idle, Checking, Compiling, Running, Count };
PipelinePhase pipeline_phase();
// State keys of the pipeline and of the service's answers.
inline constexpr std::string_view kCompileStartedAt = "t0";         // core_now when the compile was asked for
inline constexpr std::string_view kCompiledAt = "t1";               // core_now when the program arrived
inline constexpr std::string_view kProgramFile = "exe";             // the compiled program's path while it runs
inline constexpr std::string_view kRunningProject = "run.proj";     // the project whose program runs
inline constexpr std::string_view kCoreStatus = "core.status";      // the last reply's status; "0" none came
inline constexpr std::string_view kZovrVersion = "zovr.version";    // the language's version the service names
inline constexpr std::string_view kDeviceEntryKey = "zv.device";    // another key-store entry for the device
inline constexpr std::string_view kDemoEmailKey = "zv.demo.email";  // the e-mail shown instead of the record's

// State keys of the automatic check.
inline constexpr std::string_view kAutocheckNext = "ac.next";     // core_now of the next look
inline constexpr std::string_view kAutocheckProject = "ac.proj";  // the project the check is about
inline constexpr std::string_view kAutocheckWait = "ac.wait";     // seconds added after no answer
// The automatic check's phase (state "ac.phase", its texts in studio/core_autocheck.cpp): the
// files are being read off the frame, then the check is out.
enum class AutocheckPhase : uint8_t { Idle, Looking, Asking, Count };
AutocheckPhase autocheck_phase();
// Key families, followed by a project's name.
inline constexpr std::string_view kAutocheckStatusPrefix = "ac.status:";  // one of the three below
inline constexpr std::string_view kLastErrorsPrefix = "ac.lasterr:";      // the problems of the last failed check
inline constexpr std::string_view kCheckedFilesPrefix = "ac.fp:";         // files_fingerprint last checked
// What the last automatic check of a project found.
inline constexpr std::string_view kAutocheckOk = "ok";
inline constexpr std::string_view kAutocheckProblems = "problems";
inline constexpr std::string_view kAutocheckOffline = "offline";

// Starts the compile timer the Output panel's timings are measured from.
void start_compile_timer();
// What the status bar tells of the service: the status of its last reply (0: no reply came) and
// the language's version it named. Called by the main screen for the version reply
// (poll_version) and by its demo.
void set_core_status(int64_t status);
void set_zovr_version(std::string_view version);
// Demo mode's device: the key-store entry read instead of "device" and the e-mail shown instead
// of the record's. Called by the main screen's demo (fill_demo).
void use_demo_device(std::string_view entry, std::string_view email);
// The problems the automatic check last found in the project; emptying them once they are used.
StrValue last_check_errors(std::string_view proj);
void forget_last_check_errors(std::string_view proj);

// Key-store entry of the device record: state "zv.device" when set, else "device".
StrValue device_entry();
// One member ("id", "secret", "email") of the device record, read from the key store on every
// call; "email" is state "zv.demo.email" instead when that is set. Empty when the record is
// missing, not JSON or lacks the member.
StrValue device_field(std::string_view name);
// The record's "id" and "secret" from one read of the key store, each as device_field reads it.
struct DeviceKeys {
  StrValue id, secret;
};
DeviceKeys device_keys();
// The user's sentence for a failed reply of the service (status 0: no reply came).
StrValue core_error_text(std::string_view body, int64_t status);

// Per-frame steps and starts of the build pipeline and the automatic check.
void autocheck_tick();
// Blocks until every problems file an answer gave is written (tests: the frame never waits).
void wait_for_problems_files();
// Tests: the look at the project has ended and waits for a frame to take it in.
bool autocheck_look_ended();
void pipeline_tick();
void start_check();
void start_compile();
// Preview of a root-relative folder's files (a kept version's), without the AI's override:
// compiled under "compile" and run as Preview's program is. Called by the Versions page
// (preview_version) while the pipeline is idle.
void start_compile_of(std::string_view folder);
// True when no Check or Preview is under way, so one may start; while a program runs, a toast
// says which project's it is (nothing stops it early).
bool pipeline_free();
// At exit: the program still running is ended with its process group and its file removed.
void end_running_program();

}  // namespace zv
