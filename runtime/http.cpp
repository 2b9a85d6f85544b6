// runtime/http.cpp — HTTP POST over libcurl (OpenSSL): headers checked before anything is sent,
// the proxy taken from the environment by our own rules, redirects followed here (so that the
// caller's headers never reach another origin and https never drops to http), a whole-exchange
// time limit, a stall limit when the caller asks, and a body limit (10 MiB unless the caller says). One curl handle per call; nothing
// shared between calls.

#include "runtime/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>

namespace zv {

// The public web's root certificates, generated at build time (web_roots.cpp).
extern const char kWebRootCertificates[];
extern const size_t kWebRootCertificatesSize;

namespace {

constexpr const char* kProxyVariables[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
constexpr const char* kProxySchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
constexpr size_t kShownNameMax = 64;  // bytes of a bad header's name quoted in the error

int64_t g_last_http_status = 0;  // window thread only

// [SECTION] libcurl, loaded on first use
// Linked to the program, libcurl and the thirty-odd libraries it brings were bound before main on
// every start (some 8 ms); loaded here, they are bound by the first request, on its job thread.

struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// The loaded and initialised library; nullptr when it can't be loaded. It stays loaded.
const Curl* libcurl() {
  static const Curl* const loaded = []() -> const Curl* {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    Curl api{};
    bool complete = true;
    auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      complete = complete && slot != nullptr;
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    bind(api.url, "curl_url");
    bind(api.url_set, "curl_url_set");
    bind(api.url_get, "curl_url_get");
    bind(api.url_cleanup, "curl_url_cleanup");
    bind(api.free, "curl_free");
    if (!complete || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return new Curl(api);
  }();
  return loaded;
}

// The deleters run only on what the loaded library made.
struct CurlDeleter {
  void operator()(CURL* handle) const { libcurl()->easy_cleanup(handle); }
  void operator()(curl_slist* list) const { libcurl()->slist_free_all(list); }
  void operator()(CURLU* url) const { libcurl()->url_cleanup(url); }
  void operator()(char* text) const { libcurl()->free(text); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using CurlText = std::unique_ptr<char, CurlDeleter>;

// [SECTION] Header lines

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool valid_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The name as an error may show it: printable ASCII only, cut short. The value is never shown,
// since it is usually a credential.
std::string shown_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name.substr(0, kShownNameMax)) out += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
  if (name.size() > kShownNameMax) out += "...";
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct HeaderPlan {
  std::vector<std::string> caller_lines;  // in order, in curl's form: "Name: value", or "Name;"
  std::optional<size_t> content_type;     // which caller line names the content type
  std::string invalid_name;               // set when a header is not valid: nothing is sent
  bool invalid = false;
};

constexpr const char* kDefaultContentType = "Content-Type: application/json";

HeaderPlan plan_headers(const std::vector<std::string>& lines) {
  HeaderPlan plan;
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = trim_view(std::string_view(line).substr(0, colon));
    const std::string_view value = trim_view(std::string_view(line).substr(colon + 1));
    if (!valid_name(name) || !valid_value(value)) {
      plan.invalid = true;
      plan.invalid_name = shown_name(name);
      return plan;
    }
    // "Name:" with nothing after it would delete curl's own header of that name instead.
    std::string curl_line(name);
    curl_line += value.empty() ? ";" : ": ";
    curl_line += value;
    if (ascii_iequals(name, "content-type")) plan.content_type = plan.caller_lines.size();
    plan.caller_lines.push_back(std::move(curl_line));
  }
  return plan;
}

// [SECTION] Addresses and the proxy

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (libcurl()->url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  CurlText owned(text);
  return std::string(text);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Scheme, host and port (the default port filled in) of an http or https address.
std::optional<Origin> origin_of(const std::string& address) {
  const Curl* curl = libcurl();
  if (curl == nullptr) return std::nullopt;
  UrlHandle url(curl->url());
  if (!url || curl->url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin origin{ascii_lower(url_part(url.get(), CURLUPART_SCHEME)), ascii_lower(url_part(url.get(), CURLUPART_HOST)),
                url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  return origin;
}

// A proxy address as curl takes it, or nothing when the text is not one.
std::optional<std::string> valid_proxy(std::string_view value) {
  std::string text(trim_view(value));
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  if (text.find("://") == std::string::npos) text.insert(0, "http://");
  const Curl* curl = libcurl();
  if (curl == nullptr) return std::nullopt;
  UrlHandle url(curl->url());
  if (!url || curl->url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
  bool known = false;
  for (const char* allowed : kProxySchemes) known = known || scheme == allowed;
  if (!known || url_part(url.get(), CURLUPART_HOST).empty()) return std::nullopt;
  return text;
}

const char* os_name() {
#if defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// [SECTION] One exchange

struct BodySink {
  std::string bytes;
  size_t limit = kHttpBodyLimit;
  bool too_long = false;
  uint64_t seen = 0;       // bytes offered, the refused ones included
  int64_t announced = -1;  // the last response's Content-Length, -1 without one
};

// Notes the Content-Length of each response head (curl doesn't report it when it refuses the body).
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  BodySink& sink = *static_cast<BodySink*>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view kName = "content-length:";
  if (line.starts_with("HTTP/")) sink.announced = -1;
  if (line.size() > kName.size() && ascii_iequals(line.substr(0, kName.size()), kName)) {
    const std::string_view value = trim_view(line.substr(kName.size()));
    int64_t number = 0;
    bool digits = !value.empty() && value.size() <= 18;
    for (char c : value) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) number = number * 10 + (c - '0');
    }
    if (digits) sink.announced = number;
  }
  return size * count;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  BodySink& sink = *static_cast<BodySink*>(user);
  const size_t length = size * count;
  // Counted after gzip decoding and for chunked replies alike: no length is trusted up front.
  sink.seen += length;
  if (length > sink.limit - sink.bytes.size()) {
    sink.too_long = true;
    return 0;  // anything but `length` ends the transfer
  }
  sink.bytes.append(data, length);
  return length;
}

// The stall limit: curl's own low-speed check averages over several seconds, so a stall would
// end seconds late; this ends it once no byte moved either way for the whole limit. A byte sent
// counts once the other side took it: curl counts what it hands the kernel, and a large send
// buffer on a slow link holds many seconds of a body that is still moving.
struct StallWatch {
  std::chrono::seconds limit{0};
  curl_socket_t socket = CURL_SOCKET_BAD;  // the connection's, noted as curl makes it
  curl_off_t down = -1;
  curl_off_t up = -1;
  std::chrono::steady_clock::time_point moved;
  bool stalled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t sent) {
  StallWatch& watch = *static_cast<StallWatch*>(user);
  curl_off_t up = sent;
  int queued = 0;  // bytes in the send queue the other side hasn't acknowledged
  if (watch.socket != CURL_SOCKET_BAD && ::ioctl(watch.socket, SIOCOUTQ, &queued) == 0 && queued > 0) up = sent - queued;
  const auto now = std::chrono::steady_clock::now();
  if (down != watch.down || up != watch.up) {
    watch.down = down;
    watch.up = up;
    watch.moved = now;
    return 0;
  }
  watch.stalled = now - watch.moved >= watch.limit;
  return watch.stalled ? 1 : 0;  // anything but 0 ends the transfer
}

int on_socket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<StallWatch*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

HttpReply network_error(std::string_view description) {
  HttpReply reply;
  reply.body = "network error: ";
  reply.body += description;
  return reply;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Options that stay the same for every hop of one request.
void set_fixed_options(CURL* easy, char* error_text, BodySink& sink, const std::string& proxy) {
  const auto setopt = libcurl()->easy_setopt;
  setopt(easy, CURLOPT_NOSIGNAL, 1L);
  setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below, by our rules
  setopt(easy, CURLOPT_USERAGENT, http_user_agent().c_str());
  setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  setopt(easy, CURLOPT_WRITEFUNCTION, on_body_bytes);
  setopt(easy, CURLOPT_WRITEDATA, &sink);
  setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
  setopt(easy, CURLOPT_HEADERDATA, &sink);
  // "" turns curl's own reading of the proxy variables off; NO_PROXY is never honoured.
  setopt(easy, CURLOPT_PROXY, proxy.c_str());
  setopt(easy, CURLOPT_NOPROXY, "");
  curl_blob roots{const_cast<char*>(kWebRootCertificates), kWebRootCertificatesSize, CURL_BLOB_NOCOPY};
  setopt(easy, CURLOPT_CAINFO_BLOB, &roots);
  setopt(easy, CURLOPT_CAPATH, nullptr);  // the built-in set only, not the system's store
}

}  // namespace

void http_global_init() { libcurl(); }

const std::string& http_user_agent() {
  static const std::string* agent = new std::string(std::string("Zovra/0.1.0 (") + os_name() + "; " + arch_name() + ")");
  return *agent;
}

std::string proxy_from_environment() {
  for (const char* variable : kProxyVariables) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    if (std::optional<std::string> proxy = valid_proxy(value)) return *proxy;
  }
  return {};
}

HttpReply http_request(std::string_view url, std::string_view body, const std::vector<std::string>& headers,
                       std::chrono::milliseconds total_limit, size_t body_limit, std::chrono::seconds stall_limit) {
  const Curl* curl = libcurl();
  if (curl == nullptr) return network_error("libcurl couldn't be loaded");
  const HeaderPlan plan = plan_headers(headers);
  if (plan.invalid) return network_error("invalid header '" + plan.invalid_name + "'");
  if (url.find('\0') != std::string_view::npos) return network_error("the URL holds a NUL character");

  CurlHandle easy(curl->easy_init());
  if (!easy) return network_error("couldn't set up the HTTP client");
  char error_text[CURL_ERROR_SIZE] = {};
  BodySink sink;
  const std::string proxy = proxy_from_environment();
  set_fixed_options(easy.get(), error_text, sink, proxy);
  // A Content-Length past the limit ends the transfer before any of the body is read.
  curl->easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE,
                    static_cast<curl_off_t>(std::min<uint64_t>(body_limit, uint64_t{1} << 62)));
  StallWatch stall;
  stall.limit = stall_limit;
  if (stall_limit.count() > 0) {
    // Called at least once a second, also while nothing moves.
    curl->easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl->easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &stall);
    curl->easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(easy.get(), CURLOPT_SOCKOPTFUNCTION, on_socket);
    curl->easy_setopt(easy.get(), CURLOPT_SOCKOPTDATA, &stall);
  }

  const auto deadline = std::chrono::steady_clock::now() + total_limit;
  const std::optional<Origin> first_origin = origin_of(std::string(url));
  std::string address(url);
  bool send_body = true;         // false after a 301/302/303 turned the POST into a GET
  bool caller_headers = true;    // false once a redirect left the first origin, for good

  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return network_error("timed out before the reply came");
    curl->easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl->easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<int64_t>(left.count(), std::chrono::milliseconds(kHttpConnectLimit).count())));
    curl->easy_setopt(easy.get(), CURLOPT_URL, address.c_str());

