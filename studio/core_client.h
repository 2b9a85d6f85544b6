// studio/core_client.h — the Zovra Core client: the service's address, signed header lines with
// session renewal, the three forms of call, and the project files object sent with checks and
// compiles. The device record and the error texts are in studio/core.h.
//
// Call flow of a signed call (frame thread):
//   core_post / core_post_job → signed_headers(path, body)
//     → token missing or within 30 s of expiry → core_post_unsigned("/v1/session", ...)
//     → four lines: bearer token, X-TS, X-Nonce, X-Sig
//   core_post: a 403 empties "core.token" and sends once more with fresh headers.
#pragma once

#include <string_view>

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

// [SECTION] Calls

// Blocking POST without signed lines; the status is left in last_http_status.
StrValue core_post_unsigned(std::string_view path, std::string_view body);
// Blocking signed POST; after a 403 the session is renewed and the body sent once more.
StrValue core_post(std::string_view path, std::string_view body);
// Signs now (may renew the session, blocking), then starts the request as the named job.
void core_post_job(std::string_view job, std::string_view path, std::string_view body);

// [SECTION] Compiler replies

// The sentence for a 200 reply of the compiler that answers nothing it was asked.
inline constexpr std::string_view kReplyWithoutResult = "Zovra Core sent a reply without a result.";

// What a finished check, compile or automatic-check job answered.
struct CompilerReply {
  enum class Kind { Accepted, Problems, NoAnswer };
  Kind kind = Kind::NoAnswer;
  StrValue text;  // Problems: the compiler's messages; NoAnswer: the sentence to show
  StrValue body;  // the reply as it came
  int64_t status = 0;
};
// Accepted: a 200 JSON reply whose "ok" is true. Problems: "ok" not true, with "messages".
// NoAnswer: anything else, with core_error_text or kReplyWithoutResult as its text.
CompilerReply compiler_reply(std::string_view job);
// The body of a check, compile or automatic check: {"files":…,"main":"main.zv"}, then "target"
// when it is not empty.
StrValue compiler_request(std::string_view files, std::string_view target);

// [SECTION] Project files object

// "{" + files_entries(state "proj", "", override) + "}".
StrValue files_object(std::string_view override_text);
// What the last files_object or files_entries of this thread left out, and why:
// "Not sent to Zovra Core:" and a line for each file, or "" when nothing was.
StrValue files_left_out();
// The members for the ".zv" files under studio_path(folder), depth first in byte order, each
// name prefixed; the file whose name equals state "override.path" carries override_text instead
// when that is not empty. Links are followed, but a folder is never entered inside itself.
StrValue files_entries(std::string_view folder, std::string_view prefix, std::string_view override_text);

}  // namespace zv
