// window/editor/code_row.h — one visual row of coloured code on a character grid, as the code
// editor and the chat's code blocks draw it. Window thread only; uses the toolkit's draw list.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "window/editor/highlight.h"
#include "window/theme.h"
#include "window/toolkit.h"

namespace zv {

// Where the grid's columns are and how its text is drawn.
struct CodeGrid {
  ImFont* font = nullptr;
  float size = 0;  // font size, points
  float left = 0;  // x of column 0
  float cell = 0;  // width of one column
};

// Draws text[begin, end) at y, each byte in the colour of the run holding it; the runs' byte
// ranges start at `offset` in the text, and bytes past them are `plain`. `run` is where the row's
// first run is looked for and is left at its last run, so rows drawn downwards share one walk.
void draw_code_row(ImDrawList* list, const CodeGrid& grid, float y, std::string_view text, size_t begin, size_t end,
                   std::span<const HighlightRun> runs, size_t offset, size_t& run, Color plain);

}  // namespace zv
