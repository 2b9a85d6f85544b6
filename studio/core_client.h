// studio/core_client.h — the Zovra Core client: the service's address, signed header lines with
// session renewal, the three forms of call, the kit every reader of a service reply uses, and
// the project files object sent with checks and compiles. The device record and the error texts
// are in studio/core.h.
//
// Call flow of a signed call (frame thread):
//   core_post (blocking) → signed_headers(path, body)
//     → token missing or within 30 s of expiry → core_post_unsigned("/v1/session", ...)
//     → four lines: bearer token, X-TS, X-Nonce, X-Sig
//   core_post: a 403 empties "core.token" and sends once more with fresh headers.
//   core_post_job doesn't block: it signs on the frame; when a renewal is due, the job's thread
//   sends it (or waits for the one already in the air) and only then adds the bearer line.
//   A failed renewal is not tried again before its back-off has passed (30 s, doubling up to
//   10 minutes), unless the service answers a signed call meanwhile (the link is back); until
//   then signed calls go out without a token.
//
// A periodic request (frame thread, once a frame):
//   periodic_reply(request) → phase empty and due → core_post_job, phase "asking"
//                           → job finished → phase empty, next due time set → ServiceReply
//   reply.json: the parsed 200 body → member / member_number / member_list
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/http.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "studio/core.h"

