// Tests of the theme switch, the style it writes, the icon table and the font atlas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include <stb/stb_image.h>
#include <unicode/uchar.h>

#include "runtime/icon.h"
#include "tests/support/headless.h"
#include "window/chat.h"
#include "window/widget_kit.h"
#include "window/widgets.h"
#include "window/icons.h"
#include "window/redraw.h"
#include "window/theme.h"

namespace zv {
namespace {

using test::Headless;

TEST(Theme, OnlyTheNameLightInAnyCaseSelectsLight) {
  for (const char* name : {"light", "Light", "LIGHT", "lIgHt"}) EXPECT_TRUE(theme_name_is_light(name)) << name;
  for (const char* name : {"light ", " light", "dark", "", "lights", "l\xC4\xB0ght", "Dark"}) {
    EXPECT_FALSE(theme_name_is_light(name)) << name;
  }
}

ImVec4 rgb(uint32_t hex, uint8_t alpha = 255) { return to_imvec4(hex_alpha(hex, alpha)); }

void expect_colour(const ImVec4& got, const ImVec4& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-6) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6) << what;
  EXPECT_NEAR(got.w, want.w, 1e-6) << what;
}

TEST(Theme, SetThemeSwitchesTheFlagAndTheToolkitStyle) {
  Headless ui;
  EXPECT_FALSE(light_theme());  // the first frame is dark
  const ImGuiStyle& style = ImGui::GetStyle();
  expect_colour(style.Colors[ImGuiCol_WindowBg], rgb(0x14151B), "dark window fill");
  EXPECT_EQ(style.ItemSpacing.x, 8);
  EXPECT_EQ(style.ItemSpacing.y, 6);
  EXPECT_EQ(style.FramePadding.x, 10);
  EXPECT_EQ(style.FramePadding.y, 5);
  EXPECT_EQ(style.WindowPadding.x, 14);
  EXPECT_EQ(style.ScrollbarSize, 8);
  EXPECT_EQ(style.FrameRounding, 7);
  EXPECT_EQ(style.WindowRounding, 12);
  EXPECT_EQ(style.PopupRounding, 8);

  ui.frame([] {
    set_theme("Light");
    EXPECT_TRUE(light_theme());  // at once, for widgets drawn later in this frame
  });
  expect_colour(style.Colors[ImGuiCol_WindowBg], rgb(0xF4F2EF), "light window fill");
  expect_colour(style.Colors[ImGuiCol_Button], rgb(0xEAE7E3), "light inactive fill");
  expect_colour(style.Colors[ImGuiCol_TextSelectedBg], rgb(0xD9590B, 60), "light selection");
  ui.frame([] { set_theme("light "); });
  EXPECT_FALSE(light_theme());
  expect_colour(style.Colors[ImGuiCol_TextSelectedBg], rgb(0xFF8A3D, 70), "dark selection");
  expect_colour(style.Colors[ImGuiCol_ButtonActive], rgb(0x303442), "dark pressed fill");
}

TEST(Theme, VisualsOfBothThemes) {
  const Visuals light = make_visuals(true), dark = make_visuals(false);
  EXPECT_FALSE(light.dark_mode);
  EXPECT_TRUE(dark.dark_mode);
  EXPECT_EQ(light.hovered.fill, Color::hex(0xE1DDD8));
  EXPECT_EQ(dark.open.fill, Color::hex(0x262934));
  EXPECT_EQ(light.pressed.border.a, 0);
  EXPECT_EQ(dark.non_interactive.text, Color::hex(0xE7E7EC));
  EXPECT_EQ(light.extreme_background, Color::hex(0xF8F6F3));
  EXPECT_EQ(dark.code_background, Color::hex(0x0B0C0F));
  EXPECT_EQ(light.text_cursor, Color::hex(0x00537D));
  EXPECT_EQ(dark.warning, Color::hex(0xFF8F00));
  EXPECT_EQ(light.window_shadow.offset_y, 10);
  EXPECT_EQ(light.window_shadow.blur, 30);
  EXPECT_EQ(light.window_shadow.color.a, 110);
  EXPECT_EQ(dark.popup_shadow.color.a, 90);
  EXPECT_EQ(dark.hovered.expansion, 1);
  EXPECT_EQ(dark.inactive.expansion, 0);
  EXPECT_EQ(text_style(TextStyle::Small).size, 12);
  EXPECT_EQ(text_style(TextStyle::Heading).size, 19);
  EXPECT_EQ(text_style(TextStyle::Monospace).size, 13.5f);
  EXPECT_EQ(text_style(TextStyle::Monospace).family, FontFamily::Monospace);
}

// [SECTION] Icons

