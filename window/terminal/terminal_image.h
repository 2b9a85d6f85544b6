// window/terminal/terminal_image.h — the terminal's rows as an image of their own: each row's cells
// composed on the CPU from the glyph bitmaps of the font atlas into a texture, and drawn a few
// rows to an opaque quad. With a software GL driver a glyph quad costs several microseconds, a
// quad of rows little more than its pixels, and a row that did not change is neither composed
// nor uploaded again.
// TerminalGlyphs and compose_terminal_row are pure code; TerminalImage is GL, window thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

#include "window/redraw.h"
#include "window/terminal/terminal_screen.h"

namespace zv {

// The coverage bitmaps of a font's glyphs, copied out of the atlas's one-channel pixels, so that
// the atlas itself need not stay in memory.
class TerminalGlyphs {
 public:
  struct Glyph {
    int x = 0, y = 0;           // the bitmap's offset from the pen, pixels
    int width = 0, height = 0;  // 0: nothing to draw
    size_t at = 0;              // first byte in pixels()
  };

  // From the atlas's pixels (`width` x `height`, one byte each) as `font`'s glyphs place them.
  // False when the glyphs' bitmaps are not one atlas texel per pixel (a scaled or denser font).
  bool build(const ImFont& font, std::span<const uint8_t> atlas, int width, int height);
  void clear();
  bool empty() const { return font_ == nullptr; }

  // The bitmap of a glyph of the font built from (a pointer into its Glyphs); empty when it has
  // none here (a glyph that joined the font since).
  Glyph of(const ImFontGlyph* glyph) const;
  const uint8_t* pixels() const { return pixels_.data(); }

 private:
  const ImFont* font_ = nullptr;
  std::vector<Glyph> glyphs_;  // as font_->Glyphs
  std::vector<uint8_t> pixels_;
};

// A row's pixels as composed: BGRA bytes (0xAARRGGBB words), opaque.
struct TerminalRowPixels {
  std::vector<uint32_t> pixels;  // width x height
  int width = 0, height = 0;
  int used = 0;                  // pixels from the left that differ from the widget background
};

// Composes row `row` of the snapshot: every cell's background (the widget's own where the cell
// has none), then its characters in its text colour, a column `cell` pixels wide from x = 0 at
// whole pixels, each glyph at the pen of its cell. `out` is `width` x `height` pixels.
void compose_terminal_row(const TerminalSnapshot& snapshot, uint16_t row, bool dark, const ImFont& font,
                          const TerminalGlyphs& glyphs, float cell, TerminalRowPixels& out);

// Which rows of a terminal's snapshots changed from one to the next. Each row carries a
// generation that changes whenever its pixels do: every new one is above all before it.
class TerminalRowCache {
 public:
  // Every row changed (another size, other colours, other glyph bitmaps).
  void reset(uint16_t rows);
  // Whether row `row` of the snapshot differs from what the cache holds for it; if it does, the
  // cache takes it and gives it a new generation.
  bool take(const TerminalSnapshot& snapshot, uint16_t row);
  uint64_t generation(uint16_t row) const { return rows_[row].generation; }
  size_t size() const { return rows_.size(); }

 private:
  struct Row {
    std::vector<TerminalCell> cells;
    uint64_t generation = 0;  // 0: holds nothing yet
  };
  std::vector<Row> rows_;
};

// What to draw of a terminal's texture: rows first_row to first_row + rows, `used` pixels from
// the left (the rest shows only the widget background, as do rows no quad holds).
struct TerminalQuad {
  ImTextureID texture = nullptr;
  uint16_t first_row = 0, rows = 0;
  int used = 0;
};

// The quads of `texture` for the rows of `cache`, a few rows each, given the pixels each row
// uses; a quad whose rows use none is left out. A quad's texture identifier changes whenever the
// generation of one of its rows does.
void terminal_quads(const TerminalRowCache& cache, std::span<const int> used, unsigned texture,
                    std::vector<TerminalQuad>& out);

// The texture of one terminal's rows, a row of cells to a band of `row_height` pixels, drawn a few
// rows to a quad: a software driver fills a quad a few rows high faster a pixel than one a row
// high. A quad's generation, the newest of its rows', rides in the upper half of its texture
// identifier, which the renderer drops: the host's digest and tile hashes see every change.
class TerminalImage {
 public:
  TerminalImage() = default;
  ~TerminalImage();
  TerminalImage(const TerminalImage&) = delete;
  TerminalImage& operator=(const TerminalImage&) = delete;

  // Brings the texture up to the snapshot: rows whose cells (or colours, or glyphs) changed are
  // composed and uploaded. False when there is no texture to draw from (no GL context).
  bool update(const TerminalSnapshot& snapshot, bool dark, const ImFont& font, float cell, int row_height);

  const std::vector<TerminalQuad>& quads() const { return quads_; }
  // Where draw_copied copies the quads from (no framebuffer where the driver gives none).
  CopiedImage* copied() { return &copied_; }
  int width() const { return width_; }
  int height() const { return height_; }

  uint64_t last_frame = 0;  // the toolkit frame that last drew it

 private:
  bool glyphs_current(const ImFont& font);
  void release();

  unsigned texture_ = 0;
  CopiedImage copied_;  // of texture_
  int width_ = 0, height_ = 0, row_height_ = 0;
  bool dark_ = false;
  TerminalGlyphs glyphs_;
  const ImFont* glyphs_font_ = nullptr;  // what glyphs_ was last built from, built or not
  int glyphs_count_ = 0;
  unsigned atlas_texture_ = 0;
  int atlas_height_ = 0;
  TerminalRowCache rows_;
  std::vector<int> used_;      // each row's TerminalRowPixels::used
  std::vector<int> uploaded_;  // each row's pixels in the texture that may differ from the background
  std::vector<TerminalQuad> quads_;
  TerminalRowPixels scratch_;
};

}  // namespace zv
