// runtime/http.h — the runtime's one network operation: a POST of a text body with header lines,
// answered by a status and a text body. Blocking; safe on any thread (each call has its own
// client). Failures are results: status 0 and "network error: ...".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.h"

namespace zv {

struct HttpReply {
  int64_t status = 0;  // 0 when no reply came
  std::string body;    // lossy UTF-8; "network error: ..." when status is 0
  uint64_t oversize = 0;  // a body past the limit: its Content-Length when given, else the bytes seen
};

inline constexpr std::chrono::seconds kHttpConnectLimit{30};    // opening the TCP connection
inline constexpr std::chrono::seconds kHttpBlockingLimit{30};   // whole exchange of http_post
inline constexpr std::chrono::seconds kHttpJobLimit{600};       // whole exchange of a job's request
inline constexpr size_t kHttpBodyLimit = size_t{10} << 20;      // longer bodies read as empty
inline constexpr int kHttpMaxRedirects = 5;

// Loads and initialises libcurl, once; http_request does it itself on first use.
void http_global_init();

// `headers` are "Name: value" lines; a line without ":" is skipped. Adds
// "Content-Type: application/json" when no line names a content type.
// A body longer than body_limit is not kept: {status, ""} with `oversize` set; one whose
// Content-Length already says so is not read at all.
// stall_limit (whole seconds, 0 for none): the exchange also ends when no byte moved either way
// for that long, so a slow link can take up to total_limit while a dead one ends early.
HttpReply http_request(std::string_view url, std::string_view body, const std::vector<std::string>& headers,
                       std::chrono::milliseconds total_limit = kHttpBlockingLimit, size_t body_limit = kHttpBodyLimit,
                       std::chrono::seconds stall_limit = std::chrono::seconds(0));

// The window thread's blocking call: sets last_http_status, returns the body.
StrValue http_post(std::string_view url, std::string_view body, const ListValue& headers);
// The status of the latest http_post (0 when no reply came, and before the first call).
int64_t last_http_status();

// Why a redirect from one address to the next is not followed; empty when it is. Exposed for tests.
std::string redirect_refusal(std::string_view from, std::string_view to);

// localhost, 127.0.0.0/8 in four decimal parts, or [::1] (a URL's host, brackets included).
bool is_loopback_host(std::string_view host);

// "Zovra/0.1.0 (linux; x86_64)" on this machine.
const std::string& http_user_agent();

// The proxy every request uses: the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy that holds a valid proxy address; empty for none. Exposed for tests.
std::string proxy_from_environment();

}  // namespace zv
