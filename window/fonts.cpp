// window/fonts.cpp — the embedded fonts and the atlas: every size the theme draws text at, of both
// families, each merged with the icon font, "ksym" and the emoji font in that fallback order; the
// glyphs that rasterise alike sharing one bitmap; the emoji the baked atlas holds back until a
// text needs them; the compact glyph codes, and the toolkit's text drawing and measuring in them.
// Window thread only.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <imgui_freetype.h>
#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#include <imstb_rectpack.h>
#include <unicode/uchar.h>

#include "runtime/text.h"
#include "window/icons.h"
#include "window/toolkit.h"

namespace zv {

namespace embedded {
std::span<const unsigned char> font_inter() noexcept;
std::span<const unsigned char> font_jetbrains_mono() noexcept;
std::span<const unsigned char> font_noto_emoji() noexcept;
std::span<const unsigned char> font_ksym() noexcept;
std::span<const unsigned char> font_icons() noexcept;
// Linked in only by programs that carry the baked atlas (the zovra_baked_fonts library).
[[gnu::weak]] std::span<const unsigned char> baked_fonts() noexcept;
}  // namespace embedded

namespace {

// Text fonts: the scripts the Studio shows, without the private-use area (Inter and JetBrains
// Mono carry glyphs of their own there, which would hide the icons) and without U+2318, which
// comes from "ksym".
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Latin, Latin-1, Latin Extended-A and -B
    0x0250, 0x02FF,  // IPA, spacing modifiers
    0x0300, 0x036F,  // combining marks
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic
    0x0E3F, 0x0E3F,  // baht sign
    0x1D00, 0x1DFF,  // phonetic extensions, combining marks supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x1F00, 0x1FFF,  // Greek Extended (polytonic Greek)
    0x2000, 0x2317,  // punctuation, currency, letterlike, arrows, maths, technical (part)
    0x2319, 0x2BFF,  // technical (rest), box drawing, blocks, shapes, symbols, dingbats, arrows, maths
    0x2C60, 0x2C7F,  // Latin Extended-C
    0x2DE0, 0x2E7F,  // Cyrillic Extended-A, supplemental punctuation
    0xA640, 0xA69F,  // Cyrillic Extended-B
    0xA720, 0xA7FF,  // Latin Extended-D
    0xFE20, 0xFE2F,  // combining half marks
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
constexpr ImWchar kKsymRanges[] = {0x2318, 0x2318, 0x23F4, 0x23F7, 0x1F4CB, 0x1F4CB, 0};
constexpr ImWchar kEmojiRanges[] = {
    0x00A9, 0x00AE, 0x203C, 0x3299,  // symbols that are emoji too (only where the font has them)
    0x1F000, 0x1FAFF,                // the emoji planes
    0,
};

// The emoji planes hold most of the atlas's pixels and few texts need them: the baked atlas adds
// their glyphs, and the rows of its texture that hold them, once a text first does.
bool held_back_point(char32_t c) {
  if (c < 0x1F000 || c > 0x1FAFF) return false;
  for (const ImWchar* range = kKsymRanges; range[0] != 0; range += 2) {
    if (c >= range[0] && c <= range[1]) return false;  // the ksym signs stay in reach
  }
  return true;
}

// The icon font is large; only the glyphs the Studio uses are baked.
std::vector<ImWchar> icon_ranges() {
  std::vector<char32_t> points;
  for (const IconName& entry : icon_table()) points.push_back(entry.glyph);
  points.push_back(kIconFallback);
  for (char32_t extra : kIconExtraGlyphs) points.push_back(extra);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<ImWchar> ranges;
  for (char32_t c : points) {
    ranges.push_back(ImWchar(c));
    ranges.push_back(ImWchar(c));
  }
  ranges.push_back(0);
  return ranges;
}

// [SECTION] Compact glyph codes
//
// The toolkit looks a glyph up in two tables per font, indexed by code and as long as the highest
// code the font holds: the emoji and icons would make that some 130,000 entries in each of the
// fifteen fonts. The atlas therefore keeps every glyph under a code below about as many codes as the
// fonts hold glyphs together: each glyph of a code point above that swaps places with a code point
// from kSwapFloor up that no font has a glyph for. A character of either kind still draws what it
// drew (the one no font has draws the fallback), and the mapping is its own inverse. Code points
// below kSwapFloor (Latin, IPA, Greek, Cyrillic) are never swapped: texts of them go as they are.
constexpr char32_t kSwapFloor = 0x0530;
// The toolkit drops typed characters of the private-use area: the icons there swap only with code
// points that Unicode assigns nothing to, so no character a user types becomes one of them.
constexpr char32_t kPrivateUseBegin = 0xE000, kPrivateUseEnd = 0xF900;

struct GlyphCodes {
  std::vector<GlyphCodeSwap> by_low;   // ascending lows
  std::vector<GlyphCodeSwap> by_high;  // ascending highs
};
GlyphCodes g_glyph_codes;  // of the atlas built or read last; written before any frame

void set_glyph_code_swaps(std::vector<GlyphCodeSwap> swaps) {
  g_glyph_codes.by_low = swaps;
  std::sort(g_glyph_codes.by_low.begin(), g_glyph_codes.by_low.end(),
            [](const GlyphCodeSwap& a, const GlyphCodeSwap& b) { return a.low < b.low; });
  std::sort(swaps.begin(), swaps.end(), [](const GlyphCodeSwap& a, const GlyphCodeSwap& b) { return a.high < b.high; });
  g_glyph_codes.by_high = std::move(swaps);
}

// The code c's glyph is held under, or the code point held under code c.
char32_t coded(char32_t c) noexcept {
  const GlyphCodes& codes = g_glyph_codes;
  if (c < kSwapFloor || codes.by_low.empty()) return c;
  // Every low lies below every high.
  if (c < codes.by_high.front().high) {
    const auto found = std::lower_bound(codes.by_low.begin(), codes.by_low.end(), c,
                                        [](const GlyphCodeSwap& swap, char32_t point) { return swap.low < point; });
    return found != codes.by_low.end() && found->low == c ? found->high : c;
  }
  const auto found = std::lower_bound(codes.by_high.begin(), codes.by_high.end(), c,
                                      [](const GlyphCodeSwap& swap, char32_t point) { return swap.high < point; });
  return found != codes.by_high.end() && found->high == c ? found->low : c;
}

bool private_use(char32_t c) { return c >= kPrivateUseBegin && c < kPrivateUseEnd; }

// The swaps for fonts that hold glyphs of `held` (ascending, no repeats): the shortest table length
// `limit` for which enough code points without a glyph lie below it, from kSwapFloor up, to take
// every glyph from `limit` up, and enough of those unassigned for the private-use ones.
std::vector<GlyphCodeSwap> glyph_code_swaps_for(const std::vector<char32_t>& held) {
  const auto first_high = [&](char32_t limit) { return std::lower_bound(held.begin(), held.end(), limit); };
  auto next_held = first_high(kSwapFloor);
  size_t high_count = size_t(held.end() - next_held);
  size_t private_count = size_t(std::count_if(next_held, held.end(), private_use));
  size_t free_points = 0, unassigned = 0;  // below `limit`, from kSwapFloor up
  char32_t limit = kSwapFloor;
  for (; free_points < high_count || unassigned < private_count; ++limit) {
    if (next_held != held.end() && *next_held == limit) {
      --high_count;
      if (private_use(limit)) --private_count;
      ++next_held;
    } else {
      ++free_points;
      if (!u_isdefined(UChar32(limit))) ++unassigned;
    }
  }
  std::vector<char32_t> lows, unassigned_lows;
  for (char32_t c = kSwapFloor; c < limit; ++c) {
    if (std::binary_search(held.begin(), held.end(), c)) continue;
    (u_isdefined(UChar32(c)) ? lows : unassigned_lows).push_back(c);
  }
  std::vector<GlyphCodeSwap> swaps;
  size_t next_unassigned = 0;
  for (auto high = first_high(limit); high != held.end(); ++high) {
    if (private_use(*high)) swaps.push_back({unassigned_lows[next_unassigned++], *high});
  }
  // The rest take what is left, assigned code points first.
  lows.insert(lows.end(), unassigned_lows.begin() + ptrdiff_t(next_unassigned), unassigned_lows.end());
  size_t next_low = 0;
  for (auto high = first_high(limit); high != held.end(); ++high) {
    if (!private_use(*high)) swaps.push_back({lows[next_low++], *high});
  }
  return swaps;
}

// Moves every glyph of a freshly built atlas to its glyph code and builds the lookup tables anew,
// now short.
void compact_glyph_codes(ImFontAtlas* atlas) {
  std::vector<char32_t> held;
  for (const ImFont* font : atlas->Fonts) {
    for (const ImFontGlyph& glyph : font->Glyphs) held.push_back(glyph.Codepoint);
  }
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  set_glyph_code_swaps(glyph_code_swaps_for(held));
  for (ImFont* font : atlas->Fonts) {
    for (ImFontGlyph& glyph : font->Glyphs) glyph.Codepoint = coded(glyph.Codepoint);
    font->FallbackChar = ImWchar(coded(font->FallbackChar));
    font->EllipsisChar = ImWchar(coded(font->EllipsisChar));
    font->BuildLookupTable();
  }
}

// [SECTION] Shared glyph bitmaps

// A rectangle of the atlas's pixels that moves as a whole: one glyph bitmap (shared by every glyph
// that rasterised to it) or one of the toolkit's own rectangles (the white pixel, the line
// textures, the mouse cursors).
struct AtlasBlock {
  int x = 0, y = 0, width = 0, height = 0;
  int new_x = 0, new_y = 0;
};

bool same_pixels(const ImFontAtlas& atlas, const AtlasBlock& a, const AtlasBlock& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int row = 0; row < a.height; ++row) {
    const unsigned char* pa = atlas.TexPixelsAlpha8 + size_t(a.y + row) * size_t(atlas.TexWidth) + size_t(a.x);
    const unsigned char* pb = atlas.TexPixelsAlpha8 + size_t(b.y + row) * size_t(atlas.TexWidth) + size_t(b.x);
    if (std::memcmp(pa, pb, size_t(a.width)) != 0) return false;
  }
  return true;
}

uint64_t pixels_hash(const ImFontAtlas& atlas, const AtlasBlock& block) {
  uint64_t hash = 1469598103934665603ull ^ (uint64_t(block.width) << 32 | uint64_t(block.height));
  for (int row = 0; row < block.height; ++row) {
    const unsigned char* p = atlas.TexPixelsAlpha8 + size_t(block.y + row) * size_t(atlas.TexWidth) + size_t(block.x);
    for (int col = 0; col < block.width; ++col) hash = (hash ^ p[col]) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

void share_identical_glyphs(ImFontAtlas* atlas) {
  if (atlas->TexPixelsAlpha8 == nullptr || atlas->TexPixelsRGBA32 != nullptr || atlas->TexWidth <= 0) return;
  const int width = atlas->TexWidth, old_height = atlas->TexHeight, padding = atlas->TexGlyphPadding;
  std::vector<AtlasBlock> blocks;
  for (const ImFontAtlasCustomRect& rect : atlas->CustomRects) {
    if (rect.IsPacked()) blocks.push_back({rect.X, rect.Y, rect.Width, rect.Height});
  }
  const size_t custom_count = blocks.size();
  // Whether only held-back glyphs draw from a block.
  std::vector<bool> block_held_back(custom_count, false);
  // Each glyph's block, as an index into `blocks`; -1 for glyphs with nothing to draw.
  std::vector<std::vector<int>> glyph_blocks(size_t(atlas->Fonts.Size));
  std::unordered_map<uint64_t, std::vector<int>> by_hash;
  for (int f = 0; f < atlas->Fonts.Size; ++f) {
    for (const ImFontGlyph& glyph : atlas->Fonts[f]->Glyphs) {
      const bool held_back = held_back_point(glyph.Codepoint);
      AtlasBlock block;
      block.x = int(std::lround(glyph.U0 * float(width)));
      block.y = int(std::lround(glyph.V0 * float(old_height)));
      block.width = int(std::lround(glyph.U1 * float(width))) - block.x;
      block.height = int(std::lround(glyph.V1 * float(old_height))) - block.y;
      int index = -1;
      if (block.width > 0 && block.height > 0) {
        std::vector<int>& same_hash = by_hash[pixels_hash(*atlas, block)];
        for (int candidate : same_hash) {
          if (same_pixels(*atlas, blocks[size_t(candidate)], block)) {
            index = candidate;
            break;
          }
        }
        if (index < 0) {
          index = int(blocks.size());
          blocks.push_back(block);
          block_held_back.push_back(held_back);
          same_hash.push_back(index);
        }
        if (!held_back) block_held_back[size_t(index)] = false;
      }
      glyph_blocks[size_t(f)].push_back(index);
    }
  }

  // Packed as the toolkit packs, each block with the padding before it that keeps linear
  // filtering from reading a neighbour: first every block a glyph shown from the start uses, then
  // below them those only held-back glyphs use, so that the rows above are a texture of their own.
  constexpr int kMostRows = 1024 * 32;
  std::vector<stbrp_node> nodes(size_t(width - padding));
  int bottom = 0;
  for (const bool held_back : {false, true}) {
    std::vector<stbrp_rect> rects;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (block_held_back[i] != held_back) continue;
      stbrp_rect& rect = rects.emplace_back();
      rect.id = int(i);
      rect.w = stbrp_coord(blocks[i].width + padding);
      rect.h = stbrp_coord(blocks[i].height + padding);
    }
    if (rects.empty()) continue;
    stbrp_context context;
    const int top = bottom;
    stbrp_init_target(&context, width - padding, kMostRows - padding - top, nodes.data(), int(nodes.size()));
    if (stbrp_pack_rects(&context, rects.data(), int(rects.size())) == 0) return;
    for (const stbrp_rect& rect : rects) {
      AtlasBlock& block = blocks[size_t(rect.id)];
      block.new_x = rect.x + padding;
      block.new_y = top + rect.y + padding;
      bottom = std::max(bottom, block.new_y + block.height);
    }
  }
  const int height = bottom + padding;
  if (height >= old_height) return;

  auto* pixels = static_cast<unsigned char*>(IM_ALLOC(size_t(width) * size_t(height)));
  std::memset(pixels, 0, size_t(width) * size_t(height));
  for (const AtlasBlock& block : blocks) {
    for (int row = 0; row < block.height; ++row) {
      std::memcpy(pixels + size_t(block.new_y + row) * size_t(width) + size_t(block.new_x),
                  atlas->TexPixelsAlpha8 + size_t(block.y + row) * size_t(width) + size_t(block.x), size_t(block.width));
    }
  }
  IM_FREE(atlas->TexPixelsAlpha8);
  atlas->TexPixelsAlpha8 = pixels;
  atlas->TexHeight = height;
  atlas->TexUvScale = ImVec2(1.0f / float(width), 1.0f / float(height));

  for (int f = 0; f < atlas->Fonts.Size; ++f) {
    ImVector<ImFontGlyph>& glyphs = atlas->Fonts[f]->Glyphs;
    for (int g = 0; g < glyphs.Size; ++g) {
      const int index = glyph_blocks[size_t(f)][size_t(g)];
      if (index < 0) {
        // Drawn nowhere: coordinates that hold at any height of the texture.
        glyphs[g].U0 = glyphs[g].V0 = glyphs[g].U1 = glyphs[g].V1 = 0;
        continue;
      }
      const AtlasBlock& block = blocks[size_t(index)];
      glyphs[g].U0 = float(block.new_x) / float(width);
      glyphs[g].V0 = float(block.new_y) / float(height);
      glyphs[g].U1 = float(block.new_x + block.width) / float(width);
      glyphs[g].V1 = float(block.new_y + block.height) / float(height);
    }
  }
  // The toolkit's rectangles and the coordinates it took from them.
  for (size_t i = 0, r = 0; r < size_t(atlas->CustomRects.Size); ++r) {
    ImFontAtlasCustomRect& rect = atlas->CustomRects[int(r)];
    if (!rect.IsPacked()) continue;
    rect.X = static_cast<unsigned short>(blocks[i].new_x);
    rect.Y = static_cast<unsigned short>(blocks[i].new_y);
    ++i;
  }
  // The rectangle a shape's coordinates were taken from: the one that holds its middle (a line
  // texture's reach into the padding before its rectangle).
  const auto moved = [&](ImVec2 uv0, ImVec2 uv1, float& du, float& dv) {
    const float px = (uv0.x + uv1.x) / 2 * float(width), py = (uv0.y + uv1.y) / 2 * float(old_height);
    du = dv = 0;
    for (size_t i = 0; i < custom_count; ++i) {
      const AtlasBlock& block = blocks[i];
      if (px >= float(block.x) && px < float(block.x + block.width) && py >= float(block.y) &&
          py < float(block.y + block.height)) {
        du = float(block.new_x - block.x);
        dv = float(block.new_y - block.y);
        return;
      }
    }
  };
  const auto remap = [&](float& u, float& v, float du, float dv) {
    u = (u * float(width) + du) / float(width);
    v = (v * float(old_height) + dv) / float(height);
  };
  float du = 0, dv = 0;
  moved(atlas->TexUvWhitePixel, atlas->TexUvWhitePixel, du, dv);
  remap(atlas->TexUvWhitePixel.x, atlas->TexUvWhitePixel.y, du, dv);
  for (ImVec4& line : atlas->TexUvLines) {
    moved(ImVec2(line.x, line.y), ImVec2(line.z, line.w), du, dv);
    remap(line.x, line.y, du, dv);
    remap(line.z, line.w, du, dv);
  }
}

namespace {

struct BakedFont {
  FontFamily family;
  float size;
  ImFont* font;
};

std::vector<BakedFont> g_baked;
const ImFontAtlas* g_baked_atlas = nullptr;  // the atlas g_baked points into
std::vector<ImWchar> g_icon_ranges;  // must outlive the atlas build
float g_baked_density = 0;          // 0 until fonts are built

// The toolkit bakes whole pixel sizes; a size such as 13.5 is baked at 13 with a rasterising
// density that makes the bitmaps exactly 13.5 pixels high, and drawn scaled to 13.5.
ImFont* add_merged(ImFontAtlas* atlas, FontKey text_font, float size, float density) {
  const float whole = std::floor(size);
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // embedded data, never freed
  config.RasterizerDensity = density * size / whole;
  config.OversampleH = 1;
  config.OversampleV = 1;
  // Unhinted outlines keep their designed shapes and spacing, and rasterise much faster (the
  // emoji font alone has 1,400 outlines per size).
  config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_NoHinting;
  auto add = [&](FontKey key, const ImWchar* ranges) {
    const std::span<const unsigned char> data = font_data(key);
    std::snprintf(config.Name, sizeof(config.Name), "zovr-%d-%.1f", int(key), double(size));
    return atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), int(data.size()), whole, &config, ranges);
  };
  ImFont* font = add(text_font, kTextRanges);
  config.MergeMode = true;
  add(FontKey::Icons, g_icon_ranges.data());
  add(FontKey::Ksym, kKsymRanges);
  add(FontKey::Emoji, kEmojiRanges);
  return font;
}

// Fonts of another atlas than the toolkit context's draw from a texture it doesn't bind. Without
// a context (tools, the atlas file's tests) the table answers for the atlas it was built into.
bool baked_for_context() {
  return ImGui::GetCurrentContext() == nullptr || ImGui::GetIO().Fonts == g_baked_atlas;
}

// The baked atlas is read once, at start-up: its pages of the program file need not stay in
// memory. They are clean, so a later read would fault them in from the file again.
void release_pages(std::span<const unsigned char> bytes) {
  const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (uintptr_t(bytes.data()) + page - 1) / page * page;
  const uintptr_t end = (uintptr_t(bytes.data()) + bytes.size()) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// [SECTION] Held-back glyphs

// A font's glyphs in the order the atlas file keeps them: those shown from the start, then the
// held-back ones, then the toolkit's TAB glyph (a copy of the space that it keeps last).
void put_held_back_glyphs_last(ImFont* font) {
  ImVector<ImFontGlyph>& glyphs = font->Glyphs;
  ImFontGlyph* end = glyphs.end();
  if (!glyphs.empty() && glyphs.back().Codepoint == '\t') --end;
  std::stable_partition(glyphs.begin(), end, [](const ImFontGlyph& glyph) { return !held_back_point(glyph.Codepoint); });
}

// Of a built atlas, in glyph codes.
bool held_back_glyph(const ImFontGlyph& glyph) { return held_back_point(coded(glyph.Codepoint)); }

// The rows of a built atlas above the bitmaps only held-back glyphs draw from (share_identical_glyphs
// packs those last), with the padding after the last bitmap.
int shown_rows(const ImFontAtlas& atlas) {
  int bottom = 0;
  for (const ImFontAtlasCustomRect& rect : atlas.CustomRects) {
    if (rect.IsPacked()) bottom = std::max(bottom, rect.Y + rect.Height);
  }
  for (const ImFont* font : atlas.Fonts) {
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (!held_back_glyph(glyph)) bottom = std::max(bottom, int(std::lround(glyph.V1 * float(atlas.TexHeight))));
    }
  }
  return std::min(bottom + atlas.TexGlyphPadding, atlas.TexHeight);
}

struct HeldBack {
  ImFontAtlas* atlas = nullptr;  // the atlas read, while it holds glyphs back
  AtlasHeldBack file;
  int shown_rows = 0;            // the atlas's rows until it grows
  std::vector<bool> codes;       // by glyph code: a held-back glyph's
  bool added = false;            // the glyphs are in the fonts, their pixels not yet in the atlas
};
HeldBack g_held_back;

// Each font gets its held-back glyphs, at the coordinates of the texture it has now; they take
// their place before the TAB glyph, as in the atlas that was built.
void add_held_back_glyphs() {
  HeldBack& held = g_held_back;
  held.added = true;
  for (int f = 0; f < held.atlas->Fonts.Size && size_t(f) < held.file.glyphs.size(); ++f) {
    ImFont* font = held.atlas->Fonts[f];
    const std::span<const unsigned char> added = held.file.glyphs[size_t(f)];
    std::vector<ImFontGlyph> glyphs(size_t(font->Glyphs.Size) + added.size() / sizeof(ImFontGlyph));
    const bool tab_last = !font->Glyphs.empty() && font->Glyphs.back().Codepoint == '\t';
    auto at = std::copy(font->Glyphs.begin(), font->Glyphs.end() - (tab_last ? 1 : 0), glyphs.begin());
    if (!added.empty()) std::memcpy(&*at, added.data(), added.size());
    if (tab_last) glyphs.back() = font->Glyphs.back();
    for (auto end = at + ptrdiff_t(added.size() / sizeof(ImFontGlyph)); at != end; ++at) {
      at->V0 = edge_at_height(at->V0, held.file.height, held.shown_rows);
      at->V1 = edge_at_height(at->V1, held.file.height, held.shown_rows);
    }
    font->Glyphs.resize(int(glyphs.size()));
    std::memcpy(font->Glyphs.Data, glyphs.data(), glyphs.size() * sizeof(ImFontGlyph));
    font->BuildLookupTable();
  }
  release_pages(embedded::baked_fonts());
}

// Whether the text may hold a code point from kSwapFloor up: only such characters start with a
// byte from 0xD4 on.
bool may_hold_moved_code_points(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0xD4; });
}

}  // namespace

