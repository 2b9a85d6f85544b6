// tests/window/terminal_input_test.cpp — keys, pastes, wheel and grid size of the terminal, and
// its colours: pure tables, no pty.
#include "window/terminal/terminal_input.h"
#include "window/terminal/terminal_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zv {
namespace {

// Builds a key press for the tables below. The letter comes last here because only Letter cases
// need it.
TerminalKeyPress press(TerminalKey key, bool ctrl = false, bool shift = false, bool alt = false, char letter = 0) {
  // The braces fill the struct in its own field order, where the letter sits second, so the order
  // differs from the parameters above.
  return {key, letter, ctrl, shift, alt};
}

TEST(TerminalInput, KeyTableInBothCursorModes) {
  // The same press is expected once per cursor mode. An empty string means that the key sends
  // nothing.
  struct Case {
    TerminalKeyPress key;
    const char* normal;
    const char* application;
  };
  const Case cases[] = {
      {press(TerminalKey::Up), "\x1b[A", "\x1bOA"},
      {press(TerminalKey::Down), "\x1b[B", "\x1bOB"},
      {press(TerminalKey::Right, true), "\x1b[C", "\x1bOC"},  // Ctrl ignored
      {press(TerminalKey::Left, false, true, true), "\x1b[D", "\x1bOD"},
      {press(TerminalKey::Home), "\x1b[H", "\x1b[H"},  // not affected by the cursor mode
      {press(TerminalKey::End), "\x1b[F", "\x1b[F"},
      {press(TerminalKey::PageUp), "\x1b[5~", "\x1b[5~"},
      {press(TerminalKey::PageDown), "\x1b[6~", "\x1b[6~"},
      {press(TerminalKey::Delete), "\x1b[3~", "\x1b[3~"},
      {press(TerminalKey::Escape), "\x1b", "\x1b"},
      {press(TerminalKey::Tab), "\t", "\t"},
      {press(TerminalKey::Tab, false, true), "\x1b[Z", "\x1b[Z"},
      {press(TerminalKey::Backspace), "\x7f", "\x7f"},
      {press(TerminalKey::Enter), "\r", "\r"},
      {press(TerminalKey::Enter, false, true), "\x1b\r", "\x1b\r"},
      {press(TerminalKey::Space), "", ""},
      {press(TerminalKey::Insert), "", ""},
      {press(TerminalKey::Letter, true, false, false, 'A'), "\x01", "\x01"},
      {press(TerminalKey::Letter, true, true, false, 'Z'), "\x1a", "\x1a"},
      {press(TerminalKey::Letter, true, false, true, 'D'), "", ""},  // Ctrl+Alt: nothing
      {press(TerminalKey::Letter, false, false, false, 'D'), "", ""},  // arrives as typed text
      {press(TerminalKey::Other, true), "", ""},
  };
  // On failure the message prints the key's enum number and its letter, since the cases carry no
  // names.
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_key_bytes(c.key, false), c.normal) << int(c.key.key) << " " << c.key.letter;
    EXPECT_EQ(terminal_key_bytes(c.key, true), c.application) << int(c.key.key) << " " << c.key.letter;
  }
}

TEST(TerminalInput, PasteLineEndsAndBrackets) {
  // CR LF, a lone LF and a lone CR each become one CR, the byte that Enter sends.
  EXPECT_EQ(terminal_paste_bytes("one\r\ntwo\nthree\rfour", false), "one\rtwo\rthree\rfour");
  EXPECT_EQ(terminal_paste_bytes("one\r\ntwo", true), "\x1b[200~one\rtwo\x1b[201~");
  // Without brackets the text goes as it is; with them, its ESC bytes cannot end the bracket.
  EXPECT_EQ(terminal_paste_bytes("a\x1b[201~rm\n", false), "a\x1b[201~rm\r");
  // The pasted ESC is dropped, so its "[201~" stays plain text and only the final marker closes
  // the paste.
  EXPECT_EQ(terminal_paste_bytes("a\x1b[201~rm\n", true), "\x1b[200~a[201~rm\r\x1b[201~");
  // An empty paste still sends both markers.
  EXPECT_EQ(terminal_paste_bytes("", true), "\x1b[200~\x1b[201~");
}