uint32_t only_code_point(const StrValue& text) {
  const std::string_view s = text.view();
  EXPECT_EQ(s.size(), 3u);
  return uint32_t((s[0] & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
}

TEST(Icons, TableAndFallback) {
  ASSERT_EQ(icon_table().size(), 79u);
  std::set<std::string_view> names;
  std::set<char32_t> glyphs;
  for (const IconName& entry : icon_table()) {
    names.insert(entry.name);
    glyphs.insert(entry.glyph);
    EXPECT_GE(entry.glyph, 0xE000u);
    EXPECT_LE(entry.glyph, 0xF8FFu);
    const StrValue text = icon(entry.name);
    EXPECT_EQ(only_code_point(text), uint32_t(entry.glyph)) << entry.name;
    EXPECT_EQ(text.kind(), StrValue::Kind::Static);  // no allocation
  }
  EXPECT_EQ(names.size(), 79u);
  EXPECT_EQ(glyphs.size(), 78u);  // "redo" and "refresh" share one
  EXPECT_EQ(icon("redo"), icon("refresh"));
  EXPECT_EQ(only_code_point(icon("gear")), 0xE272u);
  EXPECT_EQ(only_code_point(icon("check-circle")), 0xE184u);  // the longest name, 12 bytes
  for (const char* name : {"", "Folder", "folder ", "check-circles", "no-such-icon"}) {
    EXPECT_EQ(only_code_point(icon(name)), 0xE3E8u) << '"' << name << '"';
  }
}

TEST(Icons, TheApplicationIconIsATileOnATransparentGround) {
  app_icon();
  const std::span<const unsigned char> png = *app_icon_bytes();
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(channels, 4);
  auto alpha = [&](int x, int y) { return pixels[(y * width + x) * 4 + 3]; };
  const int last = width - 1;
  for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}, {10, width / 2}, {width / 2, 10}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(alpha(width / 2, width / 2), 255);
  stbi_image_free(pixels);
}

// [SECTION] Shadows

// How dark the stacked layers make the point (x, y), 0 to 1 (corners aside: the point lies where
// the layers are straight).
float shadow_at(const std::vector<ShadowLayer>& layers, float x, float y) {
  float through = 1;
  for (const ShadowLayer& layer : layers) {
    if (x >= layer.rect.left && x < layer.rect.right && y >= layer.rect.top && y < layer.rect.bottom) {
      through *= 1 - layer.alpha / 255.0f;
    }
  }
  return 1 - through;
}

TEST(Shadows, DarknessFallsOffEvenlyAcrossTheBlur) {
  const Rect dialog{400, 300, 800, 500};
  for (const DropShadow& shadow : {DropShadow{0, 10, 30, 0, Color{0, 0, 0, 110}}, DropShadow{0, 6, 18, 0, Color{0, 0, 0, 90}}}) {
    const std::vector<ShadowLayer> layers = shadow_layers(dialog, 12, shadow);
    const float full = shadow.color.a / 255.0f;
    const float edge = dialog.bottom + shadow.offset_y;  // the shadow's own lower edge
    // Inside the blur's inner edge it is at full strength; beyond its outer edge nothing.
    EXPECT_NEAR(shadow_at(layers, 600, edge - shadow.blur / 2 - 1), full, 0.02f);
    EXPECT_EQ(shadow_at(layers, 600, edge + shadow.blur / 2 + 0.5f), 0);
    // Halfway, half; and no step between neighbouring points is a band.
    EXPECT_NEAR(shadow_at(layers, 600, edge), full / 2, 0.03f);
    float before = shadow_at(layers, 600, edge - shadow.blur / 2 - 1);
    for (float y = edge - shadow.blur / 2; y <= edge + shadow.blur / 2 + 1; y += 0.5f) {
      const float now = shadow_at(layers, 600, y);
      EXPECT_LE(now, before + 1e-6f) << y;
      EXPECT_LT(before - now, 2 * full / shadow.blur) << "a step at " << y;
      before = now;
    }
  }
}

// [SECTION] Fonts

// What identifies the font a glyph came from. (Merged glyphs sit on the first font's ascent, so
// the vertical position is left out.)
struct GlyphBox {
  float advance, x0, x1, height;
  friend bool operator==(const GlyphBox&, const GlyphBox&) = default;
};

std::optional<GlyphBox> glyph_box(ImFont* font, ImWchar code) {
  const ImFontGlyph* g = font->FindGlyphNoFallback(code);
  if (g == nullptr) return std::nullopt;
  return GlyphBox{g->AdvanceX, g->X0, g->X1, g->Y1 - g->Y0};
}

// The glyph of c in one of the Studio's fonts, which hold their glyphs under glyph codes.
std::optional<GlyphBox> studio_glyph_box(ImFont* font, char32_t c) { return glyph_box(font, ImWchar(glyph_code(c))); }

// The glyph a font would give on its own, built the way the Studio's atlas builds it.
class Reference {
 public:
  Reference(FontKey key, float size, const ImWchar* ranges) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = config.OversampleV = 1;
    config.FontBuilderFlags = 1;  // no hinting, as the Studio's atlas
    config.RasterizerDensity = size / std::floor(size);
    const std::span<const unsigned char> data = font_data(key);
    font_ = atlas_.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), int(data.size()), std::floor(size),
                                        &config, ranges);
    atlas_.Build();
  }
  std::optional<GlyphBox> box(char32_t c) { return glyph_box(font_, ImWchar(c)); }

 private:
  ImFontAtlas atlas_;
  ImFont* font_ = nullptr;
};

