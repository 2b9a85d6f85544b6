// studio/core_sign.cpp — the Zovra Core's address, the signed header lines with session renewal
// from "/v1/session", and the blocking, retried and job forms of a call.
// Uses the runtime's HTTP, jobs, JSON, encoders, state and environment built-ins.
//
// A renewal is one "flight": one session request at a time. A job that needs a session starts
// it (or joins the one in the air) and waits for it on its own thread; the frame only takes the
// landing into the state store on a later call. Blocking calls renew on the frame, as they wait
// for their own reply anyway. A job whose token is refused (403) renews on its own thread and
// sends once more: the service may have forgotten the session long before its expiry.
//
// Nothing here prints, stores or returns the device secret or the token anywhere but in the
// header lines handed to the HTTP layer and in "core.token" (the state store, never on disk).
#include "studio/core_client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/http.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"

#ifndef ZOVRA_CORE_BASE_URL
#error "ZOVRA_CORE_BASE_URL is set by studio/CMakeLists.txt"
#endif

namespace zv {
namespace {

constexpr std::string_view kBuiltInCoreUrl = ZOVRA_CORE_BASE_URL;  // the build's service origin
constexpr double kRenewMargin = 30.0;  // seconds before expiry at which a token counts as gone
constexpr size_t kNonceBytes = 12;     // random bytes per nonce (24 hex digits)
constexpr int kTsDecimals = 6;         // digits after the point in X-TS and the session "ts"
constexpr int kExpiryDecimals = 3;     // digits after the point in "core.token_exp"
constexpr double kFirstBackoff = 30.0;     // seconds without renewals after a first failure
constexpr double kLongestBackoff = 600.0;  // the back-off doubles up to this many seconds

WallClock g_clock = nullptr;  // frame thread only; nullptr: unix_time
RenewalLookHook g_look_hook;  // frame thread only; tests

// [SECTION] The service's address

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !is_digit(c) && c != '-' && c != '.') return false;
  }
  return true;
}

void warn_rejected_override_once(const char* variable) {
  static std::mutex lock;
  static std::set<std::string> warned;
  std::lock_guard hold(lock);
  if (!warned.insert(variable).second) return;
  // The value itself is not printed: a rejected address may carry a user name and password.
  std::fprintf(stderr, "%s is not used: it must be https://host or http:// to a loopback address\n", variable);
}

// [SECTION] Session renewal

std::string url_for(std::string_view path) { return concat(core_base_url(), path).str(); }

StrValue fresh_ts() { return number_to_text(core_now(), kTsDecimals); }
StrValue fresh_nonce() { return hex(random_bytes(kNonceBytes)); }

// One session request in the air; the jobs that wait for it hold it too.
struct Flight {
  std::mutex lock;
  std::condition_variable landed_signal;
  bool landed = false;
  std::string token;  // "" when the renewal failed
};

// What a finished session request brought, for the frame to store.
struct Landing {
  int64_t status = 0;  // 0 when no reply came
  std::optional<std::string> token;
  std::optional<double> lifetime;  // both set only for a usable reply
  uint64_t answers = 0;            // the answers counted when it landed
};

// Process-wide and leaked, as job threads may land a flight while the process exits.
struct SessionDesk {
  std::mutex lock;
  std::shared_ptr<Flight> in_air;  // the renewal under way; null when none is
  std::optional<Landing> unread;   // the last landing the frame hasn't stored yet
  uint64_t answers = 0;            // replies of the service to signed calls (any status but 0)
  uint64_t landings = 0;           // flights landed, and sessions forgotten, so far
  std::string landed_token;        // what the last of them brought; "" when it failed
};

SessionDesk& desk() {
  static SessionDesk* leaked = new SessionDesk;
  return *leaked;
}

// Any thread: the service answered a signed call.
void note_answer(int64_t status) {
  if (status == 0) return;
  std::lock_guard hold(desk().lock);
  ++desk().answers;
}