    // After a redirect to another origin only the body's own content type goes along; a GET
    // has no body to describe.
    curl_slist* raw_list = nullptr;
    for (size_t i = 0; i < plan.caller_lines.size(); ++i) {
      const bool is_content_type = plan.content_type == i;
      if (is_content_type ? send_body : caller_headers) {
        raw_list = curl->slist_append(raw_list, plan.caller_lines[i].c_str());
      }
    }
    if (send_body && !plan.content_type) raw_list = curl->slist_append(raw_list, kDefaultContentType);
    raw_list = curl->slist_append(raw_list, "Expect:");  // large bodies don't wait for 100 Continue
    HeaderList header_list(raw_list);
    curl->easy_setopt(easy.get(), CURLOPT_HTTPHEADER, header_list.get());
    if (send_body) {
      curl->easy_setopt(easy.get(), CURLOPT_POST, 1L);
      // Never null: a null body would make curl read the request body from stdin.
      curl->easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
      curl->easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
      curl->easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    }

    error_text[0] = '\0';
    sink = BodySink{};
    sink.limit = body_limit;
    stall.down = stall.up = -1;
    stall.moved = std::chrono::steady_clock::now();
    const CURLcode outcome = curl->easy_perform(easy.get());
    long status = 0;
    curl->easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (outcome != CURLE_OK) {
      // A status line came but the body could not be read (too long, cut off, too slow).
      if (status != 0 && (sink.too_long || outcome == CURLE_FILESIZE_EXCEEDED)) {
        const uint64_t size = sink.announced > 0 ? static_cast<uint64_t>(sink.announced) : sink.seen;
        return HttpReply{static_cast<int64_t>(status), std::string(), std::max<uint64_t>(size, sink.seen)};
      }
      if (status != 0) return HttpReply{static_cast<int64_t>(status), std::string()};
      if (stall.stalled) return network_error("no byte moved for " + std::to_string(stall_limit.count()) + " s");
      return network_error(error_text[0] != '\0' ? error_text : curl->easy_strerror(outcome));
    }
    char* location = nullptr;
    curl->easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (!is_followed_redirect(status) || location == nullptr) return HttpReply{static_cast<int64_t>(status), utf8_lossy(sink.bytes)};

