// runtime/jobs.cpp — named background jobs: start, poll by name, file results, wake the window.
// Uses the runtime only; never the toolkit or the Studio.

#include "runtime/jobs.h"

#include <signal.h>

#include <any>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "runtime/http.h"
#include "runtime/json.h"
#include "runtime/os_error.h"
#include "runtime/process.h"

namespace zv {

namespace {

constexpr double kLongestWake = 86400.0;  // seconds; longer waits are cut to a day

struct JobRecord {
  bool finished = false;
  int64_t status = 0;
  std::string output;
  uint64_t generation = 0;          // which start made this record
  std::optional<JsonDoc> json;      // an HTTP job's 200 JSON body, parsed on its thread
  std::any prepared;                // what its ReplyPreparer made of that body
  uint64_t oversize = 0;            // an HTTP job's body past its limit: its size
};

// What a job's thread files.
struct JobResult {
  int64_t status = 0;
  std::string output;
  std::optional<JsonDoc> json;
  uint64_t oversize = 0;
  std::any prepared{};
};

// An HTTP job's result: a 200 body parsed, and prepared when asked, so the frame that handles a
// large reply only reads it.
JobResult http_result(int64_t status, std::string body, uint64_t oversize, const ReplyPreparer& prepare) {
  std::optional<JsonDoc> json = status == 200 ? parse_json_document(body) : std::nullopt;
  std::any prepared = json && prepare ? prepare(*json) : std::any();
  return JobResult{status, std::move(body), std::move(json), oversize, std::move(prepared)};
}

// Process-wide and leaked: job threads may still file while the process exits.
struct JobTable {
  std::mutex lock;
  std::map<std::string, JobRecord, std::less<>> records;
  uint64_t last_generation = 0;
  std::map<std::string, int, std::less<>> threads;  // not yet ended, by job name; superseded ones too
};

JobTable& job_table() {
  static JobTable* table = new JobTable;
  return *table;
}

std::atomic<RepaintHook> g_repaint_hook{nullptr};
std::atomic<bool> g_inside_frame{false};

std::mutex g_wake_lock;
std::optional<std::chrono::steady_clock::time_point> g_wake_deadline;    // guarded by g_wake_lock
std::optional<std::chrono::steady_clock::time_point> g_timers_deadline;  // guarded by g_wake_lock

void call_repaint_hook() {
  if (RepaintHook hook = g_repaint_hook.load(std::memory_order_acquire)) hook();
}

uint64_t insert_pending(std::string_view name) {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  const uint64_t generation = ++table.last_generation;
  auto found = table.records.find(name);
  if (found == table.records.end()) found = table.records.emplace(std::string(name), JobRecord{}).first;
  found->second = JobRecord{false, 0, std::string(), generation, std::nullopt, 0};
  return generation;
}

void file_result(const std::string& name, uint64_t generation, JobResult result) {
  JobTable& table = job_table();
  {
    std::lock_guard guard(table.lock);
    auto found = table.records.find(name);
    // A newer start owns the name now: this result answers a question nobody asks any more.
    if (found == table.records.end() || found->second.generation != generation) return;
    found->second.finished = true;
    found->second.status = result.status;
    found->second.output = std::move(result.output);
    found->second.json = std::move(result.json);
    found->second.prepared = std::move(result.prepared);
    found->second.oversize = result.oversize;
  }
  call_repaint_hook();  // after the unlock, so the woken frame sees the result
}

void count_thread(std::string_view name, int change) {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  auto found = table.threads.find(name);
  if (found == table.threads.end()) found = table.threads.emplace(std::string(name), 0).first;
  if ((found->second += change) == 0) table.threads.erase(found);
}

// Records the pending job and starts its detached thread; `work` returns its JobResult.
template <typename Work>
void start_job(std::string_view name, Work&& work) {
  std::string owned_name(name);
  const uint64_t generation = insert_pending(owned_name);
  count_thread(name, +1);
  try {
    std::thread([owned_name = std::move(owned_name), generation, work = std::forward<Work>(work)]() mutable {
      try {
        file_result(owned_name, generation, work());
      } catch (const ThreadEndedByRuntimeError&) {
        // A runtime error ends this job alone; its record stays pending.
      } catch (const std::exception&) {
        // So does running out of memory: the rest of the program goes on.
      }
      count_thread(owned_name, -1);
    }).detach();
  } catch (const std::system_error& failure) {
    count_thread(name, -1);
    raise_internal_error("failed to spawn thread: " + os_error_text(failure.code().value()));
  }
}

JobResult run_program_job(const ProcessSpec& spec, std::string_view failure_prefix) {
  ProcessResult result = run_process(spec);
  if (!result.started) return {-1, std::string(failure_prefix) + os_error_text(result.start_error), std::nullopt};
  return {result.status, std::move(result.output), std::nullopt};
}

std::vector<std::string> owned_texts(const ListValue& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const StrValue& value : values) out.push_back(value.str());
  return out;
}

}  // namespace

