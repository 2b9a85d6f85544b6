// window/font_atlas_file.cpp — a built glyph atlas as bytes and back. The build writes the atlas
// of the default density once (tools: zovra-font-baker) and the program reads it at start-up
// instead of rasterising some 12,000 glyphs. The bytes are only read by the same build that wrote
// them, so glyphs are copied as they lie in memory; every size is still checked before use. Each
// font's glyphs come in two lists, those shown from the start and those held back, and the pixels
// in two blocks, the rows above the held-back bitmaps and those below. The pixels are
// LZ4-compressed: they decompress in a few milliseconds, where zlib took some 60 ms
// of start-up's CPU for barely smaller bytes. No toolkit context needed.

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "window/toolkit.h"

namespace zv {
namespace {

// Written without a terminator and compared first, so bytes of another layout are turned away
// before the reader interprets a field. A change to the order or type of what write_font_atlas
// puts needs a new number here.
constexpr std::string_view kMagic = "zovra-font-atlas-5";  // 5: with glyphs held back
constexpr uint32_t kMostSwaps = 0x110000;                   // more than any font holds glyphs
static_assert(std::is_trivially_copyable_v<ImFontGlyph>);
static_assert(std::is_trivially_copyable_v<GlyphCodeSwap>);

// Appends values as they lie in memory, with no tags or alignment between them, so read_font_atlas
// must get the same types in the same order.
class Writer {
 public:
  template <typename T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes(&value, sizeof value);
  }
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    out_.insert(out_.end(), p, p + size);
  }
  std::vector<unsigned char> take() { return std::move(out_); }

 private:
  std::vector<unsigned char> out_;
};

// Walks the bytes from front to back without owning them. at_ never passes the end, which keeps
// the subtractions below from wrapping.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> in) : in_(in) {}
  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return bytes(&value, sizeof value);
  }
  bool bytes(void* data, size_t size) {
    // Compares with what is left instead of adding to at_, so a huge size can't overflow. With 10
    // bytes and at_ at 8, a request for 4 fails as 4 > 2, and neither data nor at_ changes.
    if (size > in_.size() - at_) return false;
    std::memcpy(data, in_.data() + at_, size);
    at_ += size;
    return true;
  }
  std::span<const unsigned char> rest() const { return in_.subspan(at_); }
  void skip(size_t size) { at_ += std::min(size, in_.size() - at_); }

 private:
  std::span<const unsigned char> in_;
  size_t at_ = 0;
};

// Writes a 64-bit compressed size, then that many bytes. An empty block is the size 0 alone, which
// decompress accepts only for a count of 0.
bool put_pixels(Writer& out, const unsigned char* pixels, int count) {
  if (count == 0) {
    out.put(uint64_t(0));
    return true;
  }
  if (count < 0 || count > LZ4_MAX_INPUT_SIZE) return false;
  std::vector<unsigned char> packed(size_t(LZ4_compressBound(count)));
  const int packed_size = LZ4_compress_HC(reinterpret_cast<const char*>(pixels), reinterpret_cast<char*>(packed.data()),
                                          count, int(packed.size()), LZ4HC_CLEVEL_MAX);
  if (packed_size <= 0) return false;
  out.put(uint64_t(packed_size));
  out.bytes(packed.data(), size_t(packed_size));
  return true;
}

bool decompress(std::span<const unsigned char> packed, unsigned char* pixels, size_t count) {
  if (count == 0) return packed.empty();
  // LZ4 returns a negative number for malformed input and otherwise the bytes it produced, so a
  // block that unpacks to fewer pixels than expected fails too.
  return LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(pixels),
                             int(packed.size()), int(count)) == int(count);
}

}  // namespace

// Moves a glyph edge between textures of different heights that hold it at the same pixel row. Row
// 300 of 1000 is 0.3; at 600 rows it becomes 300 / 600 = 0.5. Rounding to the whole row first
// keeps float error from building up when the edge is moved back later. A row below the shorter
// texture gives a value above 1.
float edge_at_height(float v, int from, int to) { return float(std::lround(double(v) * from)) / float(to); }

