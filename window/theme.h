// window/theme.h — the light and dark look of the Studio: the light-theme flag that every widget
// reads when it draws, the per-state widget looks, spacing, text styles and set_theme().
// Window thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/error.h"
#include "window/rgba.h"

namespace zv {

// 8-bit sRGB with straight (not premultiplied) alpha, as the renderer blends.
using Color = Rgba8;

constexpr Color with_alpha(Color c, uint8_t alpha) noexcept {
  c.a = alpha;
  return c;
}
// From 0xRRGGBB with this alpha.
constexpr Color hex_alpha(uint32_t rgb, uint8_t alpha) noexcept { return with_alpha(Rgba8::hex(rgb), alpha); }

inline constexpr Color kTransparent = Rgba8::transparent();

// A light colour and a dark one; pick() follows the light-theme flag at the moment of drawing.
struct ThemeColor {
  Color light;
  Color dark;
  Color pick() const noexcept;
};

// [SECTION] The palette: the colours widgets of both layers share, light / dark, named once.
inline constexpr ThemeColor kPlainText{Color::hex(0x1C1C22), Color::hex(0xE7E7EC)};    // text, icons
inline constexpr ThemeColor kMutedText{Color::hex(0x696978), Color::hex(0x8C8FA0)};    // hints, captions
inline constexpr ThemeColor kAccentColor{Color::hex(0xD9590B), Color::hex(0xFF8A3D)};  // selection, links
// The accent at about a tenth of full opacity (premultiplied 22,9,1,26 and 30,16,7,30).
inline constexpr ThemeColor kAccentTint{with_alpha(kAccentColor.light, 26), with_alpha(kAccentColor.dark, 30)};
inline constexpr ThemeColor kContainerBorder{Color::hex(0xDEDAD4), Color::hex(0x242630)};  // 1-pixel borders
inline constexpr ThemeColor kWindowFill{Color::hex(0xF4F2EF), Color::hex(0x14151B)};  // windows, side panels
inline constexpr ThemeColor kCardFill{Color::hex(0xEAE7E3), Color::hex(0x1D1F27)};    // cards, buttons, toasts
inline constexpr ThemeColor kHoveredFill{Color::hex(0xE1DDD8), Color::hex(0x262934)};  // hovered, open
inline constexpr ThemeColor kPressedFill{Color::hex(0xD6D1CB), Color::hex(0x303442)};
inline constexpr ThemeColor kFieldFill{Color::hex(0xF8F6F3), Color::hex(0x0B0C0F)};   // fields, code boxes
inline constexpr ThemeColor kEditorFill{Color::hex(0xFCFBF9), Color::hex(0x0E0F13)};  // editor, its tabs
inline constexpr ThemeColor kFailureText{Color::hex(0xF06E6E), Color::hex(0xF06E6E)};  // what failed

struct DropShadow {
  float offset_x = 0;
  float offset_y = 0;
  float blur = 0;
  float spread = 0;
  Color color{};
};

// How a widget in one state looks.
struct WidgetLook {
  Color fill;          // background
  Color weak_fill;     // background of weaker widgets (same as fill here)
  Color border;        // 1-pixel border
  Color text;          // text and icon strokes
  float rounding = 7;  // corner rounding
  float border_width = 1;
  float text_width = 1;
  float expansion = 0;  // how far the widget grows in this state
};

struct Visuals {
  bool dark_mode = true;
  WidgetLook non_interactive, inactive, hovered, pressed, open;
  Color accent;              // selection border, hyperlinks
  Color selection_fill;      // straight-alpha form of the premultiplied selection colour
  float selection_border_width = 1;
  Color hyperlink;
  Color faint_background;
  Color extreme_background;  // text fields
  Color code_background;
  Color window_fill;
  Color window_border;
  float window_border_width = 1;
  float window_rounding = 12;
  DropShadow window_shadow;
  float menu_rounding = 8;
  Color panel_fill;
  DropShadow popup_shadow;
  Color text_cursor;
  float text_cursor_width = 2;
  double text_cursor_on_seconds = 0.5;
  double text_cursor_off_seconds = 0.5;
  Color warning;
  Color error;
  float resize_grip_size = 12;
  float clip_margin = 3;
};

struct Spacing {
  float item_x = 8, item_y = 6;        // between items
  float button_pad_x = 10, button_pad_y = 5;
  float interact_height = 26;          // height of interactive widgets
  float window_margin = 14;            // inner margin of windows, every side
  float scroll_bar_width = 8;          // floating: drawn over the content
  bool scroll_bar_floating = true;
};

enum class TextStyle : uint8_t { Small, Body, Monospace, Button, Heading, Count };
enum class FontFamily : uint8_t { Proportional, Monospace };

struct TextStyleSpec {
  float size;
  FontFamily family;
};

// Every size text and glyphs are drawn at (points), per family: the text styles' and the widgets'
// own. The font atlas bakes each one, so no text is a bitmap scaled from another size; a widget's
// size constant is checked against this list where it is defined.
inline constexpr float kProportionalTextSizes[] = {8, 11, 11.5f, 12, 12.5f, 13, 13.5f, 14, 15, 19, 22, 26};
inline constexpr float kMonospaceTextSizes[] = {12.5f, 13, 13.5f};

constexpr std::span<const float> text_sizes(FontFamily family) noexcept {
  if (family == FontFamily::Monospace) return kMonospaceTextSizes;
  return kProportionalTextSizes;
}
constexpr bool is_text_size(FontFamily family, float size) noexcept {
  for (float listed : text_sizes(family)) {
    if (listed == size) return true;
  }
  return false;
}

// The flag: set = light. Clear at start, so the first frame is dark.
bool light_theme() noexcept;
// Whether set_theme(name) selects light: exactly "light" in any mix of cases, nothing trimmed.
bool theme_name_is_light(std::string_view name) noexcept;
// Checks the frame guard, sets the flag from the name and writes the theme into the toolkit.
void set_theme(std::string_view name, CodeLocation where = {});

// The theme in effect (rebuilt by apply_theme from the flag).
const Visuals& visuals() noexcept;
const Spacing& spacing() noexcept;
TextStyleSpec text_style(TextStyle style) noexcept;
// The visuals of either theme, for tests and for widgets that mix both.
Visuals make_visuals(bool light) noexcept;

}  // namespace zv