char32_t glyph_code(char32_t c) noexcept {
  const char32_t code = coded(c);
  const HeldBack& held = g_held_back;
  if (held.atlas != nullptr && !held.added && code < held.codes.size() && held.codes[code]) add_held_back_glyphs();
  return code;
}

std::string_view in_glyph_codes(std::string_view text, std::string& scratch) {
  if (!may_hold_moved_code_points(text)) return text;
  scratch.clear();
  size_t at = 0;
  while (at < text.size()) {
    unsigned int c = 0;
    const size_t length = size_t(std::max(ImTextCharFromUtf8(&c, text.data() + at, text.data() + text.size()), 1));
    const std::string_view bytes = text.substr(at, length);
    const char32_t code = glyph_code(c);
    // Bytes that aren't a character stay as they are, for the toolkit to read as it would have.
    if (code == c || (c == IM_UNICODE_CODEPOINT_INVALID && bytes != "\xEF\xBF\xBD")) scratch.append(bytes);
    else append_utf8(scratch, code);
    at += length;
  }
  return scratch;
}

namespace {

// The toolkit's word wrapping reads the byte just past a text's end: a wrapped text is handed over
// NUL-terminated.
std::string_view drawable_text(std::string_view text, float wrap_width) {
  thread_local std::string scratch;
  const std::string_view coded = in_glyph_codes(text, scratch);
  if (wrap_width <= 0 || coded.data() == scratch.data()) return coded;
  scratch.assign(text);
  return scratch;
}

}  // namespace