// Each failure in a row waits twice as long as the one before, up to the longest back-off.
void hold_back_renewals() {
  const double last = float_or_zero(state_get(kSessionBackoff));
  const double wait = last > 0 ? std::min(last * 2, kLongestBackoff) : kFirstBackoff;
  state_set(kSessionBackoff, number_to_text(wait, 1));
  state_set(kSessionRetryAt, number_to_text(core_now() + wait, kExpiryDecimals));
}

void end_backoff() {
  state_set(kSessionRetryAt, "");
  state_set(kSessionBackoff, "");
  state_set(kSessionAnswerMark, "");
}

// Frame thread: stores what the last flight brought, and ends a back-off once the service has
// answered anything since it began (the link is back: the next call renews at once). Returns the
// count of landings stored so far.
uint64_t take_landing() {
  std::optional<Landing> landing;
  uint64_t answers = 0;
  uint64_t landings = 0;
  {
    std::lock_guard hold(desk().lock);
    landing = std::exchange(desk().unread, std::nullopt);
    answers = desk().answers;
    landings = desk().landings;
  }
  if (landing && landing->token && landing->lifetime) {
    state_set(kSessionToken, *landing->token);
    // The lifetime counts from the clock read after the reply.
    state_set(kSessionExpiry, number_to_text(core_now() + *landing->lifetime, kExpiryDecimals));
    state_set(kSessionRefusal, "");
    end_backoff();
  } else if (landing) {
    hold_back_renewals();
    state_set(kSessionRefusal, int_to_text(landing->status));
    state_set(kSessionAnswerMark, int_to_text(int64_t(landing->answers)));
  }
  // Only a renewal that got no answer waits for the link: a refused one was answered already,
  // and the calls that waited for it answering too says nothing new.
  if (state_get(kSessionRetryAt).empty() || state_get(kSessionRefusal) != "0") return landings;
  // A back-off without a mark counts the answers from now on.
  const StrValue mark = state_get(kSessionAnswerMark);
  if (mark.empty()) {
    state_set(kSessionAnswerMark, int_to_text(int64_t(answers)));
  } else if (int64_t(answers) > text_to_int(mark, 0)) {
    end_backoff();
  }
  return landings;
}

bool renewal_held_back() {
  const StrValue retry_at = state_get(kSessionRetryAt);
  return !retry_at.empty() && core_now() < float_or_zero(retry_at);
}

// The session request itself, with a short limit for its whole exchange.
HttpReply post_session_request(const std::string& url, std::string_view body) {
  const auto limit = std::chrono::milliseconds(int64_t(kSessionRequestLimit * 1000));
  return http_request(url, body, {}, limit);
}

// Any thread: the session request's body, signed by the device; "" without a device id.
std::string session_body_for(std::string_view id, std::string_view secret) {
  if (id.empty()) return {};
  StrValue ts = fresh_ts();
  StrValue nonce = fresh_nonce();
  return JsonObject()
      .text("device_id", id)
      .text("ts", ts)
      .text("nonce", nonce)
      .text("sig", session_signature(secret, id, ts, nonce))
      .take();
}

std::string session_body() {
  const DeviceKeys keys = device_keys();
  return session_body_for(keys.id, keys.secret);
}

// Any thread: sends the flight's request and lands it. Members of the reply's top-level object
// only: "token" any value, "expires_in" a number.
std::string fly(const std::shared_ptr<Flight>& flight, const std::string& url, const std::string& body) {
  const HttpReply answer = post_session_request(url, body);
  const std::optional<JsonDoc> reply = answer.status == 200 ? parse_json_document(answer.body) : std::nullopt;
  Landing landing;
  landing.status = answer.status;
  if (std::optional<StrValue> token = reply ? member(*reply, "token") : std::nullopt) {
    landing.lifetime = reply->number("expires_in");
    if (landing.lifetime) landing.token = token->str();
  }
  const std::string token = landing.token.value_or(std::string());
  {
    std::lock_guard hold(desk().lock);
    landing.answers = desk().answers;
    // A flight the frame let go of (sign-out, a new sign-in) lands nowhere.
    if (desk().in_air == flight) {
      desk().in_air.reset();
      desk().unread = std::move(landing);
      ++desk().landings;
      desk().landed_token = token;
    }
  }
  {
    std::lock_guard hold(flight->lock);
    flight->landed = true;
    flight->token = token;
  }
  flight->landed_signal.notify_all();
  request_repaint();  // the frame stores the landing
  return token;
}

