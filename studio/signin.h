// studio/signin.h — the sign-in screen's logic: the e-mail code requests and the finish step
// shared with the Google sign-in. The screen's drawing calls these from its buttons.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// State keys of the sign-in screen. The two fields' keys are their labels.
inline constexpr std::string_view kSigninStep = "signin.step";    // "", kGoogleStep, kCodeStep or kKeyringStep
inline constexpr std::string_view kSigninMsg = "signin.msg";      // shown under the card; "" none
inline constexpr std::string_view kSigninEmail = "signin.email";  // where the code was sent
inline constexpr std::string_view kEmailField = "email address";
inline constexpr std::string_view kCodeField = "6-digit code";
// The sign-in steps after the first: waiting for the browser, then for the e-mailed code.
inline constexpr std::string_view kGoogleStep = "google";
inline constexpr std::string_view kCodeStep = "code";
// The last step: the device record is on its way to the desktop's keyring, which may be asking
// the user something first (a password for a new keyring).
inline constexpr std::string_view kKeyringStep = "keyring";
inline constexpr std::string_view kKeyringWaiting = "Waiting for your desktop's keyring…";
inline constexpr std::string_view kKeyringHint =
    "If your desktop asks for a keyring password, answer it there: Zovra Studio keeps this device's key in it.";

// Sent as "device_name" with every sign-in request.
inline constexpr std::string_view kDeviceName = "Zovra Studio on linux";

// The toast shown when the key store would not keep the device record: the sign-in holds for
// this run only.
inline constexpr std::string_view kNotRemembered =
    "Signed in for this run only: no key store is running, so you'll sign in again next time.";

// "Email me a sign-in code": sends the trimmed, lower-cased address to "/v1/auth/email/start"
// (blocking) and moves to the code step, or leaves a message.
void signin_request_code();
// "Sign in" on the code step: sends the address and the trimmed code to "/v1/auth/email/verify"
// (blocking) and finishes the sign-in with the reply.
void signin_submit_code();
// "Use a different email": back to the first step.
void signin_use_other_email();

// Completes a sign-in from a reply: a 200 with "device_id" and "device_secret" starts storing the
// device record off the frame (the step kKeyringStep) and returns true; anything else leaves the
// service's error text as message and returns false.
bool finish_sign_in(std::string_view body, int64_t status);
// Once per frame on the sign-in screen: when the key store has taken the record (or refused it),
// opens the main screen, with a toast when the record is held for this run only; when the record
// read at start has come, runs the start again.
void signin_keyring_poll();
// Whether a device record is still on its way to the key store.
bool signin_storing();
// At start: whether the device record can be read without waiting for the desktop's keyring (it
// was read or stored in this run). When it can't, it is read off the frame while the sign-in
// screen waits at kKeyringStep, and the start runs again once it has been read.
bool device_record_ready();

// [SECTION] Google sign-in (signin_google.cpp)

// State keys of the Google sign-in: the PKCE verifier, the OAuth state and the redirect URI of
// the listener that waits for the browser.
inline constexpr std::string_view kGoogleVerifier = "g.verifier";
inline constexpr std::string_view kGoogleState = "g.state";
inline constexpr std::string_view kGoogleRedirect = "g.redirect";
inline constexpr std::string_view kStartPageKey = "g.start";  // the start page's folder while it exists

inline constexpr std::string_view kGoogleWaiting = "Finish signing in with Google in your browser…";
inline constexpr std::string_view kGoogleCancelled = "Google sign-in was cancelled.";
inline constexpr std::string_view kGoogleNoPort = "Couldn't open a local port for the Google sign-in.";
// What the browser tab shows once the sign-in has an outcome.
inline constexpr std::string_view kGoogleDonePage = "You're signed in. You can close this tab and go back to Zovra Studio.";
inline constexpr std::string_view kGoogleFailedPage = "Sign-in didn't finish. Go back to Zovra Studio and try again.";

// The environment variable that points one run at another consent page: https://host[:port]/path,
// or http:// to a loopback host; any other value is ignored with a note on stderr.
inline constexpr const char* kGoogleAuthUrlVariable = "ZOVR_GOOGLE_AUTH_URL";
// The override as it will be used, or "" when it is not acceptable.
StrValue accepted_google_auth_url(std::string_view url);
// The consent page's address: the override when acceptable, else the build's.
StrValue google_auth_url();
// SHA-256 of the verifier's text in base64url without padding.
StrValue pkce_challenge(std::string_view verifier);
// The address the browser opens: the consent page with client, redirect, challenge and state.
StrValue google_authorization_url(std::string_view verifier, std::string_view state, std::string_view redirect);

// "Continue with Google": a fresh verifier and state, a new listener, the browser opened on the
// consent page, the step "google"; a listener that can't be opened is a message instead.
void signin_google_start();
// Once per frame while the step is "google": handles the browser's callback when it came.
void signin_google_poll();
// The Google half of the first step (the accent button) and the card while the browser is out.
void signin_google_half();
void signin_google_wait();
// At exit: the start page of a sign-in that didn't finish is removed (it holds the state and the
// challenge).
void signin_at_exit();
// At start: this user's start-page folders that earlier runs left in the temporary folder are
// removed; one younger than kStartPageKeepSeconds may be another running Studio's.
inline constexpr int64_t kStartPageKeepSeconds = 600;
void sweep_signin_leftovers();

// Where the device record goes; called on a thread of its own. Returns false when the record is
// held for this run only.
using DeviceRecordStore = bool (*)(std::string_view entry, std::string_view record);
// nullptr puts the key store back; tests put a refusing store in.
void set_device_record_store(DeviceRecordStore store);
// Where sign-out removes the record from; nullptr puts the key store back.
using DeviceRecordRemover = void (*)(std::string_view entry);
void set_device_record_remover(DeviceRecordRemover remover);

// The toast shown when the device record survived a sign-out.
inline constexpr std::string_view kSignOutKept =
    "This computer's key store kept the device key, so Zovra Studio will be signed in again at its next start.";
// "Sign out on this device": removes the record, forgets the session, shows the sign-in screen.
void sign_out_device();

// The sign-in screen (drawn while "screen" is "signin") and the bodies of its card's steps.
void signin_screen();
void signin_start_step();
void signin_code_step();
// The account card of the Settings page: versions, back to the editor, sign out on this device.
void account_page();

}  // namespace zv
