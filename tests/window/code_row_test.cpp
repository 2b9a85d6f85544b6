// tests/window/code_row_test.cpp — one row of coloured code drawn on the character grid: which
// colour and which column each character gets.
#include "window/editor/code_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/headless.h"
#include "window/editor/editor_core.h"
#include "window/toolkit.h"

namespace zv {
namespace {

struct DrawnGlyph {
  char32_t c;
  int column;
  ImU32 colour;
  friend bool operator==(const DrawnGlyph&, const DrawnGlyph&) = default;
};

std::ostream& operator<<(std::ostream& out, const DrawnGlyph& g) {
  return out << "U+" << std::hex << uint32_t(g.c) << std::dec << " col " << g.column << " #" << std::hex << g.colour
             << std::dec;
}

// The glyphs drawn on the row whose top is y, left to right, with the grid column each starts at.
std::vector<DrawnGlyph> glyphs_on_row(ImFont* font, const CodeGrid& grid, float y) {
  using Corners = std::tuple<float, float, float, float>;
  std::map<Corners, const ImFontGlyph*> atlas;
  for (const ImFontGlyph& g : font->Glyphs) atlas.emplace(Corners{g.U0, g.V0, g.U1, g.V1}, &g);
  std::vector<DrawnGlyph> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists) {
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
      auto found = atlas.find(Corners{v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
      if (found == atlas.end() || v[i].pos.y < y || v[i].pos.y >= y + grid.size) continue;
      const float column = (v[i].pos.x - found->second->X0 - grid.left) / grid.cell;
      out.push_back({char32_t(found->second->Codepoint), int(std::lround(column)), v[i].col});
      i += 3;
    }
  }
  return out;
}

// Runs whose ranges start at an offset in the text, a tab, a two-byte character and a byte past
// the last run; the second row is drawn with the run index the first left behind and again from
// a fresh one, and both must match.
TEST(CodeRow, EachCharacterGetsItsRunsColourAndItsGridColumn) {
  test::Headless ui(true);
  const Color keyword = Color::hex(0x983CAA), call = Color::hex(0x2864C8), number = Color::hex(0xBE6414),
              gap = Color::hex(0x101010), plain = Color::hex(0x1C1C22);
  const std::string text = "##if\tb \xC3\xA9z";  // the runs start after "##"
  const std::vector<HighlightRun> runs = {{0, 2, keyword}, {2, 3, gap}, {3, 4, call}, {4, 5, gap}, {5, 7, number}};
  constexpr size_t kOffset = 2;
  ImFont* font = font_at(FontFamily::Monospace, kHighlightFontSize);
  ASSERT_NE(font, nullptr);
  const CodeGrid grid{font, kHighlightFontSize, 100, font->CalcTextSizeA(kHighlightFontSize, FLT_MAX, 0, "M").x};
  const size_t split = 6;  // the first row is "if\tb"
  ui.frame([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    size_t run = 0;
    draw_code_row(list, grid, 100, text, kOffset, split, runs, kOffset, run, plain);
    draw_code_row(list, grid, 200, text, split, text.size(), runs, kOffset, run, plain);
    size_t fresh = 0;
    draw_code_row(list, grid, 300, text, split, text.size(), runs, kOffset, fresh, plain);
  });
  // The tab runs to the tab stop; the next row counts its columns from its own start.
  const std::vector<DrawnGlyph> first = {
      {'i', 0, to_imgui(keyword)}, {'f', 1, to_imgui(keyword)}, {'b', kEditorTabColumns, to_imgui(call)}};
  const std::vector<DrawnGlyph> second = {{U'\u00E9', 1, to_imgui(number)}, {'z', 2, to_imgui(plain)}};
  EXPECT_EQ(glyphs_on_row(font, grid, 100), first);
  EXPECT_EQ(glyphs_on_row(font, grid, 200), second);
  EXPECT_EQ(glyphs_on_row(font, grid, 300), second);
}

}  // namespace
}  // namespace zv