TEST(Fonts, EveryGlyphResolvesInBothFamiliesFromTheRightFont) {
  Headless ui(true);
  std::vector<char32_t> icons;
  for (const IconName& entry : icon_table()) icons.push_back(entry.glyph);
  icons.push_back(kIconFallback);
  for (char32_t extra : kIconExtraGlyphs) icons.push_back(extra);
  static const ImWchar kAllIcons[] = {0xE000, 0xF8FF, 0};
  static const ImWchar kKsym[] = {0x2318, 0x2318, 0x23F4, 0x23F7, 0x1F4CB, 0x1F4CB, 0};
  static const ImWchar kEmoji[] = {0x1F600, 0x1F600, 0x1F680, 0x1F680, 0};
  static const ImWchar kLatin[] = {0x20, 0x7E, 0};

  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
    for (float size : baked_sizes(family)) {
      ImFont* font = font_at(family, size);
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->FontSize * font->Scale, size);
      const FontKey text_key = family == FontFamily::Proportional ? FontKey::Inter : FontKey::JetBrainsMono;
      Reference text(text_key, size, kLatin), icon_font(FontKey::Icons, size, kAllIcons), ksym(FontKey::Ksym, size, kKsym),
          emoji(FontKey::Emoji, size, kEmoji);
      SCOPED_TRACE(testing::Message() << "family " << int(family) << " size " << size);
      // Private-use glyphs come from the icon font, even where Inter or JetBrains Mono have one.
      for (char32_t c : icons) {
        const std::optional<GlyphBox> got = studio_glyph_box(font, c);
        ASSERT_TRUE(got.has_value()) << std::hex << uint32_t(c);
        EXPECT_EQ(got, icon_font.box(c)) << std::hex << uint32_t(c);
      }
      // The command sign, the media triangles and the clipboard come from "ksym".
      for (char32_t c : {0x2318u, 0x23F4u, 0x23F5u, 0x23F6u, 0x23F7u, 0x1F4CBu}) {
        ASSERT_TRUE(studio_glyph_box(font, c).has_value()) << std::hex << uint32_t(c);
        EXPECT_EQ(studio_glyph_box(font, c), ksym.box(c)) << std::hex << uint32_t(c);
      }
      for (char32_t c : {0x1F600u, 0x1F680u}) {
        ASSERT_TRUE(studio_glyph_box(font, c).has_value()) << std::hex << uint32_t(c);
        EXPECT_EQ(studio_glyph_box(font, c), emoji.box(c)) << std::hex << uint32_t(c);
      }
      EXPECT_EQ(studio_glyph_box(font, U'g'), text.box(U'g'));
    }
  }
  // Text in the Small style is 12 high, Heading 19, Monospace 13.5.
  EXPECT_EQ(font_for(TextStyle::Small)->FontSize, 12);
  EXPECT_EQ(font_for(TextStyle::Heading)->FontSize, 19);
  EXPECT_EQ(font_for(TextStyle::Monospace)->FontSize * font_for(TextStyle::Monospace)->Scale, 13.5f);
  EXPECT_EQ(ImGui::GetIO().FontDefault, font_for(TextStyle::Body));
}

// Letters and signs of the scripts the text fonts carry come from the text font itself, at every
// size, instead of the fallback: polytonic Greek, phonetic letters, Latin Extended-C and -D,
// punctuation and arrows beyond the basic blocks.
TEST(Fonts, LettersTheTextFontsCarryComeFromThem) {
  Headless ui(true);
  struct Case {
    FontFamily family;
    FontKey key;
    std::vector<char32_t> points;
  };
  const Case cases[] = {
      {FontFamily::Proportional, FontKey::Inter,
       {0x1F00, 0x1F10, 0x1F20, 0x1F71, 0x1FAF, 0x1FFC, 0x1D43, 0x1DC0, 0x2C7C, 0x2E18, 0x27F5, 0xA7FF, 0x0E3F}},
      {FontFamily::Monospace, FontKey::JetBrainsMono, {0x27E6, 0x27E9, 0x27F5}},
  };
  for (const Case& c : cases) {
    std::vector<ImWchar> ranges;
    for (char32_t point : c.points) ranges.insert(ranges.end(), {ImWchar(point), ImWchar(point)});
    ranges.push_back(0);
    for (float size : baked_sizes(c.family)) {
      SCOPED_TRACE(testing::Message() << "family " << int(c.family) << " size " << size);
      Reference text(c.key, size, ranges.data());
      ImFont* font = font_at(c.family, size);
      for (char32_t point : c.points) {
        ASSERT_TRUE(text.box(point).has_value()) << std::hex << uint32_t(point) << " is not in the text font";
        EXPECT_EQ(studio_glyph_box(font, point), text.box(point)) << std::hex << uint32_t(point);
      }
    }
  }
}

