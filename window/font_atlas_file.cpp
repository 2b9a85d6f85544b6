// window/font_atlas_file.cpp — a built glyph atlas as bytes and back. The build writes the atlas
// of the default density once (tools: zovra-font-baker) and the program reads it at start-up
// instead of rasterising some 12,000 glyphs. The bytes are only read by the same build that wrote
// them, so glyphs are copied as they lie in memory; every size is still checked before use. The
// pixels are LZ4-compressed: they decompress in a few milliseconds, where zlib took some 60 ms
// of start-up's CPU for barely smaller bytes. No toolkit context needed.

#include <lz4.h>
#include <lz4hc.h>

#include <cstring>
#include <string_view>
#include <type_traits>

#include "window/toolkit.h"

namespace zv {
namespace {

constexpr std::string_view kMagic = "zovra-font-atlas-4";  // 4: with the glyph code swaps
constexpr uint32_t kMostSwaps = 0x110000;                   // more than any font holds glyphs
static_assert(std::is_trivially_copyable_v<ImFontGlyph>);
static_assert(std::is_trivially_copyable_v<GlyphCodeSwap>);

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

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> in) : in_(in) {}
  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return bytes(&value, sizeof value);
  }
  bool bytes(void* data, size_t size) {
    if (size > in_.size() - at_) return false;
    std::memcpy(data, in_.data() + at_, size);
    at_ += size;
    return true;
  }
  std::span<const unsigned char> rest() const { return in_.subspan(at_); }

 private:
  std::span<const unsigned char> in_;
  size_t at_ = 0;
};

}  // namespace

std::vector<unsigned char> write_font_atlas(const ImFontAtlas& atlas, std::span<const AtlasFontTag> tags,
                                            std::span<const GlyphCodeSwap> swaps) {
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
    out.put(i < int(tags.size()) ? tags[size_t(i)] : AtlasFontTag{});
    out.put(font.FontSize);
    out.put(font.Ascent);
    out.put(font.Descent);
    out.put(font.FallbackChar);
    out.put(font.EllipsisChar);
    out.put(font.MetricsTotalSurface);
    out.put(uint32_t(font.Glyphs.Size));
    out.bytes(font.Glyphs.Data, size_t(font.Glyphs.Size) * sizeof(ImFontGlyph));
  }
  out.put(uint32_t(swaps.size()));
  out.bytes(swaps.data(), swaps.size() * sizeof(GlyphCodeSwap));
  const int pixels = atlas.TexWidth * atlas.TexHeight;
  if (atlas.TexPixelsAlpha8 == nullptr || pixels <= 0 || pixels > LZ4_MAX_INPUT_SIZE) return {};
  std::vector<unsigned char> packed(size_t(LZ4_compressBound(pixels)));
  const int packed_size = LZ4_compress_HC(reinterpret_cast<const char*>(atlas.TexPixelsAlpha8),
                                          reinterpret_cast<char*>(packed.data()), pixels, int(packed.size()),
                                          LZ4HC_CLEVEL_MAX);
  if (packed_size <= 0) return {};
  out.put(uint64_t(packed_size));
  out.bytes(packed.data(), size_t(packed_size));
  return out.take();
}

bool read_font_atlas(std::span<const unsigned char> bytes, ImFontAtlas* atlas, std::vector<AtlasFontTag>& tags,
                     std::vector<GlyphCodeSwap>& swaps) {
  Reader in(bytes);
  char magic[kMagic.size()];
  if (!in.bytes(magic, sizeof magic) || std::string_view(magic, sizeof magic) != kMagic) return false;
  uint32_t width = 0, height = 0, fonts = 0;
  ImVec2 uv_scale, white;
  ImVec4 lines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1];
  if (!in.get(width) || !in.get(height) || !in.get(uv_scale) || !in.get(white) || !in.get(lines) || !in.get(fonts)) {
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
    return false;
  };
  for (uint32_t i = 0; i < fonts; ++i) {
    AtlasFontTag tag;
    ImFont* font = IM_NEW(ImFont)();
    atlas->Fonts.push_back(font);
    uint32_t glyphs = 0;
    if (!in.get(tag) || !in.get(font->FontSize) || !in.get(font->Ascent) || !in.get(font->Descent) ||
        !in.get(font->FallbackChar) || !in.get(font->EllipsisChar) || !in.get(font->MetricsTotalSurface) ||
        !in.get(glyphs) || glyphs == 0 || glyphs >= 0xFFFF || glyphs > in.rest().size() / sizeof(ImFontGlyph)) {
      return fail();
    }
    font->Glyphs.resize(int(glyphs));
    in.bytes(font->Glyphs.Data, size_t(glyphs) * sizeof(ImFontGlyph));
    font->ContainerAtlas = atlas;
    font->DirtyLookupTables = true;
    font->BuildLookupTable();
    tags.push_back(tag);
  }

  uint32_t swap_count = 0;
  if (!in.get(swap_count) || swap_count > kMostSwaps || swap_count > in.rest().size() / sizeof(GlyphCodeSwap)) {
    return fail();
  }
  swaps.resize(swap_count);
  in.bytes(swaps.data(), swaps.size() * sizeof(GlyphCodeSwap));

  uint64_t packed_size = 0;
  const uint64_t pixels = uint64_t(width) * height;
  if (!in.get(packed_size) || packed_size != in.rest().size() || packed_size > uint64_t(LZ4_MAX_INPUT_SIZE) ||
      pixels > uint64_t(LZ4_MAX_INPUT_SIZE)) {
    return fail();
  }
  auto* alpha = static_cast<unsigned char*>(IM_ALLOC(size_t(pixels)));
  if (LZ4_decompress_safe(reinterpret_cast<const char*>(in.rest().data()), reinterpret_cast<char*>(alpha),
                          int(packed_size), int(pixels)) != int(pixels)) {
    IM_FREE(alpha);
    return fail();
  }
  atlas->TexPixelsAlpha8 = alpha;
  atlas->TexWidth = int(width);
  atlas->TexHeight = int(height);
  atlas->TexUvScale = uv_scale;
  atlas->TexUvWhitePixel = white;
  std::memcpy(atlas->TexUvLines, lines, sizeof lines);
  atlas->TexPixelsUseColors = false;
  atlas->TexReady = true;
  return true;
}

}  // namespace zv