// Any thread: the flight's token once it landed; "" when it failed or took past its limit.
std::string wait_for(const std::shared_ptr<Flight>& flight) {
  std::unique_lock hold(flight->lock);
  const auto limit = std::chrono::duration<double>(kSessionRequestLimit + 2);
  flight->landed_signal.wait_for(hold, limit, [&] { return flight->landed; });
  return flight->landed ? flight->token : std::string();
}

// What a call has to send as its bearer: a token at hand, or the flight that brings one.
struct Bearer {
  StrValue token;                  // when no flight is needed
  std::shared_ptr<Flight> flight;  // the renewal to wait for
  std::string leader_body;         // not empty: this call sends the flight's request itself
  std::string leader_url;          // where it goes
  uint64_t landings = 0;           // the landings stored when the bearer was chosen
};

// Frame thread: the token when it is good for more than the renewal margin; else none while
// there is no device id or renewals are held back; else the renewal in the air, or a new one.
Bearer bearer_for_call() {
  for (;;) {
    const uint64_t landings = take_landing();
    StrValue token = state_get(kSessionToken);
    StrValue expiry = state_get(kSessionExpiry);
    if (!token.empty() && !expiry.empty() && read_float(expiry) > core_now() + kRenewMargin)
      return {token, {}, {}, {}, landings};
    if (g_look_hook) g_look_hook();
    {
      std::lock_guard hold(desk().lock);
      if (desk().in_air) return {StrValue(), desk().in_air, {}, {}, landings};
      // A flight that landed since the landing was taken: store it first, or its back-off would
      // be missed and a second renewal started.
      if (desk().unread) continue;
    }
    if (renewal_held_back()) return {{}, {}, {}, {}, landings};
    std::string body = session_body();  // the key store may take a while: not under the lock
    if (body.empty()) return {{}, {}, {}, {}, landings};
    std::lock_guard hold(desk().lock);
    // A job's renewal after a refused token may have started or landed meanwhile.
    if (desk().in_air || desk().unread) continue;
    desk().in_air = std::make_shared<Flight>();
    return {StrValue(), desk().in_air, std::move(body), url_for("/v1/session"), landings};
  }
}

// Frame thread, blocking: the bearer token, renewing (or waiting for the renewal) here.
StrValue session_token() {
  Bearer bearer = bearer_for_call();
  if (!bearer.flight) return bearer.token;
  const std::string token =
      bearer.leader_body.empty() ? wait_for(bearer.flight) : fly(bearer.flight, bearer.leader_url, bearer.leader_body);
  take_landing();
  return StrValue(token);
}

// What the service checks a signature against: the HMAC of the fields joined by "|".
StrValue signed_fields(std::string_view secret_hex, std::initializer_list<std::string_view> fields) {
  std::string message;
  for (const std::string_view* field = fields.begin(); field != fields.end(); ++field) {
    if (field != fields.begin()) message += '|';
    message += *field;
  }
  return hmac_sha256_hex(secret_hex, message);
}

// The signature of a request whose body's SHA-256 (lower-case hex) is already known.
StrValue signature_of_digest(std::string_view secret_hex, std::string_view path, std::string_view ts,
                             std::string_view nonce, std::string_view body_sha256) {
  return signed_fields(secret_hex, {path, ts, nonce, body_sha256});
}

// Any thread: the three signed lines after the bearer line, for a body with that SHA-256.
std::vector<std::string> signature_lines(std::string_view secret, std::string_view path, std::string_view body_sha256) {
  StrValue ts = fresh_ts();
  StrValue nonce = fresh_nonce();
  StrValue sig = signature_of_digest(secret, path, ts, nonce, body_sha256);
  return {concat("X-TS: ", ts).str(), concat("X-Nonce: ", nonce).str(), concat("X-Sig: ", sig).str()};
}

