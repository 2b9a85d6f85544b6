// studio/signin_screen.cpp — the sign-in screen (drawn while "screen" is "signin") with the e-mail
// code steps, and the account card of the Settings page with its sign-out.
// Uses runtime/ and window/ headers only; the requests and the finish step are in signin.cpp.

#include <string>
#include <string_view>

#include "runtime/state.h"
#include "runtime/text.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/main_view.h"
#include "studio/signin.h"
#include "window/fields.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/widgets.h"

namespace zv {
namespace {

constexpr std::string_view kStudioVersion = "0.4.10";  // the one the version reply is compared with
constexpr std::string_view kBuildPlatform = "linux x86_64";

constexpr double kLogoSize = 56;  // points

// The icon's glyph, then the text.
std::string with_icon(std::string_view name, std::string_view text) {
  std::string out(icon(name).view());
  out += text;
  return out;
}

// The e-mail half of the first step, below the Google half.
void signin_email_half() {
  vertical_space(12);
  caption("OR USE YOUR EMAIL");
  text_input(kEmailField, "");
  vertical_space(4);
  if (button(with_icon("envelope", "  Email me a sign-in code"))) signin_request_code();
}

}  // namespace

void signin_start_step() {
  signin_google_half();
  signin_email_half();
}

void signin_code_step() {
  label(with_icon("envelope", "  Check your email"));
  std::string sent_to = "We sent a 6-digit code to ";
  sent_to += state_get(kSigninEmail).view();
  sent_to += ". It can take a minute — look in Junk/Spam too.";
  secondary_label(sent_to);
  vertical_space(6);
  text_input(kCodeField, "");
  vertical_space(4);
  row_start();
  const bool submit = accent_button("Sign in");
  const bool other = button("Use a different email");
  row_end();
  if (submit) {
    signin_submit_code();
  } else if (other) {
    signin_use_other_email();
  }
}

void signin_screen() {
  logo(kLogoSize);
  vertical_space(6);
  heading("Sign in to Zovra Studio");
  secondary_label("Write fast, safe programs in Zovra — with Claude, GPT or Terminal AI at your side.");
  vertical_space(18);
  // The card follows the step as it was before the poll: a callback handled now shows its
  // outcome from the next frame on.
  const StrValue step = state_get(kSigninStep);
  if (step.view() == kGoogleStep) signin_google_poll();
  if (step.view() == kKeyringStep) signin_keyring_poll();
  card([&] {
    if (step.view() == kGoogleStep) {
      signin_google_wait();
    } else if (step.view() == kKeyringStep) {
      row_start();
      spinner();
      label(kKeyringWaiting);
      row_end();
      secondary_label(kKeyringHint);
    } else if (step.view() == kCodeStep) {
      signin_code_step();
    } else {
      signin_start_step();
    }
  });
  vertical_space(10);
  const StrValue message = state_get(kSigninMsg);
  if (!message.empty()) secondary_label(message.view());
  vertical_space(20);
  std::string note = with_icon("lock", "  No passwords are stored. Zovra Studio ");
  note += kStudioVersion;
  note += " · invitation only for now";
  caption(note);
}

void account_page() {
  label(with_icon("user", "  Account"));
  std::string versions = "Zovra Studio ";
  versions += kStudioVersion;
  versions += "  ·  Zovra ";
  versions += state_get(kZovrVersion).view();
  versions += "  ·  ";
  versions += kBuildPlatform;
  caption(versions);
  row_start();
  const bool back = button(with_icon("arrow-right", "  Back to the editor"));
  const bool sign_out = button(with_icon("sign-out", "  Sign out on this device"));
  row_end();
  if (back) show_view(kEditorView);
  if (sign_out) sign_out_device();
}

}  // namespace zv
