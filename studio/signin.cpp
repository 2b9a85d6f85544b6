// studio/signin.cpp — the sign-in screen's requests and its finish step: the e-mail code flow
// and the device record that every sign-in ends with.
// Uses the runtime's JSON, text, state and key-store built-ins, the service client and toasts.
#include "studio/signin.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/http.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/main_view.h"
#include "window/toasts.h"

namespace zv {
namespace {

bool keep_in_key_store(std::string_view entry, std::string_view record) { return keychain_set(entry, record); }

void remove_from_key_store(std::string_view entry) { keychain_delete(entry); }

DeviceRecordStore g_store = keep_in_key_store;         // frame thread only
DeviceRecordRemover g_remover = remove_from_key_store;  // frame thread only

// The device record on its way to the key store, on a thread of its own: the desktop's keyring
// may hold the call up for as long as it asks the user (a password for a new keyring), and the
// window keeps drawing meanwhile.
struct RecordWrite {
  DeviceRecordStore store = nullptr;
  std::string entry, record;
  std::string step;  // the sign-in's step before, which it keeps
  bool kept = false;
  std::atomic<bool> done{false};
};

std::shared_ptr<RecordWrite> g_writing;  // frame thread only; while one is under way

// The device record read off the frame at start, when this run doesn't know it yet: a locked
// keyring asks for its password before it answers.
struct RecordRead {
  std::string entry;
  std::string step;  // the sign-in's step before
  std::atomic<bool> done{false};
};

std::shared_ptr<RecordRead> g_reading;  // frame thread only

// {"id","secret","email"} of a device, compact, in that order.
std::string device_record(std::string_view id, std::string_view secret, std::string_view email) {
  return JsonObject().text("id", id).text("secret", secret).text("email", email).take();
}

}  // namespace

void set_device_record_store(DeviceRecordStore store) { g_store = store != nullptr ? store : keep_in_key_store; }
void set_device_record_remover(DeviceRecordRemover remover) {
  g_remover = remover != nullptr ? remover : remove_from_key_store;
}

void signin_request_code() {
  StrValue email = lower_case(trim(state_get(kEmailField)));
  if (email.view().find('@') == std::string_view::npos) {
    state_set(kSigninMsg, "Type your full email address.");
    return;
  }
  const std::string body = JsonObject().text("email", email).text("device_name", kDeviceName).take();
  StrValue reply = core_post_unsigned("/v1/auth/email/start", body);
  int64_t status = last_http_status();
  if (status != 200) {
    state_set(kSigninMsg, core_error_text(reply, status));
    return;
  }
  state_set(kSigninEmail, email);
  state_set(kSigninStep, kCodeStep);
  state_set(kCodeField, "");
  state_set(kSigninMsg, "");
}

void signin_submit_code() {
  const std::string body = JsonObject()
                               .text("email", state_get(kSigninEmail))
                               .text("code", trim(state_get(kCodeField)))
                               .text("device_name", kDeviceName)
                               .take();
  StrValue reply = core_post_unsigned("/v1/auth/email/verify", body);
  finish_sign_in(reply, last_http_status());
}

void signin_use_other_email() { state_set(kSigninStep, ""); }

bool finish_sign_in(std::string_view body, int64_t status) {
  const std::optional<JsonDoc> reply = status == 200 ? json_document(body) : std::nullopt;
  const std::optional<StrValue> id = reply ? member(*reply, "device_id") : std::nullopt;
  const std::optional<StrValue> secret = reply ? member(*reply, "device_secret") : std::nullopt;
  if (!id || !secret) {
    state_set(kSigninMsg, core_error_text(body, status));
    return false;
  }
  // The record goes to the key store only; when the store refuses it, the runtime keeps it in
  // memory for this run, and the user is told rather than a file being written.
  auto write = std::make_shared<RecordWrite>();
  write->store = g_store;
  write->entry = device_entry().str();
  write->record = device_record(*id, *secret, member(*reply, "email").value_or(StrValue()));
  write->step = state_get(kSigninStep).str();
  g_writing = write;
  g_reading.reset();  // what the start was reading gives way to the new record
  state_set(kSigninStep, kKeyringStep);
  state_set(kSigninMsg, "");
  const auto store = [](RecordWrite& w) { w.kept = w.store(w.entry, w.record); };
  run_off_frame(write, store, store);
  return true;
}

bool signin_storing() { return g_writing != nullptr; }

bool device_record_ready() {
  const StrValue entry = device_entry();
  if (g_reading && g_reading->entry != entry.view()) g_reading.reset();  // read for another entry
  if (g_reading) {
    if (!g_reading->done.load(std::memory_order_acquire)) return false;
    g_reading.reset();
    return true;
  }
  if (keychain_known(entry)) return true;
  auto read = std::make_shared<RecordRead>();
  read->entry = entry.str();
  read->step = state_get(kSigninStep).str();
  g_reading = read;
  state_set(kSigninStep, kKeyringStep);
  const auto look_up = [](RecordRead& r) { (void)keychain_get(r.entry); };
  run_off_frame(read, look_up, look_up);
  return false;
}

void signin_keyring_poll() {
  if (!g_writing && g_reading && g_reading->done.load(std::memory_order_acquire)) {
    // The start goes on in the next frame, with the record at hand.
    state_set(kSigninStep, g_reading->step);
    start_main_screen_again();
    return;
  }
  if (!g_writing || !g_writing->done.load(std::memory_order_acquire)) return;
  const bool kept = g_writing->kept;
  state_set(kSigninStep, g_writing->step);
  g_writing.reset();
  forget_session();
  show_screen(kMainScreen);
  start_main_screen_again();
  // A toast over the main screen: "signin.msg" would still show it after a later sign-out.
  if (!kept) toast(kNotRemembered);
}

void sign_out_device() {
  // The store's entry, this run's copy (a refused store) and an old key file all go: the
  // credentials leave the machine, and no later read in this run finds them again. A store that
  // keeps the entry anyway would sign the next start in again, so the user hears of it.
  g_remover(device_entry());
  forget_session();
  show_screen(kSigninScreen);
  if (!device_field("id").empty()) toast(kSignOutKept);
}

}  // namespace zv
