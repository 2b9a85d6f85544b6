// studio/core.cpp — the device record in the key store and the service's error texts.
// Uses the runtime's key store, JSON, text and state built-ins.

#include "studio/core.h"

#include <string>

#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core_client.h"

namespace zv {

StrValue device_entry() {
  StrValue entry = state_get("zv.device");
  return entry.empty() ? StrValue::literal("device") : entry;
}

StrValue device_field(std::string_view name) {
  if (name == "email") {
    StrValue demo = state_get("zv.demo.email");
    if (!demo.empty()) return demo;
  }
  StrValue record = keychain_get(device_entry());
  if (record.empty() || !json_valid(record) || !json_has(record, name)) return StrValue();
  return json_text(record, name);
}

StrValue core_error_text(std::string_view body, int64_t status) {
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
  if (json_valid(body) && json_has(body, "error")) return json_text(body, "error");
  return concat("Zovra Core error ", int_to_text(status));
}

CompilerReply compiler_reply(std::string_view job) {
  CompilerReply reply;
  reply.status = job_status(job);
  reply.body = job_output(job);
  if (reply.status != 200 || !json_valid(reply.body)) {
    reply.text = core_error_text(reply.body, reply.status);
    return reply;
  }
  if (json_has(reply.body, "ok") && json_text(reply.body, "ok") == "true") {
    reply.kind = CompilerReply::Kind::Accepted;
  } else if (json_has(reply.body, "ok") && json_has(reply.body, "messages")) {
    reply.kind = CompilerReply::Kind::Problems;
    reply.text = json_text(reply.body, "messages");
  } else {
    reply.text = StrValue(kReplyWithoutResult);
  }
  return reply;
}

}  // namespace zv
