// studio/core_sign.cpp — the Zovra Core's address, the signed header lines with session renewal
// from "/v1/session", and the blocking, retried and job forms of a call.
// Uses the runtime's HTTP, jobs, JSON, encoders, state and environment built-ins.
//
// Nothing here prints, stores or returns the device secret or the token anywhere but in the
// header lines handed to the HTTP layer and in "core.token" (the state store, never on disk).
#include "studio/core_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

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

bool renewal_held_back() {
  const StrValue retry_at = state_get(kSessionRetryAt);
  return !retry_at.empty() && core_now() < float_or_zero(retry_at);
}

// Each failure in a row waits twice as long as the one before, up to the longest back-off.
void hold_back_renewals() {
  const double last = float_or_zero(state_get(kSessionBackoff));
  const double wait = last > 0 ? std::min(last * 2, kLongestBackoff) : kFirstBackoff;
  state_set(kSessionBackoff, number_to_text(wait, 1));
  state_set(kSessionRetryAt, number_to_text(core_now() + wait, kExpiryDecimals));
}

// The session request itself: blocking, so its whole exchange has a short limit.
HttpReply post_session_request(std::string_view body) {
  const auto limit = std::chrono::milliseconds(int64_t(kSessionRequestLimit * 1000));
  return http_request(url_for("/v1/session"), body, {}, limit);
}

// Asks "/v1/session" for a token; stores it only when the reply is a usable one. "" otherwise,
// also while renewals are held back after a failure.
StrValue renew_session() {
  StrValue id = device_field("id");
  if (id.empty() || renewal_held_back()) return StrValue();
  StrValue secret = device_field("secret");
  StrValue ts = fresh_ts();
  StrValue nonce = fresh_nonce();
  std::string body = "{";
  body += json_pair("device_id", id);
  body += ',';
  body += json_pair("ts", ts);
  body += ',';
  body += json_pair("nonce", nonce);
  body += ',';
  body += json_pair("sig", session_signature(secret, id, ts, nonce));
  body += '}';
  const HttpReply answer = post_session_request(body);
  const std::optional<JsonDoc> reply = answer.status == 200 ? parse_json_document(answer.body) : std::nullopt;
  // Members of the top-level object only: "token" any value, "expires_in" a number.
  std::optional<StrValue> token = reply ? member(*reply, "token") : std::nullopt;
  std::optional<double> lifetime = reply ? reply->number("expires_in") : std::nullopt;
  if (!token || !lifetime) {
    hold_back_renewals();
    return StrValue();
  }
  state_set("core.token", *token);
  state_set("core.token_exp", number_to_text(core_now() + *lifetime, kExpiryDecimals));
  state_set(kSessionRetryAt, "");
  state_set(kSessionBackoff, "");
  return *token;
}

StrValue session_token() {
  StrValue token = state_get("core.token");
  StrValue expiry = state_get("core.token_exp");
  if (!token.empty() && !expiry.empty() && read_float(expiry) > core_now() + kRenewMargin) return token;
  return renew_session();
}

}  // namespace

// [SECTION] Session back-off

bool session_unreachable() { return !state_get(kSessionRetryAt).empty(); }

void forget_session() {
  state_set("core.token", "");
  state_set(kSessionRetryAt, "");
  state_set(kSessionBackoff, "");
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
  std::string message(path);
  message += '|';
  message += ts;
  message += '|';
  message += nonce;
  message += '|';
  message += sha256_hex(body);
  return hmac_sha256_hex(secret_hex, message);
}

StrValue session_signature(std::string_view secret_hex, std::string_view device_id, std::string_view ts,
                           std::string_view nonce) {
  std::string message = "session|";
  message += device_id;
  message += '|';
  message += ts;
  message += '|';
  message += nonce;
  return hmac_sha256_hex(secret_hex, message);
}

void set_core_clock(WallClock clock) { g_clock = clock; }

double core_now() {
  double now = g_clock != nullptr ? g_clock() : unix_time();
  return now > 0 ? now : 0.0;  // before 1970 (or NaN) reads as 0
}

SignedHeaderList signed_headers(std::string_view path, std::string_view body) {
  StrValue token = session_token();
  // Read again on every call: a sign-out or a new sign-in changes it between calls.
  StrValue secret = device_field("secret");
  StrValue ts = fresh_ts();
  StrValue nonce = fresh_nonce();
  StrValue sig = request_signature(secret, path, ts, nonce, body);
  SignedHeaderList lines;
  lines.reserve(4);
  lines.push_back(concat("Authorization: Bearer ", token));
  lines.push_back(concat("X-TS: ", ts));
  lines.push_back(concat("X-Nonce: ", nonce));
  lines.push_back(concat("X-Sig: ", sig));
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
  if (last_http_status() != 403) return reply;
  // The token may have been revoked: renew it (when a device id exists) and send once more.
  state_set("core.token", "");
  SignedHeaderList again = signed_headers(path, body);
  return http_post(url, body, again);
}

void core_post_job(std::string_view job, std::string_view path, std::string_view body, HttpJobLimits limits) {
  SignedHeaderList lines = signed_headers(path, body);
  start_http_job(job, url_for(path), body, lines, limits);
}

}  // namespace zv