namespace zv {

// [SECTION] The service's address

// The environment variable that points the Studio at another Zovra Core (the local one, tests).
inline constexpr const char* kCoreUrlVariable = "ZOVR_CORE_URL";

// The origin every call goes to: ZOVR_CORE_URL when it is an acceptable override, else the
// address the build was configured with (ZOVRA_CORE_BASE_URL). Read on every call.
StrValue core_base_url();
// The override as it will be used (trailing "/" removed), or "" when it is not acceptable:
// "https://" + host[:port], or "http://" + a loopback host[:port]; no user, path, query or blanks.
StrValue accepted_core_url(std::string_view override_url);
// The same rule for any service whose origin is a build setting: the environment variable's
// value when accepted_core_url takes it, else `built_in` (a literal that outlives the call). A
// rejected value is named once per variable on standard error, never printed.
StrValue overridable_base_url(const char* variable, std::string_view built_in);

// [SECTION] Signing

// Four lines: "Authorization: Bearer <token>", "X-TS: <ts>", "X-Nonce: <nonce>", "X-Sig: <sig>".
using SignedHeaderList = ListValue;

// May first ask "/v1/session" for a new token (blocking), then signs path and body.
SignedHeaderList signed_headers(std::string_view path, std::string_view body);
// HMAC-SHA256 under the secret's bytes of path|ts|nonce|hex SHA-256 of body.
StrValue request_signature(std::string_view secret_hex, std::string_view path, std::string_view ts,
                           std::string_view nonce, std::string_view body);
// HMAC-SHA256 under the secret's bytes of "session|" + device id + "|" + ts + "|" + nonce.
StrValue session_signature(std::string_view secret_hex, std::string_view device_id, std::string_view ts,
                           std::string_view nonce);

// The wall clock the signing reads (Unix seconds with fraction); tests put a fake one in.
using WallClock = double (*)();
// nullptr puts the real clock (unix_time) back.
void set_core_clock(WallClock clock);
// The clock's time now; 0 before 1970 or when it fails. The pipeline's timers read it too.
double core_now();
// Tests: called on the frame between storing the last renewal's landing and looking for one in
// the air, so a test can land a renewal there. Empty: none.
using RenewalLookHook = std::function<void()>;
void set_renewal_look_hook(RenewalLookHook hook);

// [SECTION] Calls

// Blocking POST without signed lines; the status is left in last_http_status.
StrValue core_post_unsigned(std::string_view path, std::string_view body);
// Blocking signed POST; after a 403 the session is renewed and the body sent once more.
StrValue core_post(std::string_view path, std::string_view body);
// Doesn't block: signs now and starts the request as the named job; a session renewal it needs
// is sent (or waited for) on the job's thread, never on the frame. A preparer runs on the job's
// thread (take_job_prepared_as). When the service refuses the call's token (403), the job renews
// the session (or takes the renewal under way) and sends once more, unless renewals are held back.
void core_post_job(std::string_view job, std::string_view path, std::string_view body, HttpJobLimits limits = {},
                   ReplyPreparer prepare = nullptr);
// A request body made off the frame, with its SHA-256 (lower-case hex) taken there too. Plain
// strings, so it may be handed from a thread to the frame.
struct PreparedBody {
  std::string text;
  std::string sha256;
  std::shared_ptr<const std::string_view> mapped;  // the bytes instead of text, mapped from a file
};
// core_post_job for such a body: the frame neither hashes nor copies it.
void core_post_prepared_job(std::string_view job, std::string_view path, PreparedBody body, HttpJobLimits limits = {},
                            ReplyPreparer prepare = nullptr);

// [SECTION] Compiler replies

// The sentence for a 200 reply of the compiler that answers nothing it was asked.
inline constexpr std::string_view kReplyWithoutResult = "Zovra Core sent a reply without a result.";

// What a finished check, compile or automatic-check job answered.
struct CompilerReply {
  enum class Kind { Accepted, Problems, NoAnswer };
  Kind kind = Kind::NoAnswer;
  StrValue text;                    // Problems: the compiler's messages; NoAnswer: the sentence to show
  std::optional<StrValue> program;  // Accepted: the "program" member when the reply has one
  int64_t status = 0;
};
// Accepted: a 200 JSON reply whose "ok" is true. Problems: "ok" not true, with "messages".
// NoAnswer: anything else, with core_error_text or kReplyWithoutResult as its text.
CompilerReply compiler_reply(std::string_view job);
// The body of a check, compile or automatic check: {"files":…,"main":"main.zv"}, then "target"
// when it is not empty.
StrValue compiler_request(std::string_view files, std::string_view target);
// The same as a plain string, for a body made off the frame (a value would be one more copy).
std::string compiler_request_text(std::string_view files, std::string_view target);

// [SECTION] Session back-off

// State keys of the session: the bearer token ("" none) and its expiry (Unix time).
inline constexpr std::string_view kSessionToken = "core.token";
inline constexpr std::string_view kSessionExpiry = "core.token_exp";

// State keys of the back-off after a failed renewal: the Unix time (3 decimals) before which no
// renewal is tried, and the seconds the next failure waits. Empty when renewals are not held back.
inline constexpr std::string_view kSessionRetryAt = "core.renew_at";
inline constexpr std::string_view kSessionBackoff = "core.renew_wait";
// The status of the last failed renewal ("0": no answer came); empty after a good one.
inline constexpr std::string_view kSessionRefusal = "core.renew_status";
// How many answers to signed calls had come when a back-off after no answer began: one more
// ends it (a refusal's back-off ends only with its time).
inline constexpr std::string_view kSessionAnswerMark = "core.renew_mark";
// The blocking session request's limit for the whole exchange, in seconds.
inline constexpr double kSessionRequestLimit = 4.0;

// True while renewals are held back after a renewal that got no answer: the service counts as
// unreachable.
bool session_unreachable();
// True when the last renewal got an answer that refused it (403, or any status but 200).
bool session_refused();
// Forgets the token and any back-off (a new sign-in, a sign-out): the next signed call renews.
void forget_session();

// [SECTION] Service replies

// A finished job's reply: `json` is its parsed body when the status is 200 and the body is JSON;
// otherwise `body` holds the reply's text (for core_error_text).
struct ServiceReply {
  int64_t status = 0;  // 0 when no reply came
  StrValue body;       // "" when `json` is set
  std::optional<JsonDoc> json;
  std::any prepared;  // what a periodic request's preparer made of the JSON body, in its stead
  // The prepared value as the type its preparer makes; null when there is none (or another type).
  template <class T>
  const T* prepared_as() const {
    return std::any_cast<T>(&prepared);
  }
};

// The reply of the finished job, its body parsed once on the job's thread. Handed over once: a
// second call for the same finished job has no `json`.
ServiceReply job_reply(std::string_view job);
// The parsed body of the finished job when it is a 200 with a JSON body.
std::optional<JsonDoc> good_reply(std::string_view job);

// The member's text when the reply has it.
std::optional<StrValue> member(const JsonDoc& reply, std::string_view path);
// A whole number (JSON integer within the signed 64-bit range); nothing for every other shape,
// quoted digits, fractions and numbers past the range included.
std::optional<int64_t> member_number(const JsonDoc& reply, std::string_view path);
// The items when the member is a JSON array; none for every other value (a text that starts
// with "[" included).
std::vector<JsonDoc> member_list(const JsonDoc& reply, std::string_view path);

// A request repeated while the Studio runs, driven by a phase key and a due time.
struct PeriodicRequest {
  std::string_view job;        // job name, also what the reply is polled by
  std::string_view path;       // service path; the body is "{}"
  std::string_view phase_key;  // PeriodicPhase::Asking while the request runs, else Idle
  std::string_view next_key;   // due time (Unix seconds, one decimal)
  double every;                // seconds from a reply to the next request
  bool empty_means_never;      // an empty due time: never (true) or at once (false)
  // Makes of a JSON reply what the frame needs, on the job's thread, so a large reply costs the
  // frame only the taking (any thread; pure). Optional.
  std::any (*prepare)(const JsonDoc& reply) = nullptr;
};
// The phase under a request's phase key (its texts in periodic_reply).
enum class PeriodicPhase : uint8_t { Idle, Asking, Count };

// Starts the request when its phase is Idle and it is due; in the frame its job has finished,
// empties the phase, sets the next due time (whatever the outcome) and hands over the reply.
// With a preparer, a JSON reply comes as `prepared` alone (a reply filed without its preparer
// is prepared here) and `json` is empty.
std::optional<ServiceReply> periodic_reply(const PeriodicRequest& request);

// [SECTION] Short caches in the state store

// The value under key while its stamp (key + ":t", Unix seconds with one decimal) is at most
// `seconds` old; else compute() is stored there with a fresh stamp. An empty stamp is stale, so
// emptying it forces a fresh look; a clock that stands still or runs backwards keeps the value.
StrValue cached_for(std::string_view key, double seconds, const std::function<StrValue()>& compute);

// [SECTION] Project files object

// "{" + files_entries(state "proj", "", override) + "}".
StrValue files_object(std::string_view override_text);
// The same for the project folder proj with no override; any thread.
StrValue project_files_object(std::string_view proj);
// The same as a plain string, for a body made off the frame (a value would be one more copy).
std::string project_files_text(std::string_view proj);
// A fingerprint of project_files_object(proj): 64 hex digits that change whenever what it would
// send does, computed from the shared file hashes, so only files whose facts changed are read.
// Any thread.
StrValue files_fingerprint(std::string_view proj);
// What the last files_object or files_entries of this thread left out, and why:
// "Not sent to Zovra Core:" and a line for each file, or "" when nothing was.
StrValue files_left_out();
// The members for the ".zv" files under studio_path(folder), depth first in byte order, each
// name prefixed; the file whose name equals state "override.path" carries override_text instead
// when that is not empty. Links are followed while they lead to what lies inside the folder,
// and a folder is never entered inside itself.
StrValue files_entries(std::string_view folder, std::string_view prefix, std::string_view override_text);
// The same with the override's path given rather than read from the state, for a walk off the
// frame that a later "override.path" must not change.
StrValue files_entries(std::string_view folder, std::string_view prefix, std::string_view override_text,
                       std::string_view override_path);
// "{" + files_entries(folder, "", "") + "}": the files object of any folder, its texts as on disk.
StrValue folder_files_object(std::string_view folder);
// A check's or compile's body for a project, made on a thread of its own: walking a large
// project must not hold up a frame. Plain strings only, read once `done` is set.
struct ProjectRequest {
  std::string proj;
  std::string target;        // "" for a check
  PreparedBody body;         // compiler_request_text of the project's files object
  std::string files_sha256;  // of the files object alone
  std::string left_out;      // files_left_out of the walk
  bool failed = false;       // memory ran out: nothing was made
  std::atomic<bool> done{false};
};
// Starts making the body of project proj; the frame polls `done`. files, when given, makes the
// files object in place of the project's as on disk; it runs on the request's thread.
std::shared_ptr<ProjectRequest> start_project_request(std::string_view proj, std::string_view target,
                                                      std::function<StrValue()> files = {});
// A project request started in one phase of a state machine: made on its thread, taken on the
// frame once done, dropped once the phase's stamp has moved on (a new chat, a fresh state,
// another publish); its thread then ends on its own.
class PhaseRequest {
 public:
  void start(uint64_t phase_stamp, std::shared_ptr<ProjectRequest> request) {
    request_ = std::move(request);
    stamp_ = phase_stamp;
  }
  // True while it is being made for the phase as it stands.
  bool building(uint64_t phase_stamp) {
    if (request_ && phase_stamp != stamp_) request_.reset();
    return request_ && !request_->done.load(std::memory_order_acquire);
  }
  // The made request, once; nothing while it is being made or once it was dropped.
  std::shared_ptr<ProjectRequest> take(uint64_t phase_stamp) {
    if (building(phase_stamp)) return nullptr;
    return std::exchange(request_, nullptr);
  }

 private:
  std::shared_ptr<ProjectRequest> request_;
  uint64_t stamp_ = 0;
};
// The sentence for a request whose body couldn't be made.
inline constexpr std::string_view kNoMemoryForFiles =
    "There wasn't enough memory to gather the project's files — nothing was sent.";
// State key of the root-relative file whose text the next files objects replace with their
// override text; "" none. Set through set_override_path.
inline constexpr std::string_view kOverridePath = "override.path";
void set_override_path(std::string_view rel);

}  // namespace zv
