// window/toolkit.h — the window layer's bridge to Dear ImGui, for code inside window/ only
// (widgets, host, tests of this layer). The Studio never includes it.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "window/layout.h"
#include "window/theme.h"

namespace zv {

// [SECTION] Conversions
inline ImU32 to_imgui(Color c) noexcept { return IM_COL32(c.r, c.g, c.b, c.a); }
inline ImVec4 to_imvec4(Color c) noexcept { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }
inline ImVec2 to_imvec(Vec2 v) noexcept { return ImVec2(v.x, v.y); }
inline ImRect to_imrect(Rect r) noexcept { return ImRect(r.left, r.top, r.right, r.bottom); }
inline Rect from_imrect(const ImRect& r) noexcept { return {r.Min.x, r.Min.y, r.Max.x, r.Max.y}; }

// A toolkit id from a fixed first part and the caller's name; the same pair gives the same id in
// every frame, whatever the id stack holds.
ImGuiID pair_id(std::string_view fixed, std::string_view name) noexcept;

// Tells the toolkit that r is content of the current toolkit window (scroll extents) and leaves
// its cursor at r's top-left. take_rect() does this; containers use it for what they place.
void toolkit_claim(Rect r);

// [SECTION] Fonts (fonts.cpp)

enum class FontKey : uint8_t { Inter, JetBrainsMono, Emoji, Ksym, Icons, Count };
std::span<const unsigned char> font_data(FontKey key) noexcept;
// Builds every baked size of both families into the toolkit's atlas (first frame only).
void install_fonts(float rasterizer_density = 1.0f);
// The same into an atlas of its own: needs no toolkit context, so the host runs it on a thread
// of its own while the window opens, then hands the atlas to the toolkit.
void build_fonts(ImFontAtlas* atlas, float rasterizer_density);
// Glyphs of a built atlas whose bitmaps are identical (a letter shared by two scripts, the icons
// and emoji merged into both families at the same size) come to draw from one bitmap, and the
// atlas is packed anew around the bitmaps left: a smaller texture. build_fonts does this.
void share_identical_glyphs(ImFontAtlas* atlas);
// The density the fonts were last built for (0 before any build).
float baked_density() noexcept;
// Drops the table of baked fonts if it points into `atlas`: call it before that atlas is freed
// (a toolkit context made with an atlas of its own frees it on destruction).
void forget_fonts(const ImFontAtlas* atlas) noexcept;
ImFont* font_for(TextStyle style);
// The baked font of this family whose size is nearest (every size of text_sizes has its own);
// draw it at the size you want.
ImFont* font_at(FontFamily family, float size);
// The sizes baked for each family (points).
std::span<const float> baked_sizes(FontFamily family) noexcept;
// The atlas of density 1 that the build made (see tools/font_baker), read into `atlas` in place of
// build_fonts: false when the program carries none or it doesn't read, and the atlas is then
// empty. baked_font_bytes writes an atlas made by build_fonts in that form.
bool load_baked_fonts(ImFontAtlas* atlas);
std::vector<unsigned char> baked_font_bytes(const ImFontAtlas& atlas);
// The baked atlas holds the emoji back (most of its pixels, which few texts need): their glyphs
// join the fonts as soon as a text is put in glyph codes that holds one, so the text measures and
// draws as it will; their rows of the texture come after the frame is built, here. When `frame`'s
// text needed them (or `whole`), the atlas gets its whole texture's pixels and coordinates, and
// the vertices of `frame` that sample it move to them: true when the caller must upload the
// atlas's pixels again (into the same texture, now higher) before rendering the frame.
bool grow_font_atlas(ImFontAtlas* atlas, ImDrawData* frame, bool whole = false);

// The atlas keeps the glyphs of the icons, the emoji and the other high code points under compact
// codes, so that each font's lookup tables stay short: glyph_code(c) is the code c's glyph is
// looked up by, and turns that code back into c. The codes are those of the atlas built or read
// last (the same for every atlas of these fonts); before any, every code is its code point. Every
// text the toolkit draws, measures or edits is handed over in these codes: in_glyph_codes gives
// `text` itself when no code differs, else the coded text in `scratch`.
char32_t glyph_code(char32_t c) noexcept;
std::string_view in_glyph_codes(std::string_view text, std::string& scratch);
// The toolkit's text drawing and measuring, in glyph codes; wrapped at wrap_width when it is above 0.
void add_text(ImDrawList* list, ImFont* font, float size, ImVec2 pos, ImU32 color, std::string_view text,
              float wrap_width = 0);
ImVec2 text_size(ImFont* font, float size, std::string_view text, float wrap_width = 0);

// [SECTION] Font atlas file (font_atlas_file.cpp)

// Which text style family and size each font of an atlas file was baked for.
struct AtlasFontTag {
  uint32_t family = 0;  // FontFamily
  float size = 0;
};
// A code point with a glyph whose place it takes in the atlas, and the code point, without a glyph,
// whose code it is held under (glyph_code swaps the two).
struct GlyphCodeSwap {
  char32_t low = 0;   // the code the glyph is held under
  char32_t high = 0;  // the glyph's code point
};
// What an atlas file holds back: glyphs whose bitmaps lie below its first `shown_rows` rows. The
// atlas read holds those rows alone, and coordinates at their height; these are at the whole
// texture's.
struct AtlasHeldBack {
  int height = 0;  // the whole texture's rows
  ImVec2 uv_scale, white_pixel;
  ImVec4 lines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1] = {};
  std::vector<std::span<const unsigned char>> glyphs;        // per font, its ImFontGlyph records
  std::span<const unsigned char> shown_pixels, held_pixels;  // LZ4 blocks of the rows above and below
};
// A glyph's V coordinate taken from a texture of `from` rows to one of `to`: a bitmap's edge lies
// on a row's edge (as the packing puts it), so it comes out exactly as if computed for `to`.
float edge_at_height(float v, int from, int to);
// `held_back` picks the glyphs held back; their bitmaps must lie below `shown_rows`.
std::vector<unsigned char> write_font_atlas(const ImFontAtlas& atlas, std::span<const AtlasFontTag> tags,
                                            std::span<const GlyphCodeSwap> swaps, int shown_rows,
                                            bool (*held_back)(const ImFontGlyph&));
