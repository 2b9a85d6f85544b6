// The terminal's screen model on any program output: the bytes as they are, split in two feeds,
// then again after a resize, and read back as the widget does. The first and last bytes choose
// the new size, so every corpus file is plain program output.
#include <cstdint>
#include <string_view>

#include "window/terminal/terminal_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  zv::TerminalScreen screen(24, 80);
  screen.feed(output.substr(0, size / 2));
  screen.feed(output.substr(size / 2));
  if (size > 0) screen.resize(uint16_t(1 + data[0] % 60), uint16_t(1 + data[size - 1] % 200));
  screen.feed(output);
  (void)screen.take_replies();
  screen.set_scroll_offset(size * 37 % 6000);
  zv::TerminalSnapshot view;
  screen.snapshot(view);
  for (uint16_t row = 0; row < view.rows; ++row) (void)zv::terminal_row_text(view, row);
  return 0;
}
