// Tests of the terminal's rows as an image: a composed row shows what the toolkit's own glyph
// quads of the row's runs would draw texel for pixel, wide cells keep the columns after them, and
// only the rows that changed take new generations and change the quads that draw them.

#include "window/terminal/terminal_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/support/headless.h"
#include "window/terminal/terminal_input.h"
#include "window/terminal/terminal_palette.h"

namespace zv {
namespace {

using test::Headless;

// The real fonts take seconds to build: one toolkit context for the tests that compose rows.
class TerminalRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui_ = new Headless(true); }
  static void TearDownTestSuite() {
    delete ui_;
    ui_ = nullptr;
  }
  static Headless* ui_;
};
Headless* TerminalRows::ui_ = nullptr;

struct Composer {
  ImFont* font = font_at(FontFamily::Monospace, kTerminalFontSize);
  float cell = text_size(font, kTerminalFontSize, "M").x;
  TerminalGlyphs glyphs;

  Composer() {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const size_t size = size_t(atlas.TexWidth) * size_t(atlas.TexHeight);
    EXPECT_TRUE(glyphs.build(*font, std::span<const uint8_t>(atlas.TexPixelsAlpha8, size), atlas.TexWidth, atlas.TexHeight));
  }

  TerminalRowPixels row(const TerminalSnapshot& view, uint16_t r, bool dark = true) {
    TerminalRowPixels out;
    out.width = int(std::ceil(float(view.columns) * cell));
    out.height = int(kTerminalFontSize);
    compose_terminal_row(view, r, dark, *font, glyphs, cell, out);
    return out;
  }
};

TerminalSnapshot screen_of(uint16_t rows, uint16_t columns, const std::string& bytes) {
  TerminalScreen screen(rows, columns);
  screen.feed(bytes);
  TerminalSnapshot view;
  screen.snapshot(view);
  return view;
}

Rgba8 rgba_of(uint32_t pixel) {
  return {uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel), uint8_t(pixel >> 24)};
}

// The row as the toolkit draws it: each run's background, then its text as glyph quads, each
// quad's pixels (centres inside it) taking the atlas texel under them, blended in floats.
std::vector<Rgba8> toolkit_row(const TerminalSnapshot& view, uint16_t r, bool dark, const Composer& c, int width) {
  const int height = int(kTerminalFontSize);
  std::vector<Rgba8> out(size_t(width) * size_t(height), terminal_theme_colors(dark).background);
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  std::vector<TerminalRun> runs;
  terminal_row_runs(view, r, dark, runs);
  ImDrawList list(ImGui::GetDrawListSharedData());
  for (const TerminalRun& run : runs) {
    const int x0 = int(float(run.column) * c.cell), x1 = std::min(width, int(float(run.column + run.cells) * c.cell));
    for (int y = 0; y < height && run.background.a != 0; ++y) {
      for (int x = x0; x < x1; ++x) out[size_t(y) * size_t(width) + size_t(x)] = run.background;
    }
    list._ResetForNewFrame();
    list.PushClipRect(ImVec2(-1e4f, -1e4f), ImVec2(1e4f, 1e4f));
    list.PushTextureID(atlas.TexID);
    add_text(&list, c.font, kTerminalFontSize, ImVec2(float(run.column) * c.cell, 0), to_imgui(run.text_color), run.text);
    for (int q = 0; q + 3 < list.VtxBuffer.Size; q += 4) {
      const ImDrawVert& lo = list.VtxBuffer[q];
      const ImDrawVert& hi = list.VtxBuffer[q + 2];
      const Rgba8 text = run.text_color;
      for (int y = std::max(0, int(lo.pos.y)); y < std::min(height, int(std::ceil(hi.pos.y))); ++y) {
        for (int x = std::max(0, int(lo.pos.x)); x < std::min(width, int(std::ceil(hi.pos.x))); ++x) {
          const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
          if (cx < lo.pos.x || cx >= hi.pos.x || cy < lo.pos.y || cy >= hi.pos.y) continue;
          const float u = lo.uv.x + (cx - lo.pos.x) / (hi.pos.x - lo.pos.x) * (hi.uv.x - lo.uv.x);
          const float v = lo.uv.y + (cy - lo.pos.y) / (hi.pos.y - lo.pos.y) * (hi.uv.y - lo.uv.y);
          const int tx = int(u * float(atlas.TexWidth)), ty = int(v * float(atlas.TexHeight));
          const float a = float(atlas.TexPixelsAlpha8[size_t(ty) * size_t(atlas.TexWidth) + size_t(tx)]) / 255 *
                          float(text.a) / 255;
          Rgba8& p = out[size_t(y) * size_t(width) + size_t(x)];
          const auto mix = [&](uint8_t over, uint8_t under) { return uint8_t(std::lround(over * a + under * (1 - a))); };
          p = {mix(text.r, p.r), mix(text.g, p.g), mix(text.b, p.b), 255};
        }
      }
    }
  }
  return out;
}

