// window/terminal/terminal_image.cpp — the terminal's rows composed on the CPU, and their texture.
#include "window/terminal/terminal_image.h"

#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "window/terminal/terminal_palette.h"
#include "window/terminal/terminal_session.h"
#include "window/toolkit.h"

namespace zv {

namespace {

// BGRA bytes in memory, the window's own order: the driver copies the texture into the window
// as it stands.
uint32_t pixel_of(Rgba8 c) { return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// `over` at `a` (0-255) over `under`, both opaque: two channels at a time in 16-bit lanes, each
// rounded to the nearest of v / 255.
inline uint32_t mix(uint32_t over, uint32_t under, unsigned a) {
  const unsigned b = 255 - a;
  uint32_t even = (over & 0x00FF00FFu) * a + (under & 0x00FF00FFu) * b + 0x00800080u;
  uint32_t odd = ((over >> 8) & 0x00FF00FFu) * a + ((under >> 8) & 0x00FF00FFu) * b + 0x00800080u;
  even = ((even + ((even >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  odd = ((odd + ((odd >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  return even | odd << 8;
}

uint32_t opaque_pixel_of(Rgba8 c) { return pixel_of({c.r, c.g, c.b, 255}); }

const ImFontGlyph* glyph_for(const ImFont& font, char32_t c) {
  char32_t code = glyph_code(c);
  if (code > IM_UNICODE_CODEPOINT_MAX) code = IM_UNICODE_CODEPOINT_INVALID;  // as the toolkit decodes it
  return font.FindGlyph(ImWchar(code));
}

constexpr uint16_t kRowsPerQuad = 4;

uint64_t g_generation = 0;  // of every image's rows: a row's pixels never come back under an old one

}  // namespace

bool TerminalGlyphs::build(const ImFont& font, std::span<const uint8_t> atlas, int width, int height) {
  clear();
  glyphs_.resize(size_t(font.Glyphs.Size));
  for (int i = 0; i < font.Glyphs.Size; ++i) {
    const ImFontGlyph& g = font.Glyphs[i];
    if (!g.Visible) continue;
    const int u = int(std::lround(g.U0 * float(width))), v = int(std::lround(g.V0 * float(height)));
    const int w = int(std::lround((g.U1 - g.U0) * float(width))), h = int(std::lround((g.V1 - g.V0) * float(height)));
    if (w <= 0 || h <= 0) continue;
    if (std::fabs(float(w) - (g.X1 - g.X0)) > 0.01f || std::fabs(float(h) - (g.Y1 - g.Y0)) > 0.01f) {
      clear();
      return false;
    }
    if (u < 0 || v < 0 || u + w > width || v + h > height) continue;  // its rows aren't in the atlas yet
    Glyph& out = glyphs_[size_t(i)];
    out = {int(std::floor(g.X0)), int(std::floor(g.Y0)), w, h, pixels_.size()};
    for (int y = 0; y < h; ++y) {
      const uint8_t* from = atlas.data() + size_t(v + y) * size_t(width) + size_t(u);
      pixels_.insert(pixels_.end(), from, from + w);
    }
  }
  font_ = &font;
  return true;
}

void TerminalGlyphs::clear() {
  font_ = nullptr;
  glyphs_.clear();
  pixels_.clear();
  pixels_.shrink_to_fit();
}

TerminalGlyphs::Glyph TerminalGlyphs::of(const ImFontGlyph* glyph) const {
  if (font_ == nullptr || glyph == nullptr) return {};
  const ptrdiff_t i = glyph - font_->Glyphs.Data;
  return i >= 0 && size_t(i) < glyphs_.size() ? glyphs_[size_t(i)] : Glyph{};
}

void compose_terminal_row(const TerminalSnapshot& snapshot, uint16_t row, bool dark, const ImFont& font,
                          const TerminalGlyphs& glyphs, float cell, TerminalRowPixels& out) {
  const uint32_t background = pixel_of(terminal_theme_colors(dark).background);
  const int width = out.width, height = out.height;
  out.pixels.resize(size_t(width) * size_t(height));
  // What differs from the widget background ends at the last cell with a background or a
  // character of its own, and a cell further for a glyph that reaches past its cell.
  int last = -1;
  for (uint16_t col = 0; col < snapshot.columns; ++col) {
    const TerminalCell& c = snapshot.at(row, col);
    if (c.width == 0) continue;
    const bool blank = c.chars[0] == 0 || (c.chars[0] == ' ' && c.chars[1] == 0);
    if (!blank || terminal_cell_colors(c, dark).background.a != 0) last = col + c.width - 1;
  }
  const int used = last < 0 ? 0 : std::min(width, int(std::ceil(float(last + 2) * cell)));
  out.used = used;
  // One line of background, copied to the others (a copy runs several pixels at a time).
  if (used > 0) {
    std::fill_n(out.pixels.data(), used, background);
    for (int y = 1; y < height; ++y) {
      std::memcpy(out.pixels.data() + size_t(y) * size_t(width), out.pixels.data(), size_t(used) * sizeof(uint32_t));
    }
  }
  for (uint16_t col = 0; col <= last; ++col) {
    const TerminalCell& c = snapshot.at(row, col);
    if (c.width == 0) continue;
    const TerminalCellColors colors = terminal_cell_colors(c, dark);
    const int x = int(float(col) * cell);
    if (colors.background.a != 0) {
      const int right = std::min(used, int(float(col + c.width) * cell));
      const uint32_t fill = mix(opaque_pixel_of(colors.background), background, colors.background.a);
      for (int y = 0; y < height; ++y) std::fill(out.pixels.data() + size_t(y) * size_t(width) + x,
                                                 out.pixels.data() + size_t(y) * size_t(width) + right, fill);
    }
    const uint32_t text = opaque_pixel_of(colors.text);
    const unsigned text_alpha = colors.text.a;
    float pen = float(x);
    for (int k = 0; k < kTerminalCellChars && c.chars[k] != 0; ++k) {
      const ImFontGlyph* g = glyph_for(font, c.chars[k]);
      if (g == nullptr) continue;
      const TerminalGlyphs::Glyph bitmap = glyphs.of(g);
      const int gx = int(pen) + bitmap.x;
      pen += g->AdvanceX;
      const int x0 = std::max(gx, 0), x1 = std::min(gx + bitmap.width, used);
      const int y0 = std::max(bitmap.y, 0), y1 = std::min(bitmap.y + bitmap.height, height);
      for (int y = y0; y < y1; ++y) {
        const uint8_t* coverage = glyphs.pixels() + bitmap.at + size_t(y - bitmap.y) * size_t(bitmap.width);
        uint32_t* to = out.pixels.data() + size_t(y) * size_t(width);
        for (int px = x0; px < x1; ++px) {
          unsigned a = coverage[px - gx];
          if (a == 0) continue;
          if (text_alpha != 255) a = (a * text_alpha + 127) / 255;
          to[px] = mix(text, to[px], a);
        }
      }
    }
  }
}

void TerminalRowCache::reset(uint16_t rows) { rows_.assign(rows, Row{}); }

bool TerminalRowCache::take(const TerminalSnapshot& snapshot, uint16_t row) {
  Row& held = rows_[row];
  const TerminalCell* cells = snapshot.cells.data() + size_t(row) * snapshot.columns;
  if (held.generation != 0 && std::equal(cells, cells + snapshot.columns, held.cells.begin(), held.cells.end())) {
    return false;
  }
  held.cells.assign(cells, cells + snapshot.columns);
  held.generation = ++g_generation;
  return true;
}

void terminal_quads(const TerminalRowCache& cache, std::span<const int> used, unsigned texture,
                    std::vector<TerminalQuad>& out) {
  out.clear();
  const auto rows = uint16_t(cache.size());
  for (uint16_t first = 0; first < rows; first += kRowsPerQuad) {
    TerminalQuad quad;
    quad.first_row = first;
    quad.rows = std::min<uint16_t>(kRowsPerQuad, uint16_t(rows - first));
    uint64_t newest = 0;
    for (uint16_t r = first; r < first + quad.rows; ++r) {
      quad.used = std::max(quad.used, used[r]);
      newest = std::max(newest, cache.generation(r));
    }
    if (quad.used == 0) continue;
    // Generations only grow: the newest of a quad's rows changes whenever one of them does.
    quad.texture = reinterpret_cast<ImTextureID>(uintptr_t(texture) | uintptr_t(uint32_t(newest)) << 32);
    out.push_back(quad);
  }
}

TerminalImage::~TerminalImage() { release(); }

void TerminalImage::release() {
  if (copied_.framebuffer != 0) {
    const GLuint name = copied_.framebuffer;
    glDeleteFramebuffers(1, &name);
  }
  copied_ = {};
  if (texture_ != 0) {
    const GLuint name = texture_;
    glDeleteTextures(1, &name);
  }
  texture_ = 0;
  width_ = height_ = 0;
  rows_.reset(0);
}

// The glyph bitmaps as the atlas holds them now: read back from its texture when the atlas or
// the font changed since (held-back glyphs join the font during a frame and their rows of the
// texture come after it).
bool TerminalImage::glyphs_current(const ImFont& font) {
  const ImFontAtlas* atlas = font.ContainerAtlas;
  const auto texture = GLuint(reinterpret_cast<uintptr_t>(atlas->TexID));
  if (glyphs_font_ == &font && glyphs_count_ == font.Glyphs.Size && atlas_texture_ == texture &&
      atlas_height_ == atlas->TexHeight) {
    return !glyphs_.empty();
  }
  glyphs_font_ = &font;
  glyphs_count_ = font.Glyphs.Size;
  atlas_texture_ = texture;
  atlas_height_ = atlas->TexHeight;
  rows_.reset(uint16_t(rows_.size()));  // composed from other bitmaps
  GLint bound = 0, pack = 0, width = 0, height = 0, format = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  std::vector<uint8_t> pixels;
  if (width > 0 && height > 0) {
    pixels.resize(size_t(width) * size_t(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // One channel where the host uploads the atlas so; else the renderer's own RGBA, coverage in alpha.
    glGetTexImage(GL_TEXTURE_2D, 0, format == GL_R8 ? GL_RED : GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
  }
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return !pixels.empty() && glyphs_.build(font, pixels, width, height);
}

bool TerminalImage::update(const TerminalSnapshot& snapshot, bool dark, const ImFont& font, float cell, int row_height) {
  const int width = int(std::ceil(float(snapshot.columns) * cell)), height = int(snapshot.rows) * row_height;
  if (width <= 0 || height <= 0) return false;
  if (!glyphs_current(font)) {
    release();  // drawn another way: no texture kept for it
    return false;
  }
  if (texture_ == 0 || width != width_ || height != height_ || row_height != row_height_) {
    release();
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return false;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Unsized: the driver then stores the pixels as they come, in the window's order.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    texture_ = name;
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      copied_ = {framebuffer, width, height};
    } else if (framebuffer != 0) {
      glDeleteFramebuffers(1, &framebuffer);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    width_ = width;
    height_ = height;
    row_height_ = row_height;
    rows_.reset(snapshot.rows);
    used_.assign(snapshot.rows, 0);
    uploaded_.assign(snapshot.rows, width);  // the texture starts out undefined
  }
  if (dark != dark_) {
    dark_ = dark;
    rows_.reset(snapshot.rows);
    uploaded_.assign(snapshot.rows, width);  // another background
  }
  GLint bound = 0, unpack = 0, length = 0;
  bool bound_ours = false;
  const int glyphs_before = font.Glyphs.Size;
  scratch_.width = width;
  scratch_.height = row_height;
  for (uint16_t r = 0; r < snapshot.rows; ++r) {
    if (!rows_.take(snapshot, r)) continue;
    compose_terminal_row(snapshot, r, dark, font, glyphs_, cell, scratch_);
    used_[r] = scratch_.used;
    // Past its own pixels a row shows the background up to what a quad of taller rows draws.
    const int extent = std::max(scratch_.used, uploaded_[r]);
    uploaded_[r] = scratch_.used;
    if (extent == 0) continue;
    if (extent > scratch_.used) {
      const uint32_t background = pixel_of(terminal_theme_colors(dark).background);
      for (int y = 0; y < row_height; ++y) {
        uint32_t* line = scratch_.pixels.data() + size_t(y) * size_t(width);
        std::fill(line + scratch_.used, line + extent, background);
      }
    }
    if (!bound_ours) {
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
      glGetIntegerv(GL_UNPACK_ROW_LENGTH, &length);
      glBindTexture(GL_TEXTURE_2D, texture_);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
      bound_ours = true;
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, int(r) * row_height, extent, row_height, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, scratch_.pixels.data());
  }
  if (bound_ours) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, length);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  }
  terminal_quads(rows_, used_, texture_, quads_);
  // Glyphs that joined the font while composing have no bitmaps here yet: every row again in the
  // next frame, once the atlas holds them.
  if (font.Glyphs.Size != glyphs_before) {
    rows_.reset(snapshot.rows);
    request_terminal_repaint();
  }
  return true;
}

}  // namespace zv