// Returns an empty vector on failure. The glyph coordinates and the texture values are written for
// the full height; the reader converts them to the shown rows.
std::vector<unsigned char> write_font_atlas(const ImFontAtlas& atlas, std::span<const AtlasFontTag> tags,
                                            std::span<const GlyphCodeSwap> swaps, int shown_rows,
                                            bool (*held_back)(const ImFontGlyph&)) {
  if (atlas.TexPixelsAlpha8 == nullptr || atlas.TexWidth <= 0 || shown_rows <= 0 || shown_rows > atlas.TexHeight) {
    return {};
  }
  Writer out;
  out.bytes(kMagic.data(), kMagic.size());
  out.put(uint32_t(atlas.TexWidth));
  out.put(uint32_t(atlas.TexHeight));
  out.put(atlas.TexUvScale);
  out.put(atlas.TexUvWhitePixel);
  out.put(atlas.TexUvLines);
  out.put(uint32_t(atlas.Fonts.Size));
  for (int i = 0; i < atlas.Fonts.Size; ++i) {
    const ImFont& font = *atlas.Fonts[i];
    // Tags are matched to fonts by index; a font beyond the end of tags gets a default one, so
    // each font's record has the same fields.
    out.put(i < int(tags.size()) ? tags[size_t(i)] : AtlasFontTag{});
    out.put(font.FontSize);
    out.put(font.Ascent);
    out.put(font.Descent);
    out.put(font.FallbackChar);
    out.put(font.EllipsisChar);
    out.put(font.MetricsTotalSurface);
    // The shown list goes first, then the held-back one, as the reader expects. Within each list
    // the glyphs keep the font's order.
    for (const bool held : {false, true}) {
      std::vector<ImFontGlyph> glyphs;
      for (const ImFontGlyph& glyph : font.Glyphs) {
        if (held_back(glyph) == held) glyphs.push_back(glyph);
      }
      out.put(uint32_t(glyphs.size()));
      out.bytes(glyphs.data(), glyphs.size() * sizeof(ImFontGlyph));
    }
  }
  out.put(uint32_t(swaps.size()));
  out.bytes(swaps.data(), swaps.size() * sizeof(GlyphCodeSwap));
  out.put(uint32_t(shown_rows));
  const size_t row = size_t(atlas.TexWidth);
  // At width 1024, height 1000 and 600 shown rows, the first block holds 614,400 pixels and the
  // second the 409,600 after them. When all rows are shown, the second is empty.
  if (!put_pixels(out, atlas.TexPixelsAlpha8, int(row * size_t(shown_rows))) ||
      !put_pixels(out, atlas.TexPixelsAlpha8 + row * size_t(shown_rows), int(row * size_t(atlas.TexHeight - shown_rows)))) {
    return {};
  }
  return out.take();
}

