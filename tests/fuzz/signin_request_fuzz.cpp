// The sign-in listener's request reader on any bytes, whole or cut anywhere: it never crashes, a
// callback's target is a UTF-8 path of "/" or "/?…" without blanks taken from the first line, and
// a head once decided stays decided as more bytes arrive (unless it grows too long).
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/signin_slot.h"
#include "runtime/text.h"

namespace {

using Kind = zv::RequestHead::Kind;

void check(std::string_view got, const zv::RequestHead& head) {
  if (head.kind != Kind::callback) {
    if (!head.target.empty()) __builtin_trap();
    return;
  }
  const std::string& target = head.target;
  if (target != "/" && !target.starts_with("/?")) __builtin_trap();
  if (!zv::utf8_valid(target)) __builtin_trap();
  for (char c : target)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') __builtin_trap();
  const size_t line_end = got.find('\n');
  if (line_end == std::string_view::npos || got.substr(0, line_end).find(target) == std::string_view::npos)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zv::RequestHead whole = zv::read_request_head(bytes);
  check(bytes, whole);
  // The first byte picks a cut: the same bytes as two arrivals.
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const zv::RequestHead early = zv::read_request_head(bytes.substr(0, cut));
  check(bytes.substr(0, cut), early);
  if (early.kind != Kind::incomplete && early.kind != Kind::too_long && whole.kind != Kind::too_long) {
    if (early.kind != whole.kind || early.target != whole.target) __builtin_trap();
  }
  return 0;
}
