// window/terminal/terminal_palette.h — the terminal's colours: the widget's theme colours, the 256-colour
// palette, how a cell's attributes become its text and background colours, and the joining of
// a snapshot row into coloured runs. Pure code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window/rgba.h"
#include "window/terminal/terminal_screen.h"

namespace zv {

// Straight alpha throughout (the renderer blends straight colours).
struct TerminalThemeColors {
  Rgba8 background;        // widget fill, corner radius 10
  Rgba8 border_focused;    // 1 point, corner radius 10
  Rgba8 border_unfocused;
  Rgba8 text;              // cells without a foreground of their own
  Rgba8 cursor_focused;    // the focused border colour at 85 % opacity
  Rgba8 cursor_unfocused;  // outline; also the "the program ended" notice
  Rgba8 failure;           // the failure text of a session that could not start
};

const TerminalThemeColors& terminal_theme_colors(bool dark) noexcept;

// 0-15 the fixed table, 16-231 the 6 x 6 x 6 cube, 232-255 the grey ramp; opaque.
Rgba8 terminal_indexed_color(uint8_t index) noexcept;

struct TerminalCellColors {
  Rgba8 text;
  Rgba8 background;  // alpha 0: none
};

// Foreground and background as drawn: inverse swaps them (a cell without a background of its
// own then takes the widget background as its text colour), bold brightens the text by 1.15.
TerminalCellColors terminal_cell_colors(const TerminalCell& cell, bool dark) noexcept;

// A run of adjacent cells of one text colour and background, drawn in the monospace family at
// size 13 from its first column without wrapping.
struct TerminalRun {
  std::string text;       // UTF-8; an empty cell contributes one space
  uint16_t column = 0;    // first column
  uint16_t cells = 0;     // columns covered (a wide character counts two)
  Rgba8 text_color;
  Rgba8 background;       // alpha 0: none
};

// Replaces `runs` with the runs of one row of the snapshot; the right halves of wide
// characters are skipped. `runs` keeps its storage from frame to frame.
void terminal_row_runs(const TerminalSnapshot& snapshot, uint16_t row, bool dark, std::vector<TerminalRun>& runs);

}  // namespace zv
