// studio/signin.h — the sign-in screen's logic: the e-mail code requests and the finish step
// shared with the Google sign-in. The screen's drawing calls these from its buttons.
#pragma once

#include <cstdint>
#include <string_view>

namespace zv {

// State keys of the sign-in screen. The two fields' keys are their labels.
inline constexpr std::string_view kSigninStep = "signin.step";    // "", "google" or "code"
inline constexpr std::string_view kSigninMsg = "signin.msg";      // shown under the card; "" none
inline constexpr std::string_view kSigninEmail = "signin.email";  // where the code was sent
inline constexpr std::string_view kEmailField = "email address";
inline constexpr std::string_view kCodeField = "6-digit code";

// Sent as "device_name" with every sign-in request.
inline constexpr std::string_view kDeviceName = "Zovra Studio on linux";

// The toast shown when the key store would not keep the device record: the sign-in holds for
// this run only.
inline constexpr std::string_view kNotRemembered =
    "You're signed in, but this computer's key store didn't keep the device key, so Zovra Studio "
    "will ask you to sign in again next time.";

// "Email me a sign-in code": sends the trimmed, lower-cased address to "/v1/auth/email/start"
// (blocking) and moves to the code step, or leaves a message.
void signin_request_code();
// "Sign in" on the code step: sends the address and the trimmed code to "/v1/auth/email/verify"
// (blocking) and finishes the sign-in with the reply.
void signin_submit_code();
// "Use a different email": back to the first step.
void signin_use_other_email();

// Completes a sign-in from a reply: a 200 with "device_id" and "device_secret" stores the device
// record and opens the main screen; anything else leaves the service's error text as message.
void finish_sign_in(std::string_view body, int64_t status);

// Where the device record goes. Returns false when the record is held for this run only.
using DeviceRecordStore = bool (*)(std::string_view entry, std::string_view record);
// nullptr puts the key store back; tests put a refusing store in.
void set_device_record_store(DeviceRecordStore store);

// The sign-in screen (drawn while "screen" is "signin") and the bodies of its card's steps.
void signin_screen();
void signin_start_step();
void signin_code_step();
// The account card of the Settings page: versions, back to the editor, sign out on this device.
void account_page();

}  // namespace zv
