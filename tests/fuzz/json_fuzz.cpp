// The JSON getters on any text and path: results or runtime errors, never a crash. The input is
// a path, a line feed, then the JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/error.h"
#include "tests/fuzz/fuzz_support.h"
#include "runtime/json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::let_runtime_errors_throw();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view path = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);
  if (!zv::json_valid(text)) return 0;
  // Off the window thread a runtime error throws; a path that leads nowhere is such an error.
  try {
    if (zv::json_has(text, path)) {
      (void)zv::json_text(text, path);
      try { (void)zv::json_len(text, path); } catch (const zv::ThreadEndedByRuntimeError&) {}
      try { (void)zv::json_int(text, path); } catch (const zv::ThreadEndedByRuntimeError&) {}
    }
    (void)zv::json_text(text, "");
  } catch (const zv::ThreadEndedByRuntimeError&) {
    __builtin_trap();  // json_has said the value is there, and the whole document always writes
  }
  (void)zv::json_pair(path, zv::json_quote(text));
  return 0;
}
