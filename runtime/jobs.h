// runtime/jobs.h — named background jobs: start, poll by name, file results, wake the window.
// Uses the runtime only; never the toolkit or the Studio.
//
// Call flow:
//   window thread: start_*_job(name, ...)  → record "pending" (job_status -2), thread started
//   job thread:    runs the program / request, files {status, output}, calls the repaint hook
//   window thread: job_ready / job_status / job_output / take_job_json(name) on later frames
//
// A job started under a name in use replaces the record with a new pending one; the thread of
// the replaced start still runs to its end, but its result is dropped, so a late reply is never
// read as the answer to the newer start.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/http.h"
#include "runtime/json.h"
#include "runtime/text.h"

namespace zv {

// -- starting (window thread; each returns at once) ---------------------------------------------

// The name start_run_job files its result under.
inline constexpr std::string_view kRunJob = "run";
// Job "run": the program at that path, no arguments, the Studio's working directory, leading a
// process group of its own.
void start_run_job(std::string_view program_path);
// Ends the program of the run job, if one runs, with every process of its group: SIGTERM, then
// SIGKILL to whatever is left after kRunEndGrace. A program still being started is waited for
// first, as long at most; so it blocks for twice that at most. For the exit.
inline constexpr std::chrono::milliseconds kRunEndGrace{2000};
void end_run_job();
// "/bin/sh" with exactly these arguments ("-c", a fixed script, "sh", positional values...).
void start_shell_job(std::string_view name, std::string_view working_dir, const ListValue& args);
// The limits of a job's request: the whole exchange, the longest body kept, and how long no
// byte may move (0: no such limit; see http_request).
struct HttpJobLimits {
  std::chrono::milliseconds total = kHttpJobLimit;
  size_t body = kHttpBodyLimit;
  std::chrono::seconds stall{0};
};
// A POST through http_request; files {status, body}.
void start_http_job(std::string_view name, std::string_view url, std::string_view body, const ListValue& headers,
                    HttpJobLimits limits = {});
// The same, with a first header line made on the job's thread just before the request goes out
// (it may wait there, e.g. for a credential still being fetched; "" adds no line), and each
// reply's status handed to `answered` on that thread before the result is filed. `resend` is
// asked once, after the first reply, on that thread: header lines it returns send the body once
// more, in place of the first send's, and that reply is the result. Any of them may be empty.
using FirstHeaderLine = std::function<std::string()>;
using AnswerHook = std::function<void(int64_t status)>;
using ResendHook = std::function<std::optional<std::vector<std::string>>(int64_t status)>;
// What the job's thread makes of a 200 JSON body besides parsing it (any thread; pure), so that
// the frame that handles a large reply only takes the result (take_job_prepared).
using ReplyPreparer = std::function<std::any(const JsonDoc& reply)>;
// A request's body: its bytes taken over, so a large one made off the frame is never copied on
// it, or bytes mapped from a file (UnnamedFile::mapped), read only as the request sends them.
struct HttpBody {
  HttpBody(std::string bytes = {}) : text(std::move(bytes)) {}  // a body is its bytes
  explicit HttpBody(std::shared_ptr<const std::string_view> bytes) : mapped(std::move(bytes)) {}
  std::string_view view() const { return mapped ? *mapped : std::string_view(text); }
  std::string text;
  std::shared_ptr<const std::string_view> mapped;
};
void start_http_job_with(std::string_view name, std::string_view url, HttpBody body, const ListValue& headers,
                         FirstHeaderLine first_line, AnswerHook answered, ResendHook resend = nullptr,
                         HttpJobLimits limits = {}, ReplyPreparer prepare = nullptr);
// start_http_job, with the reply prepared on the job's thread.
void start_prepared_http_job(std::string_view name, std::string_view url, std::string_view body,
                             const ListValue& headers, ReplyPreparer prepare);

// -- polling (window thread) --------------------------------------------------------------------

// -1: never started; -2: pending; else the filed status.
int64_t job_status(std::string_view name);
bool job_ready(std::string_view name);
// A copy of the filed output; the empty text while pending or unknown. The record stays.
StrValue job_output(std::string_view name);
// The body of a finished HTTP job whose status was 200, parsed on the job's thread; nothing when
// it was not JSON. Handed over once: the record lets go of the document.
std::optional<JsonDoc> take_job_json(std::string_view name);
// What the job's ReplyPreparer made of its reply; empty when none ran. Handed over once.
std::any take_job_prepared(std::string_view name);
// The same as the type its preparer makes: nothing when none ran (or it made another type).
template <class T>
std::optional<T> take_job_prepared_as(std::string_view name) {
  std::any taken = take_job_prepared(name);
  T* typed = std::any_cast<T>(&taken);
  if (typed == nullptr) return std::nullopt;
  return std::move(*typed);
}
bool any_job_pending();
// A finished HTTP job whose reply body passed its limit (read as ""): the body's size in bytes;
// 0 otherwise.
uint64_t job_oversize(std::string_view name);
// Files a finished record at once, without a thread (the reply prepared here when asked): tests
// and fuzzers hand a poller a reply.
void file_finished_job(std::string_view name, int64_t status, std::string_view output, uint64_t oversize = 0,
                       const ReplyPreparer& prepare = {});
// Drops every record, as a fresh run has none; a job still running files nothing. For tests and
// resets only.
void forget_jobs();
// Tests: the threads of jobs started as `name` that have not ended, superseded and forgotten
// ones too (a late result a newer start or a reset dropped has landed once none is left).
int job_threads_running(std::string_view name);

// -- the window host's side ---------------------------------------------------------------------
//
// The host installs the repaint hook once (on its first frame). Job threads call it after filing
// a result, and wake_after calls it from a sleeping thread when asked outside a frame; it must be
// safe to call from any thread (e.g. push an SDL user event).
using RepaintHook = void (*)();
// Set once; later calls are ignored.
void set_repaint_hook(RepaintHook hook);
// Any thread: asks the window for a frame through the hook, when it is set.
void request_repaint();
// The host marks the span of the frame function (window thread): true before, false after.
void set_inside_frame(bool inside);
// The earliest wake-up asked for by wake_after inside frames since the last call, then cleared;
// the host turns it into a delayed repaint request. Nothing when no frame asked.
std::optional<std::chrono::steady_clock::time_point> take_wake_deadline();

// Asks for a new frame within `seconds` (negative or NaN: now). Inside the frame function the
// request is kept for take_wake_deadline; outside, when the hook is set, a detached thread sleeps
// on the monotonic clock and calls the hook once.
void wake_after(double seconds);
// Asks for the window's timers (the host's tick) to run within `seconds`, and for no frame: one
// follows only when they change what the window shows. Inside the frame function or the tick the
// request is kept for take_timers_deadline; elsewhere it is wake_after's.
void timers_after(double seconds);
// The earliest of those since the last call, then cleared; the host brings its tick forward to it.
std::optional<std::chrono::steady_clock::time_point> take_timers_deadline();

// -- work off the frame -------------------------------------------------------------------------

// Runs work(*item) on a thread of its own, then sets item->done and asks the window for a frame;
// with no thread to be had, runs here(*item) in the caller's instead and sets item->done. The
// thread holds the item, so the caller may let go of it.
template <class Item, class Work, class Here>
void run_off_frame(const std::shared_ptr<Item>& item, Work work, Here here) {
  try {
    std::thread([item, work = std::move(work)] {
      work(*item);
      item->done.store(true, std::memory_order_release);
      request_repaint();
    }).detach();
  } catch (const std::system_error&) {
    here(*item);
    item->done.store(true, std::memory_order_release);
  }
}

// Empties value and destroys what it held on a thread of its own, so a large tree's many
// allocations don't cost the frame; without a thread to be had, in the caller's.
template <class T>
void release_off_frame(T& value) {
  try {
    std::thread([held = std::exchange(value, T{})]() mutable { held = T{}; }).detach();
  } catch (const std::system_error&) {
    value = T{};
  }
}

}  // namespace zv