TEST_F(TerminalRows, ShowWhatTheToolkitsGlyphQuadsDraw) {
  Composer c;
  ASSERT_EQ(c.cell, std::floor(c.cell)) << "cells of whole pixels: the toolkit's quads land on texels";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain", "The quick brown fox jumps over the lazy dog 0123456789 {}[]()<>"},
      {"colours", "\x1b[31mred\x1b[0m \x1b[1;32mbold green\x1b[0m \x1b[38;5;208mindexed\x1b[0m \x1b[38;2;10;200;120mrgb"},
      {"backgrounds", "\x1b[44m blue \x1b[0m \x1b[48;2;60;20;90mrgb bg\x1b[0m \x1b[7minverse\x1b[0m \x1b[1;7mbold inverse"},
      {"box drawing", "┌─┬─┐ │a│"},
      {"accents and scripts", "naïve café λόγος данные"},
      {"blank", ""},
  };
  for (bool dark : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (dark ? ", dark" : ", light"));
      const TerminalSnapshot view = screen_of(2, 72, k.bytes);
      const TerminalRowPixels row = c.row(view, 0, dark);
      const std::vector<Rgba8> expected = toolkit_row(view, 0, dark, c, row.width);
      const Rgba8 background = terminal_theme_colors(dark).background;
      int wrong = 0, past_used = 0;
      for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
          const Rgba8 want = expected[size_t(y) * size_t(row.width) + size_t(x)];
          if (x >= row.used) {
            past_used += want != background;  // what the widget's own fill shows there
            continue;
          }
          const Rgba8 got = rgba_of(row.pixels[size_t(y) * size_t(row.width) + size_t(x)]);
          wrong += std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1 || got.a != 255;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(past_used, 0);
      EXPECT_EQ(row.used == 0, k.bytes.empty());
    }
  }
}

// A wide character takes its two columns whatever its glyph's advance: what follows it is drawn
// where a row of two spaces per wide character draws it (the last column: a glyph may reach a
// little into the next).
TEST_F(TerminalRows, WideCellsKeepTheColumnsAfterThem) {
  Composer c;
  struct Case {
    const char* name;
    std::string wide, narrow;
  };
  const Case cases[] = {
      {"CJK", "日本語|x", "      |x"},
      {"emoji", "😀🚀|x", "    |x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TerminalRowPixels wide = c.row(screen_of(1, 20, k.wide), 0);
    const TerminalRowPixels narrow = c.row(screen_of(1, 20, k.narrow), 0);
    const int from = int(float(k.narrow.size() - 1) * c.cell), to = int(float(k.narrow.size()) * c.cell);
    ASSERT_LE(to, std::min(wide.used, narrow.used));
    bool inked = false;
    for (int y = 0; y < wide.height; ++y) {
      for (int x = from; x < to; ++x) {
        const size_t at = size_t(y) * size_t(wide.width) + size_t(x);
        EXPECT_EQ(wide.pixels[at], narrow.pixels[at]) << "at " << x << ", " << y;
        inked = inked || narrow.pixels[at] != narrow.pixels[0];
      }
    }
    EXPECT_TRUE(inked);
  }
}

// Rows are taken when their cells changed, and the quads that hold them change identifier then,
// and only then: the host's digest and tile hashes follow the image through them.
TEST(TerminalRowCache, OnlyRowsThatChangedTakeNewGenerationsAndChangeTheirQuads) {
  TerminalScreen screen(8, 10);
  TerminalSnapshot view;
  TerminalRowCache rows;
  rows.reset(8);
  const std::vector<int> used(8, 60);
  std::vector<TerminalQuad> quads, before;
  std::set<uint64_t> seen;
  const auto takes = [&](const std::string& bytes) {
    screen.feed(bytes);
    screen.snapshot(view);
    std::string taken;
    for (uint16_t r = 0; r < view.rows; ++r) {
      if (!rows.take(view, r)) continue;
      taken += char('0' + r);
      EXPECT_TRUE(seen.insert(rows.generation(r)).second) << "row " << r << " took a generation seen before";
    }
    before = quads;
    terminal_quads(rows, used, 7, quads);
    EXPECT_EQ(quads.size(), 2u);
    taken += " quads";
    for (size_t q = 0; q < quads.size(); ++q) {
      EXPECT_EQ(uintptr_t(quads[q].texture) & 0xFFFFFFFFu, 7u);
      if (before.size() != quads.size() || before[q].texture != quads[q].texture) taken += ' ' + std::to_string(q);
    }
    return taken;
  };
  EXPECT_EQ(takes("a\r\nb\r\nc"), "01234567 quads 0 1");  // a new cache holds nothing
  EXPECT_EQ(takes(""), " quads");
  EXPECT_EQ(takes("\x1b[2;1Hx"), "1 quads 0");               // one cell
  EXPECT_EQ(takes("\x1b[6;1H\x1b[1mx"), "5 quads 1");        // its attributes alone
  EXPECT_EQ(takes("\x1b[2;1H\x1b[0mb"), "1 quads 0");         // back to what it held: a new generation still
  EXPECT_EQ(takes("\x1b[8;1Hd\r\ne"), "0124567 quads 0 1");   // a scroll: row 3 was empty and is again
  EXPECT_EQ(takes("\x1b[2J"), "01467 quads 0 1");            // the rows that held something
  EXPECT_EQ(takes("\x1b[2J"), " quads");                      // cleared again: nothing differs
  rows.reset(8);
  EXPECT_EQ(takes(""), "01234567 quads 0 1");                  // other glyphs or colours
}

}  // namespace
}  // namespace zv
