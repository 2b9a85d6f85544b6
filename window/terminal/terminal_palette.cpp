// window/terminal/terminal_palette.cpp — terminal colours and the joining of cells into runs. Pure code.
#include "window/terminal/terminal_palette.h"

#include <algorithm>

#include "window/theme.h"

namespace zv {

namespace {

// The widget wears the theme's own colours, so a change of palette reaches it too.
constexpr TerminalThemeColors theme_colors(bool dark) noexcept {
  auto side = [dark](const ThemeColor& color) { return dark ? color.dark : color.light; };
  return {
      .background = side(kFieldFill),
      .border_focused = side(kAccentColor),
      .border_unfocused = side(kContainerBorder),
      .text = side(kPlainText),
      .cursor_focused = with_alpha(side(kAccentColor), 217),
      .cursor_unfocused = side(kMutedText),
      .failure = side(kFailureText),
  };
}

// Both sets are constants, so the references terminal_theme_colors returns stay valid for the
// whole run.
constexpr TerminalThemeColors kLight = theme_colors(false);
constexpr TerminalThemeColors kDark = theme_colors(true);

constexpr uint32_t kFirstSixteen[16] = {
    0x15161C, 0xF07178, 0xA6DA95, 0xEED49F, 0x82AAFF, 0xC792EA, 0x7FDBCA, 0xC8CBD8,
    0x5A5E70, 0xFF8C92, 0xBEEBAA, 0xFFE1AA, 0xA0BEFF, 0xDCAAFA, 0x96EBDC, 0xF0F1F6,
};

// Levels 0 to 5 give 0, 95, 135, 175, 215 and 255; the formula alone would turn level 0 into 55.
constexpr uint8_t cube_level(int level) noexcept { return level == 0 ? 0 : uint8_t(55 + 40 * level); }

Rgba8 resolve(const TerminalColor& color, Rgba8 fallback) noexcept {
  switch (color.kind) {
    case TerminalColor::Kind::Indexed: return terminal_indexed_color(color.index);
    case TerminalColor::Kind::Rgb: return {color.r, color.g, color.b, 255};
    case TerminalColor::Kind::Default: break;
  }
  return fallback;
}

// In 32-bit floats, as the toolkit computes colours.
uint8_t brighten(uint8_t channel) noexcept {
  // The half rounds to nearest as the cast truncates, and the cap comes before the cast: 100 gives
  // 115, 222 and above give 255.
  return uint8_t(std::min(255.0f, float(channel) * 1.15f + 0.5f));
}

}  // namespace

const TerminalThemeColors& terminal_theme_colors(bool dark) noexcept { return dark ? kDark : kLight; }

Rgba8 terminal_indexed_color(uint8_t index) noexcept {
  if (index < 16) return Rgba8::hex(kFirstSixteen[index]);
  if (index < 232) {
    // Index 208 is cube 192, levels 5, 2 and 0, so the colour is 255, 135, 0.
    int cube = index - 16;
    return {cube_level(cube / 36), cube_level(cube / 6 % 6), cube_level(cube % 6), 255};
  }
  // Runs from 8 at index 232 to 238 at index 255, so it fits a byte.
  uint8_t grey = uint8_t(8 + 10 * (index - 232));
  return {grey, grey, grey, 255};
}

TerminalCellColors terminal_cell_colors(const TerminalCell& cell, bool dark) noexcept {
  const TerminalThemeColors& theme = terminal_theme_colors(dark);
  Rgba8 text = resolve(cell.fg, theme.text);
  bool own_background = cell.bg.kind != TerminalColor::Kind::Default;
  Rgba8 background = own_background ? resolve(cell.bg, theme.text) : Rgba8::transparent();
  if (cell.inverse) {
    Rgba8 foreground = text;
    text = own_background ? background : theme.background;
    background = foreground;
  }
  // Comes after the swap, so an inverse bold cell brightens the colour its text is drawn in, and
  // its background stays as it was.
  if (cell.bold) text = {brighten(text.r), brighten(text.g), brighten(text.b), text.a};
  return {text, background};
}

void terminal_row_runs(const TerminalSnapshot& snapshot, uint16_t row, bool dark, std::vector<TerminalRun>& runs) {
  // Counts the runs filled by this call; entries past it are left from an earlier row and are
  // overwritten before new ones are added.
  size_t used = 0;
  if (row < snapshot.rows) {
    for (uint16_t col = 0; col < snapshot.columns; ++col) {
      const TerminalCell& cell = snapshot.at(row, col);
      if (cell.width == 0) continue;
      TerminalCellColors colors = terminal_cell_colors(cell, dark);
      // Looked up again for each cell, since emplace_back may move the runs.
      TerminalRun* run = used > 0 ? &runs[used - 1] : nullptr;
      // Compares the colours as drawn, so cells with different attributes that come out alike
      // share a run.
      if (run == nullptr || run->text_color != colors.text || run->background != colors.background) {
        if (used == runs.size()) runs.emplace_back();
        run = &runs[used++];
        run->text.clear();
        run->column = col;
        run->cells = 0;
        run->text_color = colors.text;
        run->background = colors.background;
      }
      append_cell_text(cell, run->text);
      // A wide character in the last column would reach past the grid: at column 79 of 80 its run
      // covers 1 cell, not 2.
      run->cells = uint16_t(std::min<int>(snapshot.columns - run->column, run->cells + cell.width));
    }
  }
  // Drops what a row with more runs left behind; a row outside the snapshot ends with no runs.
  runs.resize(used);
}

}  // namespace zv