    if (redirects == kHttpMaxRedirects) return network_error("too many redirects (more than 5)");
    const std::string next(location);
    if (const std::string refusal = redirect_refusal(address, next); !refusal.empty()) return network_error(refusal);
    const bool same_origin = first_origin && origin_of(next) == first_origin;
    if (status == 301 || status == 302 || status == 303) send_body = false;
    // 307 and 308 would repeat the POST: its body goes only where the caller sent it.
    if (send_body && !same_origin) return network_error("refused to send the request body to another origin on a redirect");
    if (!same_origin) caller_headers = false;
    address = next;
  }
}

bool is_loopback_host(std::string_view host) {
  if (host == "[::1]") return true;
  if (ascii_lower(std::string(host)) == "localhost") return true;
  // 127.0.0.0/8, written as four decimal parts.
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    const size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::string redirect_refusal(std::string_view from, std::string_view to) {
  const std::optional<Origin> next = origin_of(std::string(to));
  if (!next) return "redirected to an address that is not http or https";
  // Once on https, always on https: every later hop is checked against the one before it.
  const std::optional<Origin> current = origin_of(std::string(from));
  if (current && current->scheme == "https" && next->scheme == "http") return "refused to follow a redirect from https to http";
  // Plain http is only trusted on this machine: the loopback override must not hand off to the network.
  if (current && is_loopback_host(current->host) && next->scheme == "http" && !is_loopback_host(next->host))
    return "refused to follow a redirect from loopback to plain http elsewhere";
  return {};
}

StrValue http_post(std::string_view url, std::string_view body, const ListValue& headers) {
  std::vector<std::string> lines;
  lines.reserve(headers.size());
  for (const StrValue& header : headers) lines.push_back(header.str());
  HttpReply reply = http_request(url, body, lines, kHttpBlockingLimit);
  g_last_http_status = reply.status;
  return value_from_string(std::move(reply.body));
}

int64_t last_http_status() { return g_last_http_status; }

}  // namespace zv