// Every size the theme draws text at has a font of its own, rasterised at that size: its glyphs'
// bitmaps are drawn texel for point, never scaled from another size's.
TEST(Fonts, EverySizeTheThemeNamesHasItsOwnFont) {
  Headless ui(true);
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
    std::vector<ImFont*> fonts;
    for (float size : text_sizes(family)) {
      SCOPED_TRACE(testing::Message() << "family " << int(family) << " size " << size);
      ImFont* font = font_at(family, size);
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->FontSize * font->Scale, size);
      const float scale = size / font->FontSize;  // as the draw calls scale a font given a size
      for (ImWchar c : {ImWchar('H'), ImWchar('g'), ImWchar(0xE182)}) {
        const ImFontGlyph* glyph = font->FindGlyph(ImWchar(glyph_code(c)));
        ASSERT_NE(glyph, nullptr);
        EXPECT_NEAR((glyph->X1 - glyph->X0) * scale, (glyph->U1 - glyph->U0) * float(atlas.TexWidth), 0.01f) << c;
        EXPECT_NEAR((glyph->Y1 - glyph->Y0) * scale, (glyph->V1 - glyph->V0) * float(atlas.TexHeight), 0.01f) << c;
      }
      fonts.push_back(font);
    }
    std::sort(fonts.begin(), fonts.end());
    EXPECT_EQ(std::adjacent_find(fonts.begin(), fonts.end()), fonts.end()) << "two sizes share a font";
  }
  // The text styles are among the sizes.
  for (size_t style = 0; style < size_t(TextStyle::Count); ++style) {
    const TextStyleSpec spec = text_style(TextStyle(style));
    EXPECT_TRUE(is_text_size(spec.family, spec.size)) << style;
  }
}

// Pixels of one rectangle of an atlas, row after row; the ring one pixel wide around it with
// `ring`, which linear filtering reads at the glyph's edges.
std::vector<unsigned char> atlas_pixels(const ImFontAtlas& atlas, int x, int y, int width, int height, bool ring) {
  std::vector<unsigned char> pixels;
  const int from = ring ? -1 : 0;
  for (int row = from; row < height - from; ++row) {
    for (int col = from; col < width - from; ++col) {
      const bool inside = row >= 0 && row < height && col >= 0 && col < width;
      if (inside == ring) continue;
      const int px = x + col, py = y + row;
      const bool on_texture = px >= 0 && px < atlas.TexWidth && py >= 0 && py < atlas.TexHeight;
      pixels.push_back(on_texture ? atlas.TexPixelsAlpha8[size_t(py) * size_t(atlas.TexWidth) + size_t(px)] : 0);
    }
  }
  return pixels;
}

struct GlyphPicture {
  ImFontGlyph glyph;
  std::vector<unsigned char> pixels, ring;
};

std::vector<std::vector<GlyphPicture>> glyph_pictures(const ImFontAtlas& atlas) {
  std::vector<std::vector<GlyphPicture>> fonts;
  for (const ImFont* font : atlas.Fonts) {
    fonts.emplace_back();
    for (const ImFontGlyph& glyph : font->Glyphs) {
      const int x = int(std::lround(glyph.U0 * float(atlas.TexWidth)));
      const int y = int(std::lround(glyph.V0 * float(atlas.TexHeight)));
      const int width = int(std::lround(glyph.U1 * float(atlas.TexWidth))) - x;
      const int height = int(std::lround(glyph.V1 * float(atlas.TexHeight))) - y;
      fonts.back().push_back({glyph, atlas_pixels(atlas, x, y, width, height, false),
                              atlas_pixels(atlas, x, y, width, height, true)});
    }
  }
  return fonts;
}