// On success, held keeps views into bytes, not copies, so bytes must stay readable as long as held
// is used. A failure in the header leaves atlas, tags and swaps as they were; a later one empties
// them.
bool read_font_atlas(std::span<const unsigned char> bytes, ImFontAtlas* atlas, std::vector<AtlasFontTag>& tags,
                     std::vector<GlyphCodeSwap>& swaps, AtlasHeldBack& held) {
  Reader in(bytes);
  char magic[kMagic.size()];
  if (!in.bytes(magic, sizeof magic) || std::string_view(magic, sizeof magic) != kMagic) return false;
  uint32_t width = 0, height = 0, fonts = 0;
  held = {};
  if (!in.get(width) || !in.get(height) || !in.get(held.uv_scale) || !in.get(held.white_pixel) ||
      !in.get(held.lines) || !in.get(fonts)) {
    return false;
  }
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || fonts == 0 || fonts > 64) return false;

  atlas->Clear();
  tags.clear();
  swaps.clear();
  auto fail = [&] {
    atlas->Clear();
    tags.clear();
    swaps.clear();
    held = {};
    return false;
  };
  // The held-back glyphs stay in the file's bytes until they are needed.
  const auto get_glyphs = [&](std::span<const unsigned char>& glyphs, bool may_be_none) {
    uint32_t count = 0;
    // Dividing the bytes left by the glyph size avoids a product that could overflow, and makes
    // the first() below stay within the input.
    if (!in.get(count) || (count == 0 && !may_be_none) || count >= 0xFFFF ||
        count > in.rest().size() / sizeof(ImFontGlyph)) {
      return false;
    }
    glyphs = in.rest().first(count * sizeof(ImFontGlyph));
    in.skip(glyphs.size());
    return true;
  };
  std::vector<std::span<const unsigned char>> shown(fonts);
  held.glyphs.resize(fonts);
  for (uint32_t i = 0; i < fonts; ++i) {
    AtlasFontTag tag;
    ImFont* font = IM_NEW(ImFont)();
    // The atlas owns the font before any of its fields are read, so the Clear() in fail() frees a
    // half-read one too.
    atlas->Fonts.push_back(font);
    // Both lists may end up in one font, whose lookup table holds 16-bit indices with 0xFFFF
    // meaning no glyph. Lists of 40,000 and 30,000 each pass alone but fail together.
    if (!in.get(tag) || !in.get(font->FontSize) || !in.get(font->Ascent) || !in.get(font->Descent) ||
        !in.get(font->FallbackChar) || !in.get(font->EllipsisChar) || !in.get(font->MetricsTotalSurface) ||
        !get_glyphs(shown[i], false) || !get_glyphs(held.glyphs[i], true) ||
        (shown[i].size() + held.glyphs[i].size()) / sizeof(ImFontGlyph) >= 0xFFFF) {
      return fail();
    }
    tags.push_back(tag);
  }

  uint32_t swap_count = 0;
  if (!in.get(swap_count) || swap_count > kMostSwaps || swap_count > in.rest().size() / sizeof(GlyphCodeSwap)) {
    return fail();
  }
  swaps.resize(swap_count);
  // The result needs no check: the count was compared with the bytes left above.
  in.bytes(swaps.data(), swaps.size() * sizeof(GlyphCodeSwap));

  uint32_t shown_rows = 0;
  uint64_t shown_size = 0, held_size = 0;
  const uint64_t pixels = uint64_t(width) * height;
  if (!in.get(shown_rows) || shown_rows == 0 || shown_rows > height || pixels > uint64_t(LZ4_MAX_INPUT_SIZE) ||
      !in.get(shown_size) || shown_size == 0 || shown_size > in.rest().size()) {
    return fail();
  }
  held.shown_pixels = in.rest().first(size_t(shown_size));
  in.skip(size_t(shown_size));
  // The second block must end exactly at the end of the input, and be empty exactly when no rows
  // are held back.
  if (!in.get(held_size) || held_size != in.rest().size() || (held_size == 0) != (shown_rows == height)) return fail();
  held.held_pixels = in.rest();
  held.height = int(height);

  // Allocated with the toolkit's allocator because the atlas will free it. Until it is assigned to
  // TexPixelsAlpha8 below, a failure has to free it here.
  auto* alpha = static_cast<unsigned char*>(IM_ALLOC(size_t(width) * shown_rows));
  if (!decompress(held.shown_pixels, alpha, size_t(width) * shown_rows)) {
    IM_FREE(alpha);
    return fail();
  }
  // The atlas as it is until a text needs a held-back glyph: the rows above them, and coordinates
  // at their height.
  for (uint32_t i = 0; i < fonts; ++i) {
    ImFont* font = atlas->Fonts[int(i)];
    font->Glyphs.resize(int(shown[i].size() / sizeof(ImFontGlyph)));
    // Copied bytewise because the glyphs in the input may lie at any alignment.
    std::memcpy(font->Glyphs.Data, shown[i].data(), shown[i].size());
    for (ImFontGlyph& glyph : font->Glyphs) {
      glyph.V0 = edge_at_height(glyph.V0, int(height), int(shown_rows));
      glyph.V1 = edge_at_height(glyph.V1, int(height), int(shown_rows));
    }
    font->ContainerAtlas = atlas;
    font->DirtyLookupTables = true;
    // Needs the glyphs and the fallback and ellipsis codes in place, since the table is built from
    // them.
    font->BuildLookupTable();
  }
  // The white pixel and the lines are sampled at the middle of a row, so they are scaled without
  // edge_at_height, whose rounding would move them to a row's edge. Row 10.5 of 1000, 0.0105,
  // becomes 0.0175 at 600.
  const double to_shown = double(height) / shown_rows;
  atlas->TexPixelsAlpha8 = alpha;
  atlas->TexWidth = int(width);
  atlas->TexHeight = int(shown_rows);
  atlas->TexUvScale = ImVec2(held.uv_scale.x, 1.0f / float(shown_rows));
  atlas->TexUvWhitePixel = ImVec2(held.white_pixel.x, float(held.white_pixel.y * to_shown));
  for (size_t n = 0; n < std::size(held.lines); ++n) {
    const ImVec4& line = held.lines[n];
    atlas->TexUvLines[n] = ImVec4(line.x, float(line.y * to_shown), line.z, float(line.w * to_shown));
  }
  atlas->TexPixelsUseColors = false;
  // The toolkit counts the atlas as built only with this set.
  atlas->TexReady = true;
  return true;
}

// Fills width times held.height bytes, which pixels must have room for; width and shown_rows must
// be those the atlas was read with. On false, pixels may be partly written.
bool read_whole_atlas_pixels(const AtlasHeldBack& held, int width, int shown_rows, unsigned char* pixels) {
  const size_t shown = size_t(width) * size_t(shown_rows);
  return decompress(held.shown_pixels, pixels, shown) &&
         decompress(held.held_pixels, pixels + shown, size_t(width) * size_t(held.height - shown_rows));
}

}  // namespace zv
