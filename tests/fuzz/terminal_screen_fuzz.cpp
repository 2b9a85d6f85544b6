// The terminal's screen model on any program output: the bytes as they are, split in two feeds
// with a resize between them and another after, fed again on the last size, and read back as the
// widget does. The first and last bytes choose the first new size, the bytes at a third and at
// the half the second, so every corpus file is plain program output. Where libvterm's parser can
// take the bytes, the filter must also end every sequence where it does (see the oracle).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/terminal_parse_oracle.h"
#include "window/terminal/terminal_screen.h"

namespace {

void check_the_filter_against_libvterm(std::string_view output) {
  if (!zv::test::ParseOracle::can_take(output)) return;
  zv::test::ParseOracle oracle;
  zv::TerminalOutputFilter bytewise;
  std::string out;
  for (const char ch : output) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!(oracle.feed(byte) == zv::test::filter_byte(bytewise, byte, out))) std::abort();
  }
  zv::TerminalOutputFilter whole;
  std::string at_once;
  zv::filter_terminal_output(whole, output, at_once);
  if (at_once != out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  zv::TerminalScreen screen(24, 80);
  screen.feed(output.substr(0, size / 2));
  if (size > 0) screen.resize(uint16_t(1 + data[0] % 60), uint16_t(1 + data[size - 1] % 200));
  screen.feed(output.substr(size / 2));
  if (size > 0) screen.resize(uint16_t(1 + data[size / 3] % 60), uint16_t(1 + data[size / 2] % 200));
  screen.feed(output);
  (void)screen.take_replies();
  screen.set_scroll_offset(size * 37 % 6000);
  zv::TerminalSnapshot view;
  screen.snapshot(view);
  for (uint16_t row = 0; row < view.rows; ++row) (void)zv::terminal_row_text(view, row);
  check_the_filter_against_libvterm(output);
  return 0;
}