void add_text(ImDrawList* list, ImFont* font, float size, ImVec2 pos, ImU32 color, std::string_view text,
              float wrap_width) {
  const std::string_view coded = drawable_text(text, wrap_width);
  list->AddText(font, size, pos, color, coded.data(), coded.data() + coded.size(), std::max(wrap_width, 0.0f));
}

ImVec2 text_size(ImFont* font, float size, std::string_view text, float wrap_width) {
  const std::string_view coded = drawable_text(text, wrap_width);
  return font->CalcTextSizeA(size, FLT_MAX, std::max(wrap_width, 0.0f), coded.data(), coded.data() + coded.size());
}

std::span<const unsigned char> font_data(FontKey key) noexcept {
  switch (key) {
    case FontKey::Inter: return embedded::font_inter();
    case FontKey::JetBrainsMono: return embedded::font_jetbrains_mono();
    case FontKey::Emoji: return embedded::font_noto_emoji();
    case FontKey::Ksym: return embedded::font_ksym();
    case FontKey::Icons: return embedded::font_icons();
    case FontKey::Count: break;
  }
  return {};
}

std::span<const float> baked_sizes(FontFamily family) noexcept { return text_sizes(family); }

void build_fonts(ImFontAtlas* atlas, float rasterizer_density) {
  if (g_held_back.atlas == atlas) g_held_back = {};
  atlas->Clear();
  g_baked.clear();
  g_baked_atlas = atlas;
  if (g_icon_ranges.empty()) g_icon_ranges = icon_ranges();
  const float density = std::isfinite(rasterizer_density) && rasterizer_density > 0 ? rasterizer_density : 1.0f;
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
    const FontKey text_font = family == FontFamily::Proportional ? FontKey::Inter : FontKey::JetBrainsMono;
    for (float size : baked_sizes(family)) g_baked.push_back({family, size, add_merged(atlas, text_font, size, density)});
  }
  // The texture is as high as the glyphs need, not the next power of two: the driver holds
  // every row of it.
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas->Build();
  for (ImFont* font : atlas->Fonts) put_held_back_glyphs_last(font);
  share_identical_glyphs(atlas);
  compact_glyph_codes(atlas);
  // The toolkit keeps a copy of every font file per size it was added at; once the glyphs are
  // baked nothing reads them again (a rebuild adds the fonts anew).
  atlas->ClearInputData();
  for (const BakedFont& baked : g_baked) baked.font->Scale = baked.size / baked.font->FontSize;
  g_baked_density = density;
}

bool load_baked_fonts(ImFontAtlas* atlas) {
  if (embedded::baked_fonts == nullptr) return false;
  std::vector<AtlasFontTag> tags;
  std::vector<GlyphCodeSwap> swaps;
  AtlasHeldBack held;
  if (g_held_back.atlas == atlas) g_held_back = {};
  if (!read_font_atlas(embedded::baked_fonts(), atlas, tags, swaps, held)) return false;
  set_glyph_code_swaps(std::move(swaps));
  if (atlas->TexHeight < held.height) {
    HeldBack& kept = g_held_back;
    kept = {atlas, std::move(held), atlas->TexHeight, {}, false};
    for (std::span<const unsigned char> glyphs : kept.file.glyphs) {
      for (size_t at = 0; at + sizeof(ImFontGlyph) <= glyphs.size(); at += sizeof(ImFontGlyph)) {
        ImFontGlyph glyph;
        std::memcpy(&glyph, glyphs.data() + at, sizeof glyph);
        if (kept.codes.size() <= glyph.Codepoint) kept.codes.resize(glyph.Codepoint + 1);
        kept.codes[glyph.Codepoint] = true;
      }
    }
  }
  g_baked.clear();
  g_baked_atlas = atlas;
  for (size_t i = 0; i < tags.size(); ++i) {
    g_baked.push_back({FontFamily(tags[i].family), tags[i].size, atlas->Fonts[int(i)]});
    g_baked.back().font->Scale = tags[i].size / g_baked.back().font->FontSize;
  }
  g_baked_density = 1.0f;
  release_pages(embedded::baked_fonts());
  return true;
}