// What the toolkit's own shapes read: the white pixel and each line texture's row.
std::vector<std::vector<unsigned char>> shape_pixels(const ImFontAtlas& atlas) {
  const auto at = [&](float u, float v) { return ImVec2(u * float(atlas.TexWidth), v * float(atlas.TexHeight)); };
  const ImVec2 white = at(atlas.TexUvWhitePixel.x, atlas.TexUvWhitePixel.y);
  std::vector<std::vector<unsigned char>> shapes = {atlas_pixels(atlas, int(white.x), int(white.y), 1, 1, false)};
  for (const ImVec4& line : atlas.TexUvLines) {
    const ImVec2 from = at(line.x, line.y), to = at(line.z, line.w);
    // Across the row's middle, from the padding before the line to the one after it.
    shapes.push_back(atlas_pixels(atlas, int(std::lround(from.x)), int(std::floor(from.y)),
                                  int(std::lround(to.x - from.x)), 1, false));
  }
  return shapes;
}

// Glyphs that rasterise alike draw from one bitmap: here a font added twice (every glyph shared
// with the other copy), beside one that shares nothing with it, and Latin, Greek and Cyrillic
// letters of one outline. Every glyph must still draw its own pixels with the empty ring around
// them, the toolkit's shapes theirs, and the texture must shrink.
TEST(Fonts, SharedGlyphBitmapsDrawWhatEachGlyphDrew) {
  static constexpr ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0};
  ImFontAtlas atlas;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = config.OversampleV = 1;
  config.FontBuilderFlags = 1;  // no hinting, as the Studio's atlas
  const auto add = [&](FontKey key, float size) {
    const std::span<const unsigned char> data = font_data(key);
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), int(data.size()), size, &config, kRanges);
  };
  add(FontKey::Inter, 13);
  add(FontKey::Inter, 13);
  add(FontKey::JetBrainsMono, 13);
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  ASSERT_TRUE(atlas.Build());
  const auto glyphs_before = glyph_pictures(atlas);
  const auto shapes_before = shape_pixels(atlas);
  const int height_before = atlas.TexHeight;

  share_identical_glyphs(&atlas);
  EXPECT_LT(atlas.TexHeight, height_before * 3 / 4);
  EXPECT_EQ(atlas.TexUvScale.y, 1.0f / float(atlas.TexHeight));
  const auto glyphs_after = glyph_pictures(atlas);
  ASSERT_EQ(glyphs_after.size(), glyphs_before.size());
  for (size_t f = 0; f < glyphs_before.size(); ++f) {
    ASSERT_EQ(glyphs_after[f].size(), glyphs_before[f].size());
    for (size_t g = 0; g < glyphs_before[f].size(); ++g) {
      const GlyphPicture &before = glyphs_before[f][g], &after = glyphs_after[f][g];
      SCOPED_TRACE(testing::Message() << "font " << f << " glyph U+" << std::hex << before.glyph.Codepoint);
      EXPECT_EQ(after.glyph.Codepoint, before.glyph.Codepoint);
      EXPECT_EQ(after.glyph.AdvanceX, before.glyph.AdvanceX);
      EXPECT_EQ(after.glyph.X0, before.glyph.X0);
      EXPECT_EQ(after.glyph.Y0, before.glyph.Y0);
      EXPECT_EQ(after.glyph.X1, before.glyph.X1);
      EXPECT_EQ(after.glyph.Y1, before.glyph.Y1);
      EXPECT_EQ(after.pixels, before.pixels);
      if (after.pixels.empty()) continue;  // a blank: nothing drawn
      EXPECT_TRUE(std::all_of(after.ring.begin(), after.ring.end(), [](unsigned char p) { return p == 0; }));
    }
  }
  // The two copies of Inter draw from the same bitmaps; Greek capital alpha from Latin A's.
  const ImFontGlyph* a = atlas.Fonts[0]->FindGlyph('A');
  for (const ImFontGlyph* same : {atlas.Fonts[1]->FindGlyph('A'), atlas.Fonts[0]->FindGlyph(0x0391)}) {
    EXPECT_EQ(same->U0, a->U0);
    EXPECT_EQ(same->V0, a->V0);
  }
  const auto shapes_after = shape_pixels(atlas);
  ASSERT_EQ(shapes_after.size(), shapes_before.size());
  for (size_t i = 0; i < shapes_before.size(); ++i) EXPECT_EQ(shapes_after[i], shapes_before[i]) << "shape " << i;
  EXPECT_EQ(shapes_before.front(), std::vector<unsigned char>{0xFF}) << "the white pixel";
}

