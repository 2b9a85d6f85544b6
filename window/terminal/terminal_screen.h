// window/terminal/terminal_screen.h — the terminal's screen model: the emulator's parser and grids, our
// own scroll-back ring, the program's mode flags and a snapshot for drawing. Not thread-safe on
// its own: the session guards it with its screen lock.
//
// Drawing from a snapshot (the widget, once a frame, under one hold of the screen lock):
//
//   TerminalSnapshot view;                       // reuse it across frames: no reallocation
//   session.snapshot(view);                      // copies the visible rows, cursor and modes
//   for (uint16_t row = 0; row < view.rows; ++row)
//     terminal_row_runs(view, row, dark, runs);  // terminal_palette.h: coloured runs per row
//   if (view.cursor_shown()) ...                 // cell (cursor_row, cursor_column)
//
// The snapshot's rows are the rows the view shows: when the primary grid is scrolled back by
// scroll_offset lines, its first min(scroll_offset, rows) rows come from the scroll-back (the
// oldest of them first) and the rest are the top of the live grid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "window/terminal/terminal_filter.h"

namespace zv {

inline constexpr uint64_t kTerminalScrollbackLines = 5000;  // lines of scroll-back per session

struct TerminalColor {
  enum class Kind : uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  uint8_t index = 0;         // Indexed: 0 to 255
  uint8_t r = 0, g = 0, b = 0;  // Rgb

  static constexpr TerminalColor indexed(uint8_t i) noexcept { return {Kind::Indexed, i, 0, 0, 0}; }
  static constexpr TerminalColor rgb(uint8_t red, uint8_t green, uint8_t blue) noexcept {
    return {Kind::Rgb, 0, red, green, blue};
  }
  friend constexpr bool operator==(const TerminalColor&, const TerminalColor&) = default;
};

inline constexpr int kTerminalCellChars = 6;  // a base character and up to five combining ones

struct TerminalCell {
  char32_t chars[kTerminalCellChars] = {};  // chars[0] == 0: an empty cell (drawn as one space)
  TerminalColor fg;                         // Default: the theme's text colour
  TerminalColor bg;                         // Default: no background
  uint8_t width = 1;                        // 2: a wide character; 0: continues the one on its left
  bool bold = false;
  bool inverse = false;
  friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

// The mode flags the program has switched; all off at start.
struct TerminalModes {
  bool application_cursor = false;  // arrows send ESC O x instead of ESC [ x
  bool bracketed_paste = false;
  bool cursor_hidden = false;
  bool alternate_screen = false;
  friend bool operator==(const TerminalModes&, const TerminalModes&) = default;
};

struct TerminalSnapshot {
  uint16_t rows = 0;
  uint16_t columns = 0;
  std::vector<TerminalCell> cells;  // rows × columns, row by row
  uint64_t scroll_offset = 0;       // lines the shown grid is scrolled back, as clamped by the model
  uint64_t scrollback_lines = 0;    // lines the primary grid's scroll-back holds (at most 5000)
  uint64_t session_offset = 0;      // the session's own offset (up to 5000 even when fewer are held)
  uint16_t cursor_row = 0;          // on the live grid
  uint16_t cursor_column = 0;
  TerminalModes modes;

  const TerminalCell& at(uint16_t row, uint16_t column) const { return cells[size_t(row) * columns + column]; }
  // The cursor is drawn only when the program shows it and the view is not scrolled back.
  bool cursor_shown() const noexcept { return !modes.cursor_hidden && session_offset == 0 && scroll_offset == 0; }
};

// Appends the cell's characters as UTF-8, or one space for an empty cell.
void append_cell_text(const TerminalCell& cell, std::string& out);
// A row's characters as UTF-8, empty cells as spaces, trailing spaces removed.
std::string terminal_row_text(const TerminalSnapshot& snapshot, uint16_t row);

class TerminalScreen {
 public:
  // A primary grid with kTerminalScrollbackLines of scroll-back and an alternate grid without.
  TerminalScreen(uint16_t rows, uint16_t columns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Parses the program's output, in order, through filter_terminal_output; sequences may be
  // split across calls.
  void feed(std::string_view bytes);
  // Parses what filter_terminal_output gave out for a piece of output, with a filter of the
  // caller's own (a session filters on its reader thread); feed is filter, then this.
  void feed_filtered(std::string_view filtered);
  // The bytes the emulator answered to the program's queries (device attributes, cursor
  // position, ...) since the last call; they belong on the pty's input.
  std::string take_replies();

  // Both grids; the primary grid pushes lines to (or pulls them back from) the scroll-back. The
  // scroll region and the side margins become the whole screen again, as in xterm.
  void resize(uint16_t rows, uint16_t columns);
  uint16_t rows() const noexcept;
  uint16_t columns() const noexcept;

  // The active grid's scroll-back offset, clamped to the lines it holds (always 0 on the
  // alternate grid, which has none); the primary grid keeps its own while the alternate is on.
  void set_scroll_offset(uint64_t lines);
  uint64_t scroll_offset() const noexcept;
  uint64_t scrollback_lines() const noexcept;

  TerminalModes modes();
  void snapshot(TerminalSnapshot& into);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv
