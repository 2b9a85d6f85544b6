// window/theme.cpp — the light-theme flag, the two sets of visuals, spacing and text styles, and
// apply_theme(), which writes them into Dear ImGui's style. Window thread only.

#include "window/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "runtime/text.h"
#include "window/toolkit.h"

namespace zv {

namespace {

// Holds the current theme as a flag plus a derived set of visuals, and carries both into Dear
// ImGui. set_theme() sets the flag and calls apply_theme(), which rebuilds g_visuals and replaces
// the toolkit's whole style. Changing the flag alone switches ThemeColor::pick() and light_theme()
// at once, while visuals() and the toolkit keep the former look until apply_theme() runs. The
// drawing helpers at the end turn a blurred shadow into a stack of rounded rectangles and paint it
// beneath a window's fill and border.
bool g_light_theme = false;  // clear at start: the first frame is dark

// text_style() indexes this table by the enum value, so the rows must stay in the order of
// TextStyle.
constexpr std::array<TextStyleSpec, size_t(TextStyle::Count)> kTextStyles = {{
    {12.0f, FontFamily::Proportional},   // Small
    {14.0f, FontFamily::Proportional},   // Body
    {13.5f, FontFamily::Monospace},      // Monospace
    {14.0f, FontFamily::Proportional},   // Button
    {19.0f, FontFamily::Proportional},   // Heading
}};
// Checks the sizes at compile time, so a style with a size its font family does not offer stops
// the build.
static_assert([] {
  for (const TextStyleSpec& spec : kTextStyles) {
    if (!is_text_size(spec.family, spec.size)) return false;
  }
  return true;
}());

// Built dark to match the flag's starting value, so visuals() has a full set before the first
// apply_theme().
Visuals g_visuals = make_visuals(false);
const Spacing g_spacing{};

// Sets only what differs between widget states. Rounding and border width keep the defaults of
// WidgetLook, and apply_theme() reads them from there through v.inactive.
WidgetLook look(Color fill, Color border, Color text, float expansion) {
  WidgetLook w;
  w.fill = fill;
  w.weak_fill = fill;
  w.border = border;
  w.text = text;
  w.expansion = expansion;
  return w;
}

}  // namespace

Color ThemeColor::pick() const noexcept { return g_light_theme ? light : dark; }

bool light_theme() noexcept { return g_light_theme; }
void set_light_theme_flag(bool light) noexcept { g_light_theme = light; }

// Any name that does not lower-case to "light" selects the dark theme, unknown names included.
bool theme_name_is_light(std::string_view name) noexcept {
  return lower_case(name) == "light";
}

void set_theme(std::string_view name, CodeLocation where) {
  // Runs before the flag is touched, so if it raises, the theme stays as it was.
  guard(where);
  g_light_theme = theme_name_is_light(name);
  apply_theme();
}

const Visuals& visuals() noexcept { return g_visuals; }
const Spacing& spacing() noexcept { return g_spacing; }
TextStyleSpec text_style(TextStyle style) noexcept { return kTextStyles[size_t(style)]; }

Visuals make_visuals(bool light) noexcept {
  // Picks by the parameter, not by g_light_theme as ThemeColor::pick() does, so either set can be
  // built whichever theme is active.
  auto pick = [light](ThemeColor c) { return light ? c.light : c.dark; };
  const Color border = pick(kContainerBorder);
  const Color text = pick(kPlainText);
  Visuals v;
  v.dark_mode = !light;
  v.non_interactive = look(pick(kWindowFill), border, text, 0);
  v.inactive = look(pick(kCardFill), border, text, 0);
  v.hovered = look(pick(kHoveredFill), border, text, 1);
  v.pressed = look(pick(kPressedFill), kTransparent, text, 1);
  v.open = look(pick(kHoveredFill), kTransparent, text, 0);
  v.accent = pick(kAccentColor);
  // Premultiplied 51,20,2,60 (light) and 70,37,16,70 (dark) are the accent at that alpha.
  v.selection_fill = with_alpha(v.accent, light ? 60 : 70);
  v.hyperlink = v.accent;
  v.faint_background = pick(kCardFill);
  v.extreme_background = pick(kFieldFill);
  v.code_background = v.extreme_background;
  v.window_fill = pick(kWindowFill);
  v.window_border = border;
  v.window_shadow = {0, 10, 30, 0, Color{0, 0, 0, 110}};
  v.panel_fill = pick(kWindowFill);
  v.popup_shadow = {0, 6, 18, 0, Color{0, 0, 0, 90}};
  v.text_cursor = pick({Color::hex(0x00537D), Color::hex(0xC0DEFF)});
  v.warning = pick({Color::hex(0xFF6400), Color::hex(0xFF8F00)});
  v.error = Color::hex(0xFF0000);
  return v;
}

void apply_theme() {
  g_visuals = make_visuals(g_light_theme);
  const Visuals& v = g_visuals;
  const Spacing& s = g_spacing;

  ImGuiStyle style;  // the toolkit's stock look of the same kind, then ours over it
  if (g_light_theme) {
    // Writes into the local style, so the live one changes only in the single assignment at the
    // end.
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  style.ItemSpacing = ImVec2(s.item_x, s.item_y);
  style.ItemInnerSpacing = ImVec2(s.item_x, s.item_y);
  style.FramePadding = ImVec2(s.button_pad_x, s.button_pad_y);
  style.WindowPadding = ImVec2(s.window_margin, s.window_margin);
  style.ScrollbarSize = s.scroll_bar_width;
  style.WindowRounding = v.window_rounding;
  style.ChildRounding = 0;
  style.PopupRounding = v.menu_rounding;
  style.FrameRounding = v.inactive.rounding;
  style.GrabRounding = v.inactive.rounding;
  style.ScrollbarRounding = s.scroll_bar_width / 2;
  style.TabRounding = v.inactive.rounding;
  style.WindowBorderSize = v.window_border_width;
  style.PopupBorderSize = v.window_border_width;
  style.FrameBorderSize = v.inactive.border_width;
  style.ChildBorderSize = 1;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = to_imvec4(v.non_interactive.text);
  c[ImGuiCol_WindowBg] = to_imvec4(v.window_fill);
  c[ImGuiCol_ChildBg] = to_imvec4(kTransparent);
  c[ImGuiCol_PopupBg] = to_imvec4(v.window_fill);
  c[ImGuiCol_Border] = to_imvec4(v.window_border);
  c[ImGuiCol_BorderShadow] = to_imvec4(kTransparent);
  // The three frame states share one colour, so the toolkit's own input frames do not change fill
  // when hovered or active.
  c[ImGuiCol_FrameBg] = to_imvec4(v.extreme_background);
  c[ImGuiCol_FrameBgHovered] = to_imvec4(v.extreme_background);
  c[ImGuiCol_FrameBgActive] = to_imvec4(v.extreme_background);
  c[ImGuiCol_Button] = to_imvec4(v.inactive.fill);
  c[ImGuiCol_ButtonHovered] = to_imvec4(v.hovered.fill);
  c[ImGuiCol_ButtonActive] = to_imvec4(v.pressed.fill);
  c[ImGuiCol_Header] = to_imvec4(v.open.fill);
  c[ImGuiCol_HeaderHovered] = to_imvec4(v.hovered.fill);
  c[ImGuiCol_HeaderActive] = to_imvec4(v.pressed.fill);
  c[ImGuiCol_MenuBarBg] = to_imvec4(v.panel_fill);
  c[ImGuiCol_ScrollbarBg] = to_imvec4(kTransparent);
  c[ImGuiCol_ScrollbarGrab] = to_imvec4(v.non_interactive.border);
  c[ImGuiCol_ScrollbarGrabHovered] = to_imvec4(v.hovered.fill);
  c[ImGuiCol_ScrollbarGrabActive] = to_imvec4(v.pressed.fill);
  c[ImGuiCol_CheckMark] = to_imvec4(v.accent);
  c[ImGuiCol_SliderGrab] = to_imvec4(v.accent);
  c[ImGuiCol_SliderGrabActive] = to_imvec4(v.accent);
  c[ImGuiCol_Separator] = to_imvec4(v.window_border);
  c[ImGuiCol_TextSelectedBg] = to_imvec4(v.selection_fill);
  c[ImGuiCol_NavHighlight] = to_imvec4(v.accent);
  c[ImGuiCol_TitleBg] = to_imvec4(v.faint_background);
  c[ImGuiCol_TitleBgActive] = to_imvec4(v.faint_background);
  c[ImGuiCol_TitleBgCollapsed] = to_imvec4(v.faint_background);
  c[ImGuiCol_ResizeGrip] = to_imvec4(kTransparent);

  // Replaces every field, so style changes made elsewhere, such as scaled sizes, are lost on each
  // call and must be applied again afterwards. It needs a current ImGui context.
  ImGui::GetStyle() = style;
  // If the body font is not available, the previous default font stays in place.
  if (ImFont* body = font_for(TextStyle::Body)) ImGui::GetIO().FontDefault = body;
}

// [SECTION] Drawing helpers

std::vector<ShadowLayer> shadow_layers(Rect rect, float rounding, const DropShadow& shadow) {
  // The blur is a ramp as wide as `blur`, centred on the shadow's edge. A point inside the k
  // outermost layers should be covered k / n of the way to the full alpha; each layer's alpha is
  // what is still missing after the layers below it, with their rounding to 8 bits counted in.
  const int n = std::clamp(int(std::lround(shadow.blur)), 1, 64);
  // n is at least 1, so a blur of 0 gives step 0 and one layer at full alpha. Above 64 the layers
  // are spaced further apart instead: a blur of 100 gives 64 layers 1.5625 apart.
  const float step = shadow.blur / float(n);
  const float full = shadow.color.a / 255.0f;
  std::vector<ShadowLayer> layers;
  layers.reserve(size_t(n));
  float covered = 0;
  for (int k = 0; k < n; ++k) {
    // Runs from the outermost layer inwards: with blur 30 and spread 0, grow goes from 15 down to
    // -14.
    const float grow = shadow.spread + shadow.blur / 2 - step * float(k);
    const float wanted = full * float(k + 1) / float(n);
    // Solves 1 - (1 - covered) * (1 - alpha) = wanted for alpha. The test on covered avoids
    // dividing by zero, and the clamp catches a small negative result when earlier rounding
    // overshot.
    const float alpha = covered >= 1 ? 0 : std::clamp(1 - (1 - wanted) / (1 - covered), 0.0f, 1.0f);
    const uint8_t alpha8 = uint8_t(std::lround(alpha * 255));
    // Uses the rounded alpha, so errors do not add up. With blur 30 and alpha 110, the first layer
    // needs 3.67 and is stored as 4; the second then needs 3.39 and is stored as 3.
    covered = 1 - (1 - covered) * (1 - alpha8 / 255.0f);
    const Vec2 centre = rect.centre();
    Rect r{rect.left - grow + shadow.offset_x, rect.top - grow + shadow.offset_y, rect.right + grow + shadow.offset_x,
           rect.bottom + grow + shadow.offset_y};
    // A layer inside a small rectangle shrinks to its centre line, never inside out.
    if (r.left > r.right) r.left = r.right = centre.x + shadow.offset_x;
    if (r.top > r.bottom) r.top = r.bottom = centre.y + shadow.offset_y;
    // A layer that rounds to nothing is skipped, but covered stays behind wanted, so a faint
    // shadow catches up in a later layer. The radius stops at 0 where grow is more negative than
    // the rounding.
    if (alpha8 > 0) layers.push_back({r, std::max(rounding + grow, 0.0f), alpha8});
  }
  return layers;
}

// The layers also fill the area under the rectangle itself, so whatever casts the shadow has to be
// drawn after this call.
void draw_shadow(ImDrawList* list, const ImRect& rect, float rounding, const DropShadow& shadow) {
  for (const ShadowLayer& layer : shadow_layers(from_imrect(rect), rounding, shadow)) {
    list->AddRectFilled(ImVec2(layer.rect.left, layer.rect.top), ImVec2(layer.rect.right, layer.rect.bottom),
                        to_imgui(with_alpha(shadow.color, layer.alpha)), layer.rounding);
  }
}

// Later entries in the draw list cover earlier ones, so this has to run before the window's
// contents are added.
void draw_floating_frame(ImGuiWindow* window, float rounding, const DropShadow& shadow) {
  const Visuals& v = visuals();
  const ImRect box(window->Pos, window->Pos + window->Size);
  ImDrawList* const list = window->DrawList;
  // The shadow reaches outside the window, whose own clip rectangle would cut it off.
  list->PushClipRectFullScreen();
  draw_shadow(list, box, rounding, shadow);
  list->AddRectFilled(box.Min, box.Max, to_imgui(v.window_fill), rounding);
  list->AddRect(box.Min, box.Max, to_imgui(v.window_border), rounding, 0, v.window_border_width);
  list->PopClipRect();
}

}  // namespace zv