void add_signature_lines(SignedHeaderList& lines, std::string_view secret, std::string_view path,
                         std::string_view body_sha256) {
  for (std::string& line : signature_lines(secret, path, body_sha256)) lines.push_back(value_from_string(std::move(line)));
}

// [SECTION] Sending a job's call once more

// What a job keeps for one more send after its token was refused.
struct JobCall {
  std::string path, body_sha256;
  std::string id, secret;   // the device's, read when the call was signed
  std::string session_url;  // where a renewal goes
  uint64_t landings = 0;    // the landings stored when its bearer was chosen
  bool may_renew = false;   // renewals were not held back then
  std::string sent;         // the token the first send carried; set on the job's thread
};

// Job thread: the token for one more send after the service refused the call's token: the
// renewal in the air, what one that landed since the call was signed brought, or a renewal sent
// from here. "" when there is nothing new, or renewals were held back when the call was signed.
std::string token_after_refusal(const JobCall& call) {
  std::shared_ptr<Flight> flight;
  bool lead = false;
  std::string token;
  {
    std::lock_guard hold(desk().lock);
    if (desk().in_air) {
      flight = desk().in_air;
    } else if (desk().landings != call.landings) {
      token = desk().landed_token;
    } else if (call.may_renew && !call.id.empty()) {
      flight = desk().in_air = std::make_shared<Flight>();
      lead = true;
    }
  }
  if (flight) token = lead ? fly(flight, call.session_url, session_body_for(call.id, call.secret)) : wait_for(flight);
  return token == call.sent ? std::string() : token;
}

// Job thread: the lines of the one more send after a 403 to a call that carried a token.
std::optional<std::vector<std::string>> lines_for_resend(const JobCall& call, int64_t status) {
  if (status != 403 || call.sent.empty()) return std::nullopt;
  const std::string token = token_after_refusal(call);
  if (token.empty()) return std::nullopt;
  std::vector<std::string> lines = signature_lines(call.secret, call.path, call.body_sha256);
  lines.insert(lines.begin(), "Authorization: Bearer " + token);
  return lines;
}

}  // namespace

// [SECTION] Session back-off

bool session_unreachable() {
  take_landing();
  return !state_get(kSessionRetryAt).empty() && state_get(kSessionRefusal) == "0";
}

bool session_refused() {
  take_landing();
  const StrValue status = state_get(kSessionRefusal);
  return !status.empty() && status != "0";
}

void forget_session() {
  {
    std::lock_guard hold(desk().lock);
    desk().in_air.reset();  // its landing belongs to the device before
    desk().unread.reset();
    // Calls signed before it renew no more.
    ++desk().landings;
    desk().landed_token.clear();
  }
  state_set(kSessionToken, "");
  state_set(kSessionRefusal, "");
  end_backoff();
}

// [SECTION] The service's address

StrValue accepted_core_url(std::string_view url) {
  if (url.ends_with('/')) url.remove_suffix(1);
  bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) return StrValue();
  std::string_view authority = url.substr(https ? 8 : 7);
  if (authority.find_first_of("/?#@\\ \t\r\n") != std::string_view::npos) return StrValue();
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return StrValue();
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return StrValue();
    if (!rest.empty()) port = rest.substr(1);
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (authority.size() != host.size() && (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535))
    return StrValue();
  bool host_ok = https ? (host == "[::1]" || is_host_name(host)) : is_loopback_host(host);
  return host_ok ? StrValue(url) : StrValue();
}

StrValue overridable_base_url(const char* variable, std::string_view built_in) {
  StrValue override_url = env_var(variable);
  if (!override_url.empty()) {
    StrValue accepted = accepted_core_url(override_url);
    if (!accepted.empty()) return accepted;
    warn_rejected_override_once(variable);
  }
  return StrValue::literal(built_in);
}

StrValue core_base_url() { return overridable_base_url(kCoreUrlVariable, kBuiltInCoreUrl); }

