// window/terminal/terminal_input.cpp — key, paste and wheel translation for the terminal. Pure code.
#include "window/terminal/terminal_input.h"

#include <cmath>

namespace zv {

// Bytes come straight from the key and its modifiers, with no state kept between presses; an empty
// string means the key sends nothing.
std::string terminal_key_bytes(const TerminalKeyPress& press, bool application_cursor) {
  // Only the four arrows use this prefix; Home and End keep ESC [ in both modes.
  const char* cursor = application_cursor ? "\x1bO" : "\x1b[";
  switch (press.key) {
    case TerminalKey::Up: return std::string(cursor) + "A";
    case TerminalKey::Down: return std::string(cursor) + "B";
    case TerminalKey::Right: return std::string(cursor) + "C";
    case TerminalKey::Left: return std::string(cursor) + "D";
    case TerminalKey::Home: return "\x1b[H";
    case TerminalKey::End: return "\x1b[F";
    case TerminalKey::PageUp: return "\x1b[5~";
    case TerminalKey::PageDown: return "\x1b[6~";
    case TerminalKey::Delete: return "\x1b[3~";
    case TerminalKey::Escape: return "\x1b";
    case TerminalKey::Tab: return press.shift ? "\x1b[Z" : "\t";
    case TerminalKey::Backspace: return "\x7f";
    case TerminalKey::Enter: return press.shift ? "\x1b\r" : "\r";
    case TerminalKey::Space:
    case TerminalKey::Insert: return {};
    case TerminalKey::Letter:
      if (press.ctrl && !press.alt && press.letter >= 'A' && press.letter <= 'Z') {
        // A gives 1, C gives 3, Z gives 26; Shift makes no difference.
        return std::string(1, char(press.letter - 'A' + 1));
      }
      return {};
    case TerminalKey::Other: break;
  }
  return {};
}

std::string terminal_paste_bytes(std::string_view text, bool bracketed_paste) {
  std::string out;
  // Each bracket marker is 6 bytes and the loop never lengthens the text, so this is the most the
  // result can need.
  out.reserve(text.size() + 12);
  if (bracketed_paste) out += "\x1b[200~";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The pair is taken first, or its LF would become a second CR: "a\r\nb\nc" gives "a\rb\rc". A
    // lone CR falls through to the plain copy.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
      ++i;
    } else if (c == '\n') {
      out += '\r';
    } else if (c == '\x1b' && bracketed_paste) {
      // Only the ESC byte goes: a pasted ESC [201~ leaves the harmless text [201~.
      continue;
    } else {
      out += c;
    }
  }
  if (bracketed_paste) out += "\x1b[201~";
  return out;
}

std::string terminal_input_bytes(std::span<const TerminalInputEvent> events, const TerminalModes& modes) {
  std::string out;
  for (const TerminalInputEvent& event : events) {
    switch (event.kind) {
      case TerminalInputEvent::Kind::Copy: out += '\x03'; break;
      case TerminalInputEvent::Kind::Paste: out += terminal_paste_bytes(event.text, modes.bracketed_paste); break;
      case TerminalInputEvent::Kind::Text: out += event.text; break;
      case TerminalInputEvent::Kind::KeyPress: out += terminal_key_bytes(event.key, modes.application_cursor); break;
      case TerminalInputEvent::Kind::Cut:
      case TerminalInputEvent::Kind::Other: break;
    }
  }
  return out;
}

int64_t terminal_wheel_lines(float delta, float row_height) noexcept {
  // With rows 20 high, a delta of 50 is 2.5 rows and gives 3, and -50 gives -3.
  float lines = std::round(delta / row_height);
  if (std::isnan(lines)) return 0;
  // Casting a float outside the range of int64_t is undefined, so both ends, infinities included,
  // are caught before the cast.
  if (lines >= 0x1p63f) return INT64_MAX;
  if (lines <= -0x1p63f) return INT64_MIN;
  return int64_t(lines);
}

namespace {

uint16_t cells_in(float length, float inset, float cell, uint16_t minimum) noexcept {
  float count = std::floor((length - inset) / cell);
  // Written as a negation because every comparison with NaN is false.
  if (!(count >= float(minimum))) return minimum;  // also not a number
  if (count >= 65535.0f) return 65535;
  return uint16_t(count);
}

}  // namespace

TerminalGrid terminal_grid_size(float width, float height, float cell_width, float row_height) noexcept {
  // The inset counts on both sides: a width of 800 with cells 8 wide gives (800 - 16) / 8 = 98
  // columns.
  return {cells_in(height, 2 * kTerminalInsetTop, row_height, 5), cells_in(width, 2 * kTerminalInsetLeft, cell_width, 20)};
}

}  // namespace zv
