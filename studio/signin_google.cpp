// studio/signin_google.cpp — Google sign-in: the authorization-code flow with PKCE (S256) and a
// loopback redirect. The browser goes to the consent page and comes back to the runtime's
// one-shot listener; the Zovra Core exchanges the code and issues the device's credentials.
// Uses the runtime's encoders, listener, launcher and state, the service client and widgets.
//
// The code, the verifier and the state are secrets of the flow: they live in the state store
// and in the requests only, never in messages, "output", toasts or files.

#include <cstdio>
#include <optional>
#include <string>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/http.h"
#include "runtime/json.h"
#include "runtime/process.h"
#include "runtime/signin_slot.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/signin.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/widgets.h"

#if !defined(ZOVRA_GOOGLE_CLIENT_ID) || !defined(ZOVRA_GOOGLE_AUTH_URL)
#error "ZOVRA_GOOGLE_CLIENT_ID and ZOVRA_GOOGLE_AUTH_URL are set by studio/CMakeLists.txt"
#endif

namespace zv {
namespace {

constexpr std::string_view kStartPagePrefix = "zovr-signin-";  // the start page's folder, and six characters
constexpr std::string_view kGoogleClientId = ZOVRA_GOOGLE_CLIENT_ID;   // the Studio's OAuth client
constexpr std::string_view kBuiltInAuthUrl = ZOVRA_GOOGLE_AUTH_URL;    // the consent page
constexpr size_t kVerifierBytes = 48;  // 64 base64url characters
constexpr size_t kStateBytes = 16;     // 32 hex digits

bool is_path_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

void warn_rejected_override_once() {
  static bool warned = false;
  if (warned) return;
  warned = true;
  std::fprintf(stderr, "%s is not used: it must be https://host/path or http:// to a loopback address\n",
               kGoogleAuthUrlVariable);
}

std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The page the browser is opened on: it forwards at once to the consent page. The consent
// address carries the state and the challenge, and the browser's command line is readable by
// every user of the machine, so only this page's path goes there; the page lies in a folder
// only this user may enter. "" when it can't be made.
StrValue write_start_page(std::string_view consent_url) {
  const StrValue folder = make_private_temp_dir(kStartPagePrefix);
  if (folder.empty()) return StrValue();
  const std::string target = html_attribute(consent_url);
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">";
  page += "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\"><title>Zovra Studio</title></head>";
  page += "<body><p><a href=\"" + target + "\">Continue to Google sign-in</a></p></body></html>";
  const StrValue path = concat(folder, "/start.html");
  if (!try_write_new_file(path, page).ok) {
    (void)try_delete_path(folder);
    return StrValue();
  }
  state_set(kStartPageKey, folder);
  return path;
}

// The start page has served its turn once the sign-in has an outcome, is cancelled or restarted.
void remove_start_page() {
  const StrValue folder = state_get(kStartPageKey);
  if (folder.empty()) return;
  state_set(kStartPageKey, "");
  (void)try_delete_path(folder);
}

// The browser's callback: the state must be this sign-in's and a code must have come.
void handle_callback(std::string_view target) {
  state_set(kSigninStep, "");
  remove_start_page();
  const StrValue expected = state_get(kGoogleState);
  const StrValue code = query_param(target, "code");
  if (expected.empty() || !same_secret(query_param(target, "state"), expected) || code.empty()) {
    state_set(kSigninMsg, kGoogleCancelled);
    listen_answer(kGoogleFailedPage);
    return;
  }
  const std::string body = JsonObject()
                               .text("code", code)
                               .text("code_verifier", state_get(kGoogleVerifier))
                               .text("redirect_uri", state_get(kGoogleRedirect))
                               .text("device_name", kDeviceName)
                               .take();
  // The exchange blocks this frame, so the browser's connection can wait for its outcome.
  const StrValue reply = core_post_unsigned("/v1/auth/google", body);
  const bool signed_in = finish_sign_in(reply, last_http_status());
  listen_answer(signed_in ? kGoogleDonePage : kGoogleFailedPage);
}

}  // namespace

// [SECTION] The consent page's address

StrValue accepted_google_auth_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return StrValue();
  const size_t path_start = url.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return StrValue();
  // The origin passes the service address's checks; the path is plain (no query, no escapes).
  if (accepted_core_url(url.substr(0, path_start)).empty()) return StrValue();
  for (char c : url.substr(path_start))
    if (!is_path_character(c)) return StrValue();
  return StrValue(url);
}

StrValue google_auth_url() {
  const StrValue override_url = env_var(kGoogleAuthUrlVariable);
  if (!override_url.empty()) {
    StrValue accepted = accepted_google_auth_url(override_url);
    if (!accepted.empty()) return accepted;
    warn_rejected_override_once();
  }
  return StrValue::literal(kBuiltInAuthUrl);
}

StrValue pkce_challenge(std::string_view verifier) { return base64url(sha256(verifier)); }

StrValue google_authorization_url(std::string_view verifier, std::string_view state, std::string_view redirect) {
  std::string url(google_auth_url().view());
  url += "?client_id=";
  url += url_encode(kGoogleClientId).view();
  url += "&redirect_uri=";
  url += url_encode(redirect).view();
  url += "&response_type=code&scope=openid%20email&code_challenge=";
  url += pkce_challenge(verifier).view();
  url += "&code_challenge_method=S256&state=";
  url += state;
  url += "&prompt=select_account";
  return StrValue(std::move(url));
}

// [SECTION] The flow

void signin_google_start() {
  const StrValue verifier = base64url(random_bytes(kVerifierBytes));
  const StrValue state = hex(random_bytes(kStateBytes));
  const ListenOutcome listener = listen_once();
  if (listener.port == 0) {
    state_set(kSigninMsg, kGoogleNoPort);
    return;
  }
  const StrValue redirect = concat("http://127.0.0.1:", std::to_string(listener.port));
  state_set(kGoogleVerifier, verifier);
  state_set(kGoogleState, state);
  state_set(kGoogleRedirect, redirect);
  remove_start_page();
  // A browser that can't be opened (or a page that can't be written): Cancel.
  if (const StrValue page = write_start_page(google_authorization_url(verifier, state, redirect)); !page.empty())
    open_url(page);
  state_set(kSigninStep, kGoogleStep);
  state_set(kSigninMsg, kGoogleWaiting);
}

void signin_google_poll() {
  const std::string target = listen_poll();
  if (!target.empty()) handle_callback(target);
}

void signin_at_exit() { remove_start_page(); }

void sweep_signin_leftovers() {
  const std::string temp = temp_dir().str();
  const int64_t now = static_cast<int64_t>(unix_time());
  for (const std::string& name : list_dir_bytes(temp)) {
    if (!name.starts_with(kStartPagePrefix) || name.size() != kStartPagePrefix.size() + 6) continue;
    const std::string folder = temp + "/" + name;
    const std::optional<FileFacts> facts = own_folder_facts(folder);
    if (!facts || now - facts->modified_ns / 1'000'000'000 < kStartPageKeepSeconds) continue;
    (void)try_delete_path(folder);
  }
}

// [SECTION] Drawing

void signin_google_half() {
  if (accent_button(concat(icon("google"), "   Continue with Google"))) signin_google_start();
}

void signin_google_wait() {
  row_start();
  spinner();
  label(kGoogleWaiting);
  row_end();
  if (button("Cancel")) {
    // Nothing keeps accepting for a sign-in that is over: a late callback finds no listener.
    signin_listener_close();
    remove_start_page();
    state_set(kSigninStep, "");
    state_set(kSigninMsg, "");
  }
}

}  // namespace zv