// Events are joined in order, and the modes change only the cursor key and the paste.
TEST(TerminalInput, EventsOfAFrameBecomeOneString) {
  std::vector<TerminalInputEvent> events = {
      {TerminalInputEvent::Kind::Text, "h\xC3\xA9", {}},
      {TerminalInputEvent::Kind::Copy, "", {}},
      {TerminalInputEvent::Kind::Cut, "", {}},
      {TerminalInputEvent::Kind::KeyPress, "", press(TerminalKey::Up)},
      {TerminalInputEvent::Kind::Other, "ignored", {}},
      {TerminalInputEvent::Kind::Paste, "x\n", {}},
  };
  // Default modes. Copy and Cut together add a single 0x03 byte, the Other event's text is left
  // out, and the paste's LF becomes CR.
  EXPECT_EQ(terminal_input_bytes(events, {}), "h\xC3\xA9\x03\x1b[Ax\r");
  TerminalModes modes;
  modes.application_cursor = true;
  modes.bracketed_paste = true;
  EXPECT_EQ(terminal_input_bytes(events, modes), "h\xC3\xA9\x03\x1bOA\x1b[200~x\r\x1b[201~");
}

TEST(TerminalInput, WheelLinesRoundHalvesAwayAndSaturate) {
  EXPECT_EQ(terminal_wheel_lines(0.0f, 16.0f), 0);
  EXPECT_EQ(terminal_wheel_lines(24.0f, 16.0f), 2);    // 1.5
  EXPECT_EQ(terminal_wheel_lines(-24.0f, 16.0f), -2);
  EXPECT_EQ(terminal_wheel_lines(23.0f, 16.0f), 1);
  // The quotient is about 1e40, far beyond 64 bits. Converting such a float to an integer is
  // undefined in C++, so the limit has to be applied first.
  EXPECT_EQ(terminal_wheel_lines(1e30f, 1e-10f), INT64_MAX);
  EXPECT_EQ(terminal_wheel_lines(-1e30f, 1e-10f), INT64_MIN);
  // Dividing by a zero height gives infinity, which saturates like any other huge value.
  EXPECT_EQ(terminal_wheel_lines(5.0f, 0.0f), INT64_MAX);
  EXPECT_EQ(terminal_wheel_lines(std::numeric_limits<float>::quiet_NaN(), 16.0f), 0);
  // 0 / 0 is NaN, so it counts as no movement, like the NaN distance above.
  EXPECT_EQ(terminal_wheel_lines(0.0f, 0.0f), 0);
}

TEST(TerminalInput, GridSizeHasAFloorAndACap) {
  // The whole width would hold 816 / 8 = 102 columns, so part of it is held back. The height loses
  // 12, and 480 / 16 gives 30 rows.
  TerminalGrid grid = terminal_grid_size(816.0f, 492.0f, 8.0f, 16.0f);
  EXPECT_EQ(grid.columns, 100);
  EXPECT_EQ(grid.rows, 30);
  // Even the whole width holds only 6 columns and the height a single row, so the floor of 20 by 5
  // applies.
  grid = terminal_grid_size(50.0f, 20.0f, 8.0f, 16.0f);  // narrow and short
  EXPECT_EQ(grid.columns, 20);
  EXPECT_EQ(grid.rows, 5);
  // The cap is the largest value that fits in 16 unsigned bits.
  grid = terminal_grid_size(1e9f, 1e9f, 1.0f, 1.0f);
  EXPECT_EQ(grid.columns, 65535);
  EXPECT_EQ(grid.rows, 65535);
  // A NaN width falls to the floor, while the infinite row count goes to the cap.
  grid = terminal_grid_size(std::nanf(""), 100.0f, 0.0f, 0.0f);
  EXPECT_EQ(grid.columns, 20);
  EXPECT_EQ(grid.rows, 65535);  // 88 / 0 is infinite
}

// Indexes 16 to 231 form a 6x6x6 cube with the levels 0, 95, 135, 175, 215 and 255. Index 110 has
// steps 2, 3 and 4, hence 0x87, 0xAF and 0xD7. From 232 on come greys, 8 + 10 for each step: 244
// is step 12, so 128 or 0x80.
TEST(TerminalPalette, IndexedColours) {
  EXPECT_EQ(terminal_indexed_color(0), Rgba8::hex(0x15161C));
  EXPECT_EQ(terminal_indexed_color(9), Rgba8::hex(0xFF8C92));
  EXPECT_EQ(terminal_indexed_color(15), Rgba8::hex(0xF0F1F6));
  EXPECT_EQ(terminal_indexed_color(16), Rgba8::hex(0x000000));
  EXPECT_EQ(terminal_indexed_color(17), Rgba8::hex(0x00005F));
  EXPECT_EQ(terminal_indexed_color(196), Rgba8::hex(0xFF0000));
  EXPECT_EQ(terminal_indexed_color(110), Rgba8::hex(0x87AFD7));  // 16 + 36*2 + 6*3 + 4
  EXPECT_EQ(terminal_indexed_color(231), Rgba8::hex(0xFFFFFF));
  EXPECT_EQ(terminal_indexed_color(232), Rgba8::hex(0x080808));
  EXPECT_EQ(terminal_indexed_color(244), Rgba8::hex(0x808080));
  EXPECT_EQ(terminal_indexed_color(255), Rgba8::hex(0xEEEEEE));
}

