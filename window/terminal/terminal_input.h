// window/terminal/terminal_input.h — what the terminal widget sends to the program: keys, typed text and
// pastes as bytes, the wheel as scroll-back lines, and the grid size for a widget rectangle.
// Pure code; the widget maps the toolkit's events onto these structs and calls the functions.
//
//   key press               bytes (x is O in application cursor mode, else [)
//   Up / Down / Right / Left ESC x A / B / C / D   (Ctrl, Alt and Shift ignored)
//   Home / End              ESC [H / ESC [F
//   Page Up / Page Down     ESC [5~ / ESC [6~
//   Delete                  ESC [3~
//   Escape                  ESC
//   Tab                     09, with Shift ESC [Z
//   Backspace               7F
//   Enter                   0D, with Shift ESC 0D
//   Space, Insert           nothing (a space arrives as typed text)
//   a letter A-Z            with Ctrl and without Alt: 01 to 1A; else nothing
//   anything else           nothing
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "window/terminal/terminal_screen.h"

namespace zv {

enum class TerminalKey : uint8_t {
  Other, Up, Down, Right, Left, Home, End, PageUp, PageDown, Delete, Escape, Tab, Backspace, Enter,
  Space, Insert, Letter,
};

struct TerminalKeyPress {
  TerminalKey key = TerminalKey::Other;
  char letter = 0;  // 'A' to 'Z' when key is Letter
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// One input event of the frame, in order. The window's copy, cut and paste commands arrive as
// Copy, Cut and Paste, never also as the key presses of their chords; key releases and
// pointer, wheel and focus events are Other.
struct TerminalInputEvent {
  enum class Kind : uint8_t { Copy, Cut, Paste, Text, KeyPress, Other };
  Kind kind = Kind::Other;
  std::string text;        // Paste and Text
  TerminalKeyPress key;    // KeyPress (auto-repeated presses too)
};

std::string terminal_key_bytes(const TerminalKeyPress& press, bool application_cursor);

// CR LF and then every remaining LF become CR. With bracketed paste on, the text is wrapped in
// ESC [200~ ... ESC [201~ and its own ESC bytes are removed, so a pasted text cannot end the
// bracket early and have the rest run as typed keys.
std::string terminal_paste_bytes(std::string_view text, bool bracketed_paste);

// The frame's events as one byte string: copy sends 03 (an interrupt, nothing is copied), cut
// sends nothing, typed text its UTF-8 bytes unchanged.
std::string terminal_input_bytes(std::span<const TerminalInputEvent> events, const TerminalModes& modes);

// Scroll-back lines for a vertical wheel delta (positive = further back): delta / row height
// to the nearest whole number, halves away from zero, saturated; not a number gives 0.
int64_t terminal_wheel_lines(float delta, float row_height) noexcept;

// Text starts 8 points right of and 6 below the widget's corner; the grid leaves 16 points of
// width and 12 of height.
inline constexpr float kTerminalInsetLeft = 8.0f;
inline constexpr float kTerminalInsetTop = 6.0f;
inline constexpr float kTerminalFontSize = 13.0f;  // monospace family
inline constexpr float kTerminalMinHeight = 120.0f;

struct TerminalGrid {
  uint16_t rows = 0;
  uint16_t columns = 0;
};

// floor((width - 16) / cell width) columns and floor((height - 12) / row height) rows, at
// least 20 columns and 5 rows, at most 65535 each.
TerminalGrid terminal_grid_size(float width, float height, float cell_width, float row_height) noexcept;

}  // namespace zv
