// window/editor/code_row.cpp — drawing one row of coloured code on the character grid: ASCII
// stretches of one run in one call, every other character at its own column, so the columns stay
// on the grid whatever the font's advances.
#include "window/editor/code_row.h"

#include <algorithm>
#include <cstddef>

#include "window/editor/editor_core.h"

namespace zv {

void draw_code_row(ImDrawList* list, const CodeGrid& grid, float y, std::string_view text, size_t begin, size_t end,
                   std::span<const HighlightRun> runs, size_t offset, size_t& run, Color plain) {
  // Runs are in order and touch, so their ends rise: the row's first run is found by halving.
  const auto ends_before_row = [&](const HighlightRun& r) { return r.end + offset <= begin; };
  const auto from = runs.begin() + std::ptrdiff_t(std::min(run, runs.size()));
  run = size_t(std::partition_point(from, runs.end(), ends_before_row) - runs.begin());
  int column = 0;
  size_t pos = begin;
  while (pos < end) {
    while (run < runs.size() && runs[run].end + offset <= pos) ++run;
    const size_t run_end = run < runs.size() ? std::min(runs[run].end + offset, end) : end;
    const ImU32 color = to_imgui(run < runs.size() ? runs[run].color : plain);
    size_t stretch = pos;
    int stretch_column = column;
    const auto flush = [&](size_t upto) {
      if (upto > stretch) {
        add_text(list, grid.font, grid.size, ImVec2(grid.left + float(stretch_column) * grid.cell, y), color,
                 text.substr(stretch, upto - stretch));
      }
    };
    while (pos < run_end) {
      const unsigned char byte = static_cast<unsigned char>(text[pos]);
      if (byte >= 0x20 && byte < 0x7F) {
        ++column;
        ++pos;
        continue;
      }
      flush(pos);
      size_t length = 1;
      const char32_t c = utf8_at(text, pos, &length);
      if (c >= 0x80) {
        add_text(list, grid.font, grid.size, ImVec2(grid.left + float(column) * grid.cell, y), color,
                 text.substr(pos, length));
      }
      column += editor_char_columns(c, column);
      pos += length;
      stretch = pos;
      stretch_column = column;
    }
    flush(pos);
  }
}

}  // namespace zv