// The atlas keeps every glyph under a code below the number of glyphs its fonts hold together: the
// mapping is its own inverse, leaves Latin, Greek and Cyrillic alone, gives every high code point
// the fonts hold a code within the tables, and a code point without a glyph one without a glyph; an
// assigned code point never takes a private-use code, which the toolkit would drop when typed.
TEST(Fonts, GlyphCodesAreTheirOwnInverseAndKeepTheTablesShort) {
  constexpr char32_t kSwapFloor = 0x0530;
  constexpr int kLongestTable = 4500;  // the fonts hold some 4,000 code points together
  Headless ui(true);
  const ImVector<ImFont*>& fonts = ImGui::GetIO().Fonts->Fonts;
  const auto held_anywhere = [&](char32_t code) {
    return std::any_of(fonts.begin(), fonts.end(),
                       [&](ImFont* font) { return font->FindGlyphNoFallback(ImWchar(code)) != nullptr; });
  };
  struct Case {
    char32_t c;
    bool held;  // a glyph of some font
  };
  const Case cases[] = {
      {U'a', true},     {0x00E9, true},   {0x03A9, true},   {0x0416, true},   {0x0378, false},  // below the floor
      {0x2026, true},   {0x2318, true},   {0xA7FF, true},   {0xE3E8, true},   {0xFFFD, true},
      {0x1F4CB, true},  {0x1F600, true},                                                       // swapped down
      {0x0531, false},  {0x05D0, false},  {0x0E01, false},  {0x3000, false},  {0x3400, false},
      {0x4E00, false},  {0x10FFFF, false},                                                     // no glyph
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << uint32_t(c.c));
    const char32_t code = glyph_code(c.c);
    EXPECT_EQ(glyph_code(code), c.c);
    if (c.c < kSwapFloor) {
      EXPECT_EQ(code, c.c);
    }
    EXPECT_EQ(held_anywhere(code), c.held);
    if (c.held) {
      EXPECT_LT(code, char32_t(kLongestTable));
    }
  }
  for (char32_t c = kSwapFloor; c < 0x3000; ++c) {
    if (u_isdefined(UChar32(c))) {
      ASSERT_FALSE(glyph_code(c) >= 0xE000 && glyph_code(c) < 0xF900) << std::hex << uint32_t(c);
    }
  }

  for (ImFont* font : fonts) {
    EXPECT_LE(font->IndexLookup.Size, kLongestTable);
    EXPECT_EQ(font->IndexAdvanceX.Size, font->IndexLookup.Size);
    // The fallback stays the replacement character where the font has one, else '?'.
    const bool replacement = font->FindGlyphNoFallback(ImWchar(glyph_code(0xFFFD))) != nullptr;
    EXPECT_EQ(font->FallbackChar, replacement ? ImWchar(glyph_code(0xFFFD)) : ImWchar('?'));
    EXPECT_EQ(font->EllipsisChar, ImWchar(glyph_code(0x2026)));
  }
  EXPECT_EQ(font_at(FontFamily::Monospace, 13)->FallbackChar, ImWchar(glyph_code(0xFFFD)));

  // Texts: nothing to change gives the text itself; a coded text decodes to the original; bytes
  // that are no character are kept for the toolkit to read as it always did.
  std::string scratch;
  const std::string_view plain = "plain \u00E9 \u03A9 \u0416 text";
  EXPECT_EQ(in_glyph_codes(plain, scratch).data(), plain.data());
  const std::string mixed = "a\U0001F600b\uE3E8\u3400c\uFFFD\u2026\u05D0";
  const std::string coded(in_glyph_codes(mixed, scratch));
  EXPECT_NE(coded, mixed);
  std::string back;
  EXPECT_EQ(in_glyph_codes(coded, back), mixed);
  const std::string broken = "\xF0\x9F\x98 \xED\xA0\x80";  // a cut emoji, an encoded surrogate
  EXPECT_EQ(in_glyph_codes(broken, scratch), broken);
}

// Emoji, icons, "ksym" signs and high letters draw their own glyphs through every way the window
// layer draws text; a character of the compact block draws the fallback, as it always did.
TEST(Fonts, EveryWayOfDrawingTextShowsTheHighCodePointsGlyphs) {
  Headless ui(true);
  const std::string text = "a\U0001F600\uE3E8\u2318\U0001F4CB\uA7FF\u3400";
  // Inter has U+A7FF and no replacement character, so its fallback is '?'; JetBrains Mono has no
  // U+A7FF and falls back to its replacement character.
  const std::string shown = "a\U0001F600\uE3E8\u2318\U0001F4CB";
  const std::string proportional = shown + "\uA7FF?", monospace = shown + "\uFFFD\uFFFD";
  const TextLook plain{FontFamily::Proportional, 14, kWhite, 0};
  const TextLook spaced{FontFamily::Proportional, 14, kWhite, 0.8f};
  struct Way {
    const char* name;
    std::function<void()> draw;
    const std::string& drawn;
  };
  const Way ways[] = {
      {"draw_text", [&] { draw_text(ImGui::GetWindowDrawList(), {10, 10}, text, plain); }, proportional},
      {"draw_text wrapped", [&] { draw_text(ImGui::GetWindowDrawList(), {10, 10}, text, plain, 400); }, proportional},
      {"draw_text letter-spaced", [&] { draw_text(ImGui::GetWindowDrawList(), {10, 10}, text, spaced); }, proportional},
      {"label", [&] { label(text); }, proportional},
      {"text_label", [&] { text_label(text, font_at(FontFamily::Monospace, 13), 13, kWhite, 300); }, monospace},
      {"code_view", [&] { code_view(text, true); }, monospace},
  };
  for (const Way& way : ways) {
    ui.frame([&] { way.draw(); });
    // Some glyphs reach above their line's top, here the window's.
    EXPECT_EQ(test::drawn_text({-20, -20, 1440, 900}), way.drawn) << way.name;
  }
  // Measured as drawn: the emoji is as wide as its own glyph, not as the fallback.
  ImFont* font = font_at(FontFamily::Proportional, 14);
  const float scale = 14 / font->FontSize;
  EXPECT_FLOAT_EQ(measure_text("\U0001F600", plain).x,
                  font->FindGlyph(ImWchar(glyph_code(0x1F600)))->AdvanceX * scale);
  EXPECT_NE(font->FindGlyph(ImWchar(glyph_code(0x1F600))), font->FallbackGlyph);
}