// [SECTION] Signing

StrValue request_signature(std::string_view secret_hex, std::string_view path, std::string_view ts,
                           std::string_view nonce, std::string_view body) {
  return signature_of_digest(secret_hex, path, ts, nonce, sha256_hex(body));
}

StrValue session_signature(std::string_view secret_hex, std::string_view device_id, std::string_view ts,
                           std::string_view nonce) {
  return signed_fields(secret_hex, {"session", device_id, ts, nonce});
}

void set_core_clock(WallClock clock) { g_clock = clock; }

void set_renewal_look_hook(RenewalLookHook hook) { g_look_hook = std::move(hook); }

double core_now() {
  double now = g_clock != nullptr ? g_clock() : unix_time();
  return now > 0 ? now : 0.0;  // before 1970 (or NaN) reads as 0
}

SignedHeaderList signed_headers(std::string_view path, std::string_view body) {
  StrValue token = session_token();
  SignedHeaderList lines;
  lines.reserve(4);
  lines.push_back(concat("Authorization: Bearer ", token));
  // Read again on every call: a sign-out or a new sign-in changes it between calls.
  add_signature_lines(lines, device_field("secret"), path, sha256_hex(body));
  return lines;
}

// [SECTION] Calls

StrValue core_post_unsigned(std::string_view path, std::string_view body) {
  return http_post(url_for(path), body, ListValue());
}

StrValue core_post(std::string_view path, std::string_view body) {
  const std::string url = url_for(path);
  SignedHeaderList first = signed_headers(path, body);
  StrValue reply = http_post(url, body, first);
  note_answer(last_http_status());
  if (last_http_status() != 403) return reply;
  // The token may have been revoked: renew it (when a device id exists) and send once more.
  state_set(kSessionToken, "");
  SignedHeaderList again = signed_headers(path, body);
  reply = http_post(url, body, again);
  note_answer(last_http_status());
  return reply;
}

void core_post_job(std::string_view job, std::string_view path, std::string_view body, HttpJobLimits limits,
                   ReplyPreparer prepare) {
  core_post_prepared_job(job, path, {std::string(body), sha256_hex(body).str(), nullptr}, limits, std::move(prepare));
}

void core_post_prepared_job(std::string_view job, std::string_view path, PreparedBody body, HttpJobLimits limits,
                            ReplyPreparer prepare) {
  // Signed now; only the bearer line may wait for a renewal, on the job's thread.
  Bearer bearer = bearer_for_call();
  const DeviceKeys keys = device_keys();  // read again on every call, as the secret is
  auto call = std::make_shared<JobCall>();
  call->path = std::string(path);
  call->body_sha256 = std::move(body.sha256);
  call->id = keys.id.str();
  call->secret = keys.secret.str();
  call->session_url = url_for("/v1/session");
  call->landings = bearer.landings;
  call->may_renew = !renewal_held_back();
  SignedHeaderList lines;
  lines.reserve(3);
  add_signature_lines(lines, keys.secret, path, call->body_sha256);
  FirstHeaderLine first_line;
  if (!bearer.flight) {
    first_line = [call, token = bearer.token.str()] {
      call->sent = token;
      return "Authorization: Bearer " + token;
    };
  } else if (bearer.leader_body.empty()) {
    first_line = [call, flight = bearer.flight] {
      call->sent = wait_for(flight);
      return "Authorization: Bearer " + call->sent;
    };
  } else {
    first_line = [call, flight = bearer.flight, url = std::move(bearer.leader_url), request = std::move(bearer.leader_body)] {
      call->sent = fly(flight, url, request);
      return "Authorization: Bearer " + call->sent;
    };
  }
  ResendHook resend = [call](int64_t status) { return lines_for_resend(*call, status); };
  HttpBody bytes = body.mapped ? HttpBody(std::move(body.mapped)) : HttpBody(std::move(body.text));
  start_http_job_with(job, url_for(path), std::move(bytes), lines, std::move(first_line), note_answer,
                      std::move(resend), limits, std::move(prepare));
}

}  // namespace zv
