// studio/core.cpp — the device record in the key store and the service's error texts.
// Uses the runtime's key store, JSON, text and state built-ins.

#include "studio/core.h"

#include <optional>
#include <string>

#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core_client.h"

namespace zv {

StrValue device_entry() {
  StrValue entry = state_get(kDeviceEntryKey);
  return entry.empty() ? StrValue::literal("device") : entry;
}

namespace {

// A missing record, text that isn't JSON and an absent member all give the same empty value, so a
// caller can't tell them apart. Validity is tested before the member is looked up.
StrValue record_member(const StrValue& record, std::string_view name) {
  if (record.empty() || !json_valid(record) || !json_has(record, name)) return StrValue();
  return json_text(record, name);
}

}  // namespace

StrValue device_field(std::string_view name) {
  if (name == "email") {
    StrValue demo = state_get(kDemoEmailKey);
    if (!demo.empty()) return demo;
  }
  return record_member(keychain_get(device_entry()), name);
}

// Both members come from one read, so an id is never paired with the secret of a record stored in
// between.
DeviceKeys device_keys() {
  const StrValue record = keychain_get(device_entry());
  return {record_member(record, "id"), record_member(record, "secret")};
}

StrValue core_error_text(std::string_view body, int64_t status) {
  // These three statuses are settled before the body is parsed, so an "error" member in their
  // replies is not shown. For status 0 the body itself goes in the parentheses.
  switch (status) {
    case 429:
      return StrValue::literal("Too many requests for now — wait a few minutes.");
    case 403:
      return StrValue::literal(
          "Zovra didn't accept this device's key. Try again; if it keeps happening, sign out and "
          "back in.");
    case 0:
      return value_from_string("Can't reach Zovra right now — check the internet connection. (" +
                               std::string(body) + ")");
    default:
      break;
  }
  // With status 500, the body {"error":"Bad file"} shows "Bad file"; a body without a readable
  // "error" shows "Zovra Core error 500".
  if (std::optional<JsonDoc> reply = json_document(body)) {
    if (std::optional<StrValue> error = reply->text("error")) return *error;
  }
  return concat("Zovra Core error ", int_to_text(status));
}

CompilerReply compiler_reply(std::string_view job) {
  const ServiceReply answer = job_reply(job);
  CompilerReply reply;
  reply.status = answer.status;
  if (!answer.json) {
    reply.text = core_error_text(answer.body, answer.status);
    return reply;
  }
  const std::optional<StrValue> ok = member(*answer.json, "ok");
  const std::optional<StrValue> messages = member(*answer.json, "messages");
  // Here "messages" is dropped, and the program may still be absent, so callers must test for it.
  if (ok && *ok == "true") {
    reply.kind = CompilerReply::Kind::Accepted;
    reply.program = member(*answer.json, "program");
  } else if (ok && messages) {
    reply.kind = CompilerReply::Kind::Problems;
    reply.text = *messages;
  } else {
    // Reached when "ok" is missing, or isn't "true" and has no "messages" with it; kind keeps its
    // default.
    reply.text = StrValue(kReplyWithoutResult);
  }
  return reply;
}

StrValue last_check_errors(std::string_view proj) { return state_get(concat(kLastErrorsPrefix, proj)); }

void forget_last_check_errors(std::string_view proj) { state_set(concat(kLastErrorsPrefix, proj), ""); }

void set_override_path(std::string_view rel) { state_set(kOverridePath, rel); }

// Status 0 is stored as "0", which stays distinct from a key never set.
void set_core_status(int64_t status) { state_set(kCoreStatus, int_to_text(status)); }

void set_zovr_version(std::string_view version) { state_set(kZovrVersion, version); }

// An empty argument undoes its half: device_entry and device_field take empty state as unset.
void use_demo_device(std::string_view entry, std::string_view email) {
  state_set(kDeviceEntryKey, entry);
  state_set(kDemoEmailKey, email);
}

}  // namespace zv
