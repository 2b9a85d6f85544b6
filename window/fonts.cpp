// window/fonts.cpp — the embedded fonts and the atlas: every size the theme draws text at, of both
// families, each merged with the icon font, "ksym" and the emoji font in that fallback order; the
// compact glyph codes, and the toolkit's text drawing and measuring in them.
// Window thread only.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <imgui_freetype.h>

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
// The toolkit looks a glyph up in two tables per font, indexed by code point and as long as the
// highest code point the font holds: the emoji and icons would make that some 130,000 entries in
// each of the fifteen fonts. The glyphs of the code points from kCompactBase up therefore live
// under compact codes from kCompactBase on, in a block where no font has a glyph of its own; the
// code points of that block take the places the moved ones left, where no glyph is, so every
// character still draws what it drew and the mapping is its own inverse.
constexpr char32_t kCompactBase = 0x3400;  // CJK Unified Ideographs Extension A

// The code points from kCompactBase up that the atlas asks its fonts for, ascending: the i-th one's
// glyph is held under kCompactBase + i.
const std::vector<char32_t>& moved_code_points() {
  static const std::vector<char32_t> moved = [] {
    std::vector<char32_t> points;
    const auto take = [&](const ImWchar* ranges) {
      for (; ranges[0] != 0; ranges += 2) {
        for (char32_t c = std::max(char32_t(ranges[0]), kCompactBase); c <= ranges[1]; ++c) points.push_back(c);
      }
    };
    take(kTextRanges);
    take(icon_ranges().data());
    take(kKsymRanges);
    take(kEmojiRanges);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
  }();
  return moved;
}

// Moves every glyph to its compact code and builds the lookup tables anew, now short.
void compact_glyph_codes(ImFontAtlas* atlas) {
  for (ImFont* font : atlas->Fonts) {
    for (ImFontGlyph& glyph : font->Glyphs) glyph.Codepoint = glyph_code(glyph.Codepoint);
    font->FallbackChar = ImWchar(glyph_code(font->FallbackChar));
    font->EllipsisChar = ImWchar(glyph_code(font->EllipsisChar));
    font->BuildLookupTable();
  }
}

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

// Whether the text holds a code point from kCompactBase up: only such characters start with a
// byte from 0xE3 on.
bool may_hold_moved_code_points(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0xE3; });
}

}  // namespace

char32_t glyph_code(char32_t c) noexcept {
  if (c < kCompactBase) return c;
  const std::vector<char32_t>& moved = moved_code_points();
  if (c - kCompactBase < moved.size()) return moved[c - kCompactBase];
  const auto found = std::lower_bound(moved.begin(), moved.end(), c);
  return found != moved.end() && *found == c ? kCompactBase + char32_t(found - moved.begin()) : c;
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
  if (!read_font_atlas(embedded::baked_fonts(), atlas, tags)) return false;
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
  return write_font_atlas(atlas, tags);
}

float baked_density() noexcept { return g_baked_density; }

void forget_fonts(const ImFontAtlas* atlas) noexcept {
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
