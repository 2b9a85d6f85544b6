// The UI-script parser on any script text; its messages on stderr stay valid UTF-8 (run it with
// -close_fd_mask=2: one message per step not understood is too many to read).
#include <cstdint>
#include <string_view>

#include "runtime/text.h"
#include "window/ui_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  (void)zv::ui_script_parse(script);
  if (!zv::utf8_valid(zv::quoted(script))) __builtin_trap();
  return 0;
}