// A context without the baked fonts draws with its own font, never with fonts of an atlas that
// went with an earlier context or that belongs to no context.
TEST(Fonts, AContextNeverDrawsWithAnotherAtlassFonts) {
  {
    Headless with_fonts(true);
    ASSERT_NE(font_for(TextStyle::Body), nullptr);
  }
  {
    Headless plain;
    EXPECT_EQ(font_for(TextStyle::Body), nullptr) << "fonts of a freed atlas";
    EXPECT_EQ(font_at(FontFamily::Proportional, 13), ImGui::GetFont());
  }
  ImFontAtlas own;
  if (!load_baked_fonts(&own)) build_fonts(&own, 1.0f);
  {
    Headless plain;
    EXPECT_EQ(font_for(TextStyle::Body), nullptr) << "fonts of an atlas outside the context";
    EXPECT_EQ(font_at(FontFamily::Monospace, 13.5f), ImGui::GetFont());
  }
  EXPECT_EQ(font_at(FontFamily::Monospace, 13.5f)->ContainerAtlas, &own);
  forget_fonts(&own);
}

// The atlas the build bakes must be the one build_fonts makes at start-up, glyph for glyph and
// pixel for pixel, once it has grown by the glyphs it holds back; a damaged file must never
// half-fill an atlas. Each atlas is forgotten before it is freed: the baked-font table points
// into the one read last.
TEST(Fonts, TheBakedAtlasIsTheOneTheBuildWouldMake) {
  struct ForgetAndFree {
    void operator()(ImFontAtlas* atlas) const {
      forget_fonts(atlas);  // while the table still points into it (a failed read)
      delete atlas;
    }
  };
  const std::unique_ptr<ImFontAtlas, ForgetAndFree> built(new ImFontAtlas());
  build_fonts(built.get(), 1.0f);
  const std::vector<unsigned char> bytes = baked_font_bytes(*built);
  ASSERT_FALSE(bytes.empty());
  const std::unique_ptr<ImFontAtlas, ForgetAndFree> loaded_atlas(new ImFontAtlas());
  ImFontAtlas* const loaded = loaded_atlas.get();
  ASSERT_TRUE(load_baked_fonts(loaded));
  // The emoji are held back: fewer rows, fewer glyphs, until a text asks for one.
  EXPECT_LT(loaded->TexHeight, built->TexHeight * 3 / 4);
  EXPECT_LT(loaded->Fonts[0]->Glyphs.Size, built->Fonts[0]->Glyphs.Size);
  EXPECT_FALSE(grow_font_atlas(loaded, nullptr));
  glyph_code(0x1F600);
  EXPECT_EQ(loaded->Fonts[0]->Glyphs.Size, built->Fonts[0]->Glyphs.Size);
  ASSERT_TRUE(grow_font_atlas(loaded, nullptr));
  EXPECT_FALSE(grow_font_atlas(loaded, nullptr));

  ASSERT_EQ(loaded->TexWidth, built->TexWidth);
  ASSERT_EQ(loaded->TexHeight, built->TexHeight);
  EXPECT_EQ(std::memcmp(loaded->TexPixelsAlpha8, built->TexPixelsAlpha8, size_t(built->TexWidth) * built->TexHeight), 0);
  EXPECT_EQ(loaded->TexUvWhitePixel.x, built->TexUvWhitePixel.x);
  EXPECT_EQ(loaded->TexUvWhitePixel.y, built->TexUvWhitePixel.y);
  EXPECT_EQ(std::memcmp(loaded->TexUvLines, built->TexUvLines, sizeof built->TexUvLines), 0);
  ASSERT_EQ(loaded->Fonts.Size, built->Fonts.Size);
  for (int i = 0; i < built->Fonts.Size; ++i) {
    const ImFont& a = *built->Fonts[i];
    const ImFont& b = *loaded->Fonts[i];
    SCOPED_TRACE(testing::Message() << "font " << i);
    EXPECT_EQ(b.FontSize, a.FontSize);
    EXPECT_EQ(b.Ascent, a.Ascent);
    EXPECT_EQ(b.FallbackChar, a.FallbackChar);
    EXPECT_EQ(b.FallbackAdvanceX, a.FallbackAdvanceX);
    EXPECT_EQ(b.EllipsisChar, a.EllipsisChar);
    EXPECT_EQ(b.EllipsisWidth, a.EllipsisWidth);
    ASSERT_EQ(b.Glyphs.Size, a.Glyphs.Size);
    EXPECT_EQ(std::memcmp(b.Glyphs.Data, a.Glyphs.Data, size_t(a.Glyphs.Size) * sizeof(ImFontGlyph)), 0);
    ASSERT_EQ(b.IndexLookup.Size, a.IndexLookup.Size);
    EXPECT_EQ(std::memcmp(b.IndexLookup.Data, a.IndexLookup.Data, size_t(a.IndexLookup.Size) * sizeof(ImWchar)), 0);
    EXPECT_EQ(b.FindGlyph(U'g')->AdvanceX, a.FindGlyph(U'g')->AdvanceX);
  }
  EXPECT_EQ(font_at(FontFamily::Monospace, 13.5f)->FontSize * font_at(FontFamily::Monospace, 13.5f)->Scale, 13.5f);
  EXPECT_EQ(font_at(FontFamily::Monospace, 13.5f)->ContainerAtlas, loaded);

  // Damaged files: another format, cut short anywhere, or with bytes after the end.
  std::vector<AtlasFontTag> tags;
  std::vector<GlyphCodeSwap> swaps;
  std::vector<unsigned char> other = bytes;
  other[0] ^= 1;
  std::vector<unsigned char> longer = bytes;
  longer.push_back(0);
  const std::vector<std::span<const unsigned char>> damaged = {
      other, std::span(bytes).first(10), std::span(bytes).first(200), std::span(bytes).first(bytes.size() / 2),
      std::span(bytes).first(bytes.size() - 1), longer};
  for (std::span<const unsigned char> file : damaged) {
    ImFontAtlas atlas;
    AtlasHeldBack held;
    EXPECT_FALSE(read_font_atlas(file, &atlas, tags, swaps, held)) << file.size();
    EXPECT_EQ(atlas.Fonts.Size, 0);
    EXPECT_TRUE(tags.empty());
    EXPECT_TRUE(swaps.empty());
  }
}