bool read_font_atlas(std::span<const unsigned char> bytes, ImFontAtlas* atlas, std::vector<AtlasFontTag>& tags,
                     std::vector<GlyphCodeSwap>& swaps, AtlasHeldBack& held);
// The whole texture's pixels of an atlas read, into `pixels` (width × held.height); false when
// they don't decompress.
bool read_whole_atlas_pixels(const AtlasHeldBack& held, int width, int shown_rows, unsigned char* pixels);

// [SECTION] Theme (theme.cpp)

// Writes the theme of the current light flag into the toolkit's style.
void apply_theme();
void set_light_theme_flag(bool light) noexcept;

// [SECTION] Drawing helpers

// A soft drop shadow under a rounded rectangle: stacked translucent rounded rectangles.
void draw_shadow(ImDrawList* list, const ImRect& rect, float rounding, const DropShadow& shadow);
// The rectangles draw_shadow stacks, outermost first: one a point apart across the blur, each
// with the alpha that makes the darkness fall off evenly from the blur's inner edge to nothing
// at its outer edge.
struct ShadowLayer {
  Rect rect;
  float rounding = 0;
  uint8_t alpha = 0;
};
std::vector<ShadowLayer> shadow_layers(Rect rect, float rounding, const DropShadow& shadow);
// The frame of a floating window (dialog, menu) the toolkit draws none for: shadow, window fill
// and border under its contents, unclipped so the shadow may fall outside the window.
void draw_floating_frame(ImGuiWindow* window, float rounding, const DropShadow& shadow);
// Claims the text's size from the current area and draws it; wraps at wrap_width when > 0.
Rect text_label(std::string_view text, ImFont* font, float size, Color color, float wrap_width = 0,
                CodeLocation where = {});

// [SECTION] Frame requests (host.cpp)

// Asks for a new frame no later than `seconds` from now (0: right after this one). A frame drawn
// earlier for another reason uses the request up; code that keeps needing frames asks each frame.
void repaint_within(double seconds) noexcept;

// The frame's blinking text cursor: the quad from `lo` to `hi` drawn into `list` (PrimRect), in
// `colour` while shown and in none (alpha 0) while hidden, shown for `on` seconds
// and hidden for `off` from `since` (the toolkit's time). Until the next frame the window turns it
// itself, drawing again only the pixels under it; a frame that draws none has none blinking.
void blink_text_cursor(const ImDrawList* list, ImVec2 lo, ImVec2 hi, ImU32 colour, double since, double on,
                       double off) noexcept;

}  // namespace zv