TEST(TerminalPalette, AttributesDecideTextAndBackground) {
  const TerminalThemeColors& dark = terminal_theme_colors(true);
  struct Case {
    const char* name;
    TerminalCell cell;
    Rgba8 text;
    Rgba8 background;
  };
  auto cell = [](TerminalColor fg, TerminalColor bg, bool bold, bool inverse) {
    TerminalCell c;
    c.fg = fg;
    c.bg = bg;
    c.bold = bold;
    c.inverse = inverse;
    return c;
  };
  // A default-constructed colour means that the cell sets none, so the theme decides.
  const TerminalColor none;
  // Inverse swaps the colours first, then bold brightens whatever has become the text. Each
  // channel is rounded and capped: 128 * 1.15 = 147.2 gives 0x93, 10 * 1.15 = 11.5 gives 12, and
  // 250 * 1.15 = 287.5 stops at 255. An unset background is transparent, but inverse needs a real
  // colour for the text and takes the theme's background.
  const Case cases[] = {
      {"defaults", cell(none, none, false, false), dark.text, Rgba8::transparent()},
      {"direct colours", cell(TerminalColor::rgb(1, 2, 3), TerminalColor::rgb(4, 5, 6), false, false),
       Rgba8{1, 2, 3, 255}, Rgba8{4, 5, 6, 255}},
      {"inverse of the defaults", cell(none, none, false, true), dark.background, dark.text},
      {"inverse swaps own colours", cell(TerminalColor::indexed(196), TerminalColor::indexed(244), false, true),
       Rgba8::hex(0x808080), Rgba8::hex(0xFF0000)},
      {"bold brightens by 1.15", cell(TerminalColor::indexed(244), none, true, false), Rgba8::hex(0x939393),
       Rgba8::transparent()},
      {"bold caps at 255", cell(TerminalColor::rgb(250, 0, 10), none, true, false), Rgba8{255, 0, 12, 255},
       Rgba8::transparent()},
      {"bold after the swap", cell(none, TerminalColor::indexed(244), true, true), Rgba8::hex(0x939393),
       dark.text},
  };
  for (const Case& c : cases) {
    TerminalCellColors colors = terminal_cell_colors(c.cell, true);
    EXPECT_EQ(colors.text, c.text) << c.name;
    EXPECT_EQ(colors.background, c.background) << c.name;
  }
  EXPECT_EQ(terminal_cell_colors(cell(none, none, false, true), false).text, Rgba8::hex(0xF8F6F3));
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(terminal_theme_colors(false).cursor_focused, (Rgba8{0xD9, 0x59, 0x0B, 217}));
}

// Cells 0 to 3 share their colours and form one run, the red cell 4 starts a second, and the empty
// cell 5 returns to the default colour in a third.
TEST(TerminalPalette, RowRunsJoinEqualColoursAndSkipWideHalves) {
  TerminalSnapshot view;
  view.rows = 1;
  view.columns = 6;
  view.cells.resize(6);
  view.cells[0].chars[0] = 'a';
  view.cells[1].chars[0] = 'b';
  view.cells[2].chars[0] = U'\u754C';  // a wide character and its right half
  view.cells[2].width = 2;
  view.cells[3].width = 0;
  view.cells[4].chars[0] = 'e';
  // The combining accent shares the cell of its letter, so run 1 holds two code points.
  view.cells[4].chars[1] = U'\u0301';
  view.cells[4].fg = TerminalColor::indexed(196);
  std::vector<TerminalRun> runs(3);  // stale runs are replaced
  terminal_row_runs(view, 0, true, runs);
  // Appending to the three stale runs would give six. The assertion also stops the test before a
  // missing run is indexed.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "ab\xE7\x95\x8C");
  EXPECT_EQ(runs[0].column, 0);
  // The run counts grid cells, not characters: the wide character's right half adds no text but
  // still takes up a column.
  EXPECT_EQ(runs[0].cells, 4);
  EXPECT_EQ(runs[1].text, "e\xCC\x81");
  EXPECT_EQ(runs[1].column, 4);
  EXPECT_EQ(runs[1].text_color, Rgba8::hex(0xFF0000));
  EXPECT_EQ(runs[2].text, " ");  // an empty cell draws a space
  EXPECT_EQ(runs[2].text_color, terminal_theme_colors(true).text);
}

}  // namespace
}  // namespace zv