namespace {

// The process group of the run job's program while the job waits for it; 0 when none. The
// leader is reaped only after every holder of its output has gone, so the id stays its group's.
std::atomic<pid_t> g_run_group{0};

}  // namespace

void start_run_job(std::string_view program_path) {
  ProcessSpec spec;
  spec.program = std::string(program_path);
  spec.argv = {spec.program};
  spec.own_group = true;
  auto own = std::make_shared<std::atomic<pid_t>>(0);
  spec.started = [own](int pid) {
    own->store(pid);
    g_run_group.store(pid);
  };
  start_job(kRunJob, [spec = std::move(spec), own] {
    JobResult result = run_program_job(spec, "couldn't start the program: ");
    pid_t mine = own->load();
    g_run_group.compare_exchange_strong(mine, 0);  // a newer run's group stays
    return result;
  });
}

void end_run_job() {
  // The program may run before its job thread has noted its group (posix_spawn has returned, the
  // note not yet made): without a wait for the note, an end asked for then would end nothing.
  const auto started_by = std::chrono::steady_clock::now() + kRunEndGrace;
  pid_t group = g_run_group.load();
  while (group <= 0 && job_status(kRunJob) == -2 && std::chrono::steady_clock::now() < started_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    group = g_run_group.load();
  }
  if (group <= 0) return;
  ::killpg(group, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kRunEndGrace;
  while (g_run_group.load() == group && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever of the group is left, the job thread's wait included, is ended now.
  if (g_run_group.load() == group) ::killpg(group, SIGKILL);
}

void start_shell_job(std::string_view name, std::string_view working_dir, const ListValue& args) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.argv.push_back("/bin/sh");
  for (std::string& arg : owned_texts(args)) spec.argv.push_back(std::move(arg));
  spec.working_dir = std::string(working_dir);
  start_job(name, [spec = std::move(spec)] { return run_program_job(spec, "couldn't start /bin/sh: "); });
}

namespace {

void start_http_job_prepared(std::string_view name, std::string_view url, HttpBody body, const ListValue& headers,
                             FirstHeaderLine first_line, AnswerHook answered, ResendHook resend, HttpJobLimits limits,
                             ReplyPreparer prepare) {
  start_job(name, [url = std::string(url), body = std::move(body), headers = owned_texts(headers),
                   first_line = std::move(first_line), answered = std::move(answered), resend = std::move(resend),
                   limits, prepare = std::move(prepare)]() mutable {
    if (first_line) {
      std::string line = first_line();
      if (!line.empty()) headers.insert(headers.begin(), std::move(line));
    }
    HttpReply reply = http_request(url, body.view(), headers, limits.total, limits.body, limits.stall);
    if (answered) answered(reply.status);
    if (std::optional<std::vector<std::string>> again = resend ? resend(reply.status) : std::nullopt) {
      reply = http_request(url, body.view(), *again, limits.total, limits.body);
      if (answered) answered(reply.status);
    }
    return http_result(reply.status, std::move(reply.body), reply.oversize, prepare);
  });
}

}  // namespace

void start_http_job(std::string_view name, std::string_view url, std::string_view body, const ListValue& headers,
                    HttpJobLimits limits) {
  start_http_job_prepared(name, url, std::string(body), headers, nullptr, nullptr, nullptr, limits, nullptr);
}

void start_http_job_with(std::string_view name, std::string_view url, HttpBody body, const ListValue& headers,
                         FirstHeaderLine first_line, AnswerHook answered, ResendHook resend, HttpJobLimits limits,
                         ReplyPreparer prepare) {
  start_http_job_prepared(name, url, std::move(body), headers, std::move(first_line), std::move(answered),
                          std::move(resend), limits, std::move(prepare));
}

void start_prepared_http_job(std::string_view name, std::string_view url, std::string_view body,
                             const ListValue& headers, ReplyPreparer prepare) {
  start_http_job_prepared(name, url, std::string(body), headers, nullptr, nullptr, nullptr, {}, std::move(prepare));
}

int64_t job_status(std::string_view name) {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  const auto found = table.records.find(name);
  if (found == table.records.end()) return -1;
  return found->second.finished ? found->second.status : -2;
}

bool job_ready(std::string_view name) {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  const auto found = table.records.find(name);
  return found != table.records.end() && found->second.finished;
}

StrValue job_output(std::string_view name) {
  std::string copy;
  {
    JobTable& table = job_table();
    std::lock_guard guard(table.lock);
    const auto found = table.records.find(name);
    if (found == table.records.end() || !found->second.finished) return StrValue();
    copy = found->second.output;
  }
  return value_from_string(std::move(copy));
}

void file_finished_job(std::string_view name, int64_t status, std::string_view output, uint64_t oversize,
                       const ReplyPreparer& prepare) {
  const std::string owned_name(name);
  file_result(owned_name, insert_pending(owned_name), http_result(status, std::string(output), oversize, prepare));
}

uint64_t job_oversize(std::string_view name) {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  const auto found = table.records.find(name);
  return found != table.records.end() && found->second.finished ? found->second.oversize : 0;
}

std::optional<JsonDoc> take_job_json(std::string_view name) {
  std::optional<JsonDoc> taken;
  {
    JobTable& table = job_table();
    std::lock_guard guard(table.lock);
    const auto found = table.records.find(name);
    if (found == table.records.end() || !found->second.finished) return std::nullopt;
    taken = std::exchange(found->second.json, std::nullopt);
  }
  return taken;  // the document is let go outside the lock
}

std::any take_job_prepared(std::string_view name) {
  std::any taken;
  {
    JobTable& table = job_table();
    std::lock_guard guard(table.lock);
    const auto found = table.records.find(name);
    if (found == table.records.end() || !found->second.finished) return taken;
    taken = std::exchange(found->second.prepared, std::any());
  }
  return taken;  // let go outside the lock
}

bool any_job_pending() {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  for (const auto& [name, record] : table.records) {
    if (!record.finished) return true;
  }
  return false;
}

int job_threads_running(std::string_view name) {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  auto found = table.threads.find(name);
  return found == table.threads.end() ? 0 : found->second;
}

void forget_jobs() {
  JobTable& table = job_table();
  std::lock_guard guard(table.lock);
  table.records.clear();  // a thread still running finds no record of its start and files nothing
}

void set_repaint_hook(RepaintHook hook) {
  RepaintHook unset = nullptr;
  g_repaint_hook.compare_exchange_strong(unset, hook, std::memory_order_acq_rel);
}

void request_repaint() { call_repaint_hook(); }

void set_inside_frame(bool inside) { g_inside_frame.store(inside, std::memory_order_relaxed); }

std::optional<std::chrono::steady_clock::time_point> take_wake_deadline() {
  std::lock_guard guard(g_wake_lock);
  return std::exchange(g_wake_deadline, std::nullopt);
}

std::optional<std::chrono::steady_clock::time_point> take_timers_deadline() {
  std::lock_guard guard(g_wake_lock);
  return std::exchange(g_timers_deadline, std::nullopt);
}

namespace {

std::chrono::steady_clock::time_point wake_deadline(double seconds) {
  if (!(seconds > 0.0)) seconds = 0.0;  // negative and NaN
  if (seconds > kLongestWake) seconds = kLongestWake;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void keep_earliest(std::optional<std::chrono::steady_clock::time_point>& kept,
                   std::chrono::steady_clock::time_point deadline) {
  std::lock_guard guard(g_wake_lock);
  if (!kept || deadline < *kept) kept = deadline;
}

}  // namespace

void timers_after(double seconds) {
  if (!g_inside_frame.load(std::memory_order_relaxed)) return wake_after(seconds);
  keep_earliest(g_timers_deadline, wake_deadline(seconds));
}

void wake_after(double seconds) {
  const auto deadline = wake_deadline(seconds);
  if (g_inside_frame.load(std::memory_order_relaxed)) return keep_earliest(g_wake_deadline, deadline);
  if (g_repaint_hook.load(std::memory_order_acquire) == nullptr) return;
  try {
    std::thread([deadline] {
      std::this_thread::sleep_until(deadline);  // resumes after signals for the time left
      call_repaint_hook();
    }).detach();
  } catch (const std::system_error& failure) {
    raise_internal_error("failed to spawn thread: " + os_error_text(failure.code().value()));
  }
}

}  // namespace zv