std::vector<unsigned char> baked_font_bytes(const ImFontAtlas& atlas) {
  std::vector<AtlasFontTag> tags;
  for (const BakedFont& baked : g_baked) tags.push_back({uint32_t(baked.family), baked.size});
  return write_font_atlas(atlas, tags, g_glyph_codes.by_low, shown_rows(atlas), held_back_glyph);
}

bool grow_font_atlas(ImFontAtlas* atlas, ImDrawData* frame, bool whole) {
  HeldBack& held = g_held_back;
  if (held.atlas != atlas || atlas == nullptr || !(held.added || whole)) return false;
  if (!held.added) add_held_back_glyphs();
  const int width = atlas->TexWidth, from = held.shown_rows, to = held.file.height;
  auto* pixels = static_cast<unsigned char*>(IM_ALLOC(size_t(width) * size_t(to)));
  // Bytes the build wrote itself; should they not decompress, the held-back glyphs draw blank.
  if (!read_whole_atlas_pixels(held.file, width, from, pixels)) std::memset(pixels, 0, size_t(width) * size_t(to));
  release_pages(embedded::baked_fonts());
  atlas->ClearTexData();
  atlas->TexPixelsAlpha8 = pixels;
  atlas->TexHeight = to;
  atlas->TexUvScale = held.file.uv_scale;
  const ImVec2 white_before = atlas->TexUvWhitePixel;
  constexpr size_t kLines = IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1;
  ImVec4 lines_before[kLines];
  std::memcpy(lines_before, atlas->TexUvLines, sizeof lines_before);
  atlas->TexUvWhitePixel = held.file.white_pixel;
  std::memcpy(atlas->TexUvLines, held.file.lines, sizeof lines_before);
  const auto edge = [&](float v) { return edge_at_height(v, from, to); };
  for (ImFont* font : atlas->Fonts) {
    for (ImFontGlyph& glyph : font->Glyphs) {
      glyph.V0 = edge(glyph.V0);
      glyph.V1 = edge(glyph.V1);
    }
  }

  // The frame's vertices that sample the atlas, as the grown atlas gives them: a bitmap's edge,
  // the white pixel or a line's row exactly, anything between (a clipped glyph) in proportion.
  const auto moved = [&](float v) {
    if (v == white_before.y) return atlas->TexUvWhitePixel.y;
    for (size_t n = 0; n < kLines; ++n) {
      if (v == lines_before[n].y) return atlas->TexUvLines[n].y;
      if (v == lines_before[n].w) return atlas->TexUvLines[n].w;
    }
    const double row = double(v) * from;
    if (std::fabs(row - std::round(row)) < 1e-3) return edge(v);
    return float(row / to);
  };
  std::vector<bool> done;
  for (ImDrawList* list : frame != nullptr ? std::span(frame->CmdLists.Data, size_t(frame->CmdLists.Size))
                                           : std::span<ImDrawList*>()) {
    done.assign(size_t(list->VtxBuffer.Size), false);
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr || cmd.TextureId != atlas->TexID) continue;
      for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const size_t vertex = cmd.VtxOffset + list->IdxBuffer[int(i)];
        if (vertex >= done.size() || done[vertex]) continue;
        done[vertex] = true;
        list->VtxBuffer[int(vertex)].uv.y = moved(list->VtxBuffer[int(vertex)].uv.y);
      }
    }
  }
  held = {};
  return true;
}

float baked_density() noexcept { return g_baked_density; }

void forget_fonts(const ImFontAtlas* atlas) noexcept {
  if (atlas == g_held_back.atlas) g_held_back = {};
  if (atlas != g_baked_atlas) return;
  g_baked.clear();
  g_baked_atlas = nullptr;
  g_baked_density = 0;
}

void install_fonts(float rasterizer_density) {
  build_fonts(ImGui::GetIO().Fonts, rasterizer_density);
  ImGui::GetIO().FontDefault = font_for(TextStyle::Body);
}

ImFont* font_at(FontFamily family, float size) {
  ImFont* best = nullptr;
  float best_distance = 0;
  if (!baked_for_context()) return ImGui::GetFont();
  for (const BakedFont& baked : g_baked) {
    if (baked.family != family) continue;
    const float distance = std::fabs(baked.size - size);
    if (best == nullptr || distance < best_distance) {
      best = baked.font;
      best_distance = distance;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

ImFont* font_for(TextStyle style) {
  if (g_baked.empty() || !baked_for_context()) return nullptr;
  const TextStyleSpec spec = text_style(style);
  return font_at(spec.family, spec.size);
}

}  // namespace zv
