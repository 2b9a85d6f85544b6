// studio/core.cpp — the device record in the key store and the service's error texts.
// Uses the runtime's key store, JSON, text and state built-ins.

#include "studio/core.h"

#include <optional>
#include <string>

#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"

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
  if (std::optional<JsonDoc> reply = json_document(body)) {
    if (std::optional<StrValue> error = reply->text("error")) return *error;
  }
  return concat("Zovra Core error ", int_to_text(status));
}

}  // namespace zv