// The first frame to show an emoji grows the atlas it draws from, and draws exactly what it
// would have drawn with every glyph there from the start: the same measures and vertices, at the
// grown texture's coordinates. Frames without one leave the emoji held back.
TEST(Fonts, TheFrameThatFirstShowsAnEmojiDrawsAsWithTheWholeAtlas) {
  Headless ui(true);
  const std::string text = "a\U0001F600b \U0001F680\u2318 grows";
  const auto frame = [&] {
    ui.frame([&] {
      label("plain text");
      label(text);
      draw_text(ImGui::GetWindowDrawList(), {40, 300}, text, {FontFamily::Monospace, 13.5f, kWhite, 0}, 60);
    });
    return draw_digest(*ImGui::GetDrawData());
  };
  const DrawDigest whole = frame();
  const float whole_width = measure_text(text, {FontFamily::Proportional, 14, kWhite, 0}).x;
  const int whole_height = ImGui::GetIO().Fonts->TexHeight;

  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ASSERT_TRUE(load_baked_fonts(atlas));
  ImGui::GetIO().FontDefault = font_for(TextStyle::Body);  // the built atlas's fonts are gone
  ASSERT_LT(atlas->TexHeight, whole_height);
  ui.frame([] { label("plain text \u00E9\u2318"); });
  EXPECT_FALSE(grow_font_atlas(atlas, ImGui::GetDrawData())) << "grew for a text without emoji";

  const DrawDigest before_growing = frame();
  EXPECT_EQ(measure_text(text, {FontFamily::Proportional, 14, kWhite, 0}).x, whole_width);
  EXPECT_NE(before_growing, whole);  // at the coordinates of the texture it has yet
  ASSERT_TRUE(grow_font_atlas(atlas, ImGui::GetDrawData()));
  EXPECT_EQ(atlas->TexHeight, whole_height);
  EXPECT_EQ(draw_digest(*ImGui::GetDrawData()), whole);
  EXPECT_EQ(frame(), whole);
}

}  // namespace
}  // namespace zv
