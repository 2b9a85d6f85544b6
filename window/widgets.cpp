// window/widgets.cpp — text, space, buttons, task and tree rows, segmented strips, the spinner
// and the clipboard request, drawn by hand over Dear ImGui's item and button behaviour. Each
// built-in checks the frame guard, measures, claims its rectangle from the current area, takes
// input, registers its clickable text, then draws. Window thread only.
//
// [SECTION] Shared pieces (ids, text layout, interaction, buttons, tooltips)
// [SECTION] Labels, spaces and dividers
// [SECTION] Buttons
// [SECTION] Task rows
// [SECTION] Tree rows
// [SECTION] Segmented strips
// [SECTION] Widths
// [SECTION] Spinner and clipboard

#include "window/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>

#include "window/labels.h"
#include "window/redraw.h"
#include "window/widget_kit.h"

namespace zv {

namespace {

constexpr float kHeadingSize = 22;
constexpr float kMutedLabelSize = 11, kMutedLabelSpacing = 0.8f;
constexpr float kHintCaptionSize = 11, kHintCaptionSpacing = 0.6f, kHintValueSize = 26;
constexpr float kCalloutGlyphSize = 14;  // the default text size
constexpr char32_t kCalloutGlyph = 0xE2DC;
// The bar claims at least 96 points even when the area offers less, so in a narrower area it
// reaches past the free width.
constexpr float kProgressMinWidth = 96, kProgressHeight = 6;
constexpr float kDividerSpace = 4;        // before and after the separator
constexpr float kSeparatorRoom = 6;       // the separator's own height, line in its middle

constexpr float kAccentRounding = 8;
constexpr float kAccentMinHeight = 30;  // taller than a standard button; rows centre both
constexpr float kIconGlyphSize = 15, kIconButtonSize = kWidgetSide;

constexpr float kTaskTextSize = 14;
constexpr float kTaskTextLeft = 30, kTaskTextTop = 4;  // from the row's top-left
constexpr float kTaskWrapRoom = 34;                    // the box's column, taken off the wrap width
// A one-line task takes max(text height, 20) + 8 = 28 points. Its box centre, 14 below the row's
// top, is then the row's middle. The extra 8 is split evenly, because the text starts 4 below the
// top.
constexpr float kTaskMinTextHeight = 20, kTaskExtraHeight = 8;
constexpr float kTaskBoxCentre = 14, kTaskBoxSize = 16, kTaskBoxRounding = 4, kTaskBoxStroke = 1.5f;
constexpr float kTaskTickSize = 11;
constexpr float kRowRounding = 6;
constexpr char32_t kCheckGlyph = 0xE182;

// Both tree_row and tree_row_shown use this height. If they differed, the content below would move
// as rows scrolled in and out of view.
constexpr float kTreeRowHeight = 25;
constexpr float kTreeIndent = 14, kTreeLeft = 6;
// Measured from the indented left edge of the row. The caret and icon offsets are glyph centres,
// while the name offset is where its text begins.
constexpr float kTreeCaretOffset = 6, kTreeIconOffset = 22, kTreeNameOffset = 34;
constexpr float kTreeCaretSize = 11, kTreeIconSize = 15;
constexpr float kTreeNameSize = 13.5f, kTreeProjectNameSize = 14;
constexpr float kTreeBarWidth = 2.5f, kTreeBarInset = 5, kTreeBarRounding = 2;
constexpr float kTreeNameFade = 0.92f;  // unselected names: the plain colour at 92 %

constexpr float kStripMargin = 3, kStripRounding = 9, kStripGap = 2;
constexpr float kStripMinPad = 3;  // an option's least side padding in a narrow strip
constexpr float kStripTextSize = 13, kStripButtonRounding = 7, kStripButtonMinHeight = 26;
// Checks at compile time that the theme bakes the sizes listed here. A new text size constant has
// to be added to the list by hand, or it goes unchecked.
static_assert([] {
  for (float size : {kHeadingSize, kCalloutGlyphSize, kMutedLabelSize, kHintCaptionSize, kHintValueSize, kIconGlyphSize, kTaskTextSize,
                     kTaskTickSize, kTreeCaretSize, kTreeIconSize, kTreeNameSize, kTreeProjectNameSize, kStripTextSize}) {
    if (!is_text_size(FontFamily::Proportional, size)) return false;
  }
  return true;
}(), "a text size the theme does not bake");

constexpr int kSpinnerPoints = 20;
constexpr float kSpinnerStroke = 3;
constexpr double kSpinnerFrameSeconds = 1.0 / 30;  // animation frame interval while a spinner shows

// Overwritten by each tree_row and each skipped tree row, so it describes only the latest one.
// list_row leaves it alone.
thread_local RowResponse t_last_row;
// Set by copy_to_clipboard and emptied by apply_clipboard_request. Being optional, it tells a
// request to copy empty text from no request at all.
thread_local std::optional<std::string> t_clipboard_request;

// UTF-8 of one code point.
std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// The premultiplied colour times factor, back in straight alpha.
Color faded(Color c, float factor) {
  // The input's own alpha is not read: the result's alpha is 255 times factor, rounded. At 0.92
  // that is 235, and a channel of 200 goes to 184 premultiplied and back to 200. Alpha is the
  // divisor below, so factor must be large enough for it to round to at least 1.
  const float alpha = std::round(255 * factor);
  auto channel = [&](uint8_t v) {
    const float premultiplied = std::round(float(v) * factor);
    return uint8_t(std::min(255.0f, std::round(premultiplied * 255 / alpha)));
  };
  return {channel(c.r), channel(c.g), channel(c.b), uint8_t(alpha)};
}

ImFont* font_of(const TextLook& look) { return font_at(look.family, look.size); }

}  // namespace

// [SECTION] Shared pieces (ids, text layout, interaction, buttons, tooltips)

Color strong_text() noexcept { return visuals().pressed.text; }

// The toolkit's own text field does the same: active is not the same as holding the pointer.
void let_pointer_reach_other_widgets() {
  // The left button alone decides. While it is down the flag is off, so a drag begun in the active
  // widget does not hover others on its way.
  ImGui::GetCurrentContext()->ActiveIdAllowOverlap = !ImGui::IsMouseDown(ImGuiMouseButton_Left);
}

// Hashes a running number under the top of the toolkit's id stack, so the third call under one
// scope gets number 2 in each frame. Callers must therefore draw in a steady order, and a widget
// that is skipped must still take its number, as skip_hidden_row does. Otherwise the widgets after
// it change ids and lose their hover or press state.
ImGuiID auto_id() {
  struct Counters {
    ImGuiContext* context = nullptr;
    int frame = -1;
    std::unordered_map<ImGuiID, uint32_t> next;
  };
  thread_local Counters counters;
  ImGuiContext* const context = ImGui::GetCurrentContext();
  const int frame = ImGui::GetFrameCount();
  // The first call of a frame starts the numbering again at 0. The context is compared too, since
  // two contexts on one thread can be at the same frame number.
  if (counters.context != context || counters.frame != frame) {
    counters.context = context;
    counters.frame = frame;
    counters.next.clear();
  }
  const ImGuiID seed = ImGui::GetCurrentWindow()->IDStack.back();
  // A scope seen for the first time in this frame enters the map with 0, and the increment comes
  // after the read.
  const uint32_t salted[2] = {0x7a76u, counters.next[seed]++};  // salted apart from GetID(int)
  return ImHashData(salted, sizeof(salted), seed);
}

namespace {

// Byte offsets into the text, with end exclusive. The width leaves out the letter spacing after
// the line's last character.
struct LineSpan {
  size_t begin, end;
  float width;
};

// Greedy lines of letter-spaced text: breaks at the last space that fits, else inside the word.
std::vector<LineSpan> spaced_lines(std::string_view text, const TextLook& look, float wrap_width) {
  // Example with advances of 10, a spacing of 1 and a wrap width of 35: "ab cd" reaches x = 33
  // after the space, and "c" would end at 43. The line closes at the space with width 21, and the
  // next starts at "c", also 21 wide. The spans are {0, 2, 21} and {3, 5, 21}.
  ImFont* const font = font_of(look);
  const float scale = look.size / font->FontSize;
  const char* const base = text.data();
  const char* const end = base + text.size();
  std::vector<LineSpan> lines;
  size_t line_begin = 0, i = 0, space_at = std::string_view::npos;
  float x = 0, width_before_space = 0;
  // Sets i back to the start of the new line, so characters already passed after the last space
  // are measured again there. The width is clamped because an empty line would otherwise come out
  // as minus one letter spacing.
  auto close_line = [&](size_t line_end, float width, size_t next) {
    lines.push_back({line_begin, line_end, std::max(width, 0.0f)});
    line_begin = i = next;
    x = 0;
    space_at = std::string_view::npos;
  };
  while (i < text.size()) {
    unsigned int c = 0;
    // Counting at least one byte per character keeps the loop moving whatever the decoder returns.
    const int length = std::max(ImTextCharFromUtf8(&c, base + i, end), 1);
    if (c == '\n') {
      close_line(i, x - look.letter_spacing, i + size_t(length));
      continue;
    }
    // Measured through glyph_code, as draw_text does when it places the glyphs. The two must use
    // the same mapping, or the measured and drawn widths would part.
    const float advance = font->GetCharAdvance(ImWchar(glyph_code(c))) * scale;
    // The first character of a line is accepted even when it is wider than the wrap width. Without
    // that test the line would close at its own start and the loop would never end.
    if (wrap_width > 0 && i > line_begin && x + advance > wrap_width) {
      if (space_at != std::string_view::npos) {
        // The space at the break belongs to neither line: the old one ends before it and the new
        // one begins after it.
        close_line(space_at, width_before_space, space_at + 1);
      } else {
        close_line(i, x - look.letter_spacing, i);
      }
      continue;
    }
    if (c == ' ') {
      space_at = i;
      width_before_space = x - look.letter_spacing;
    }
    x += advance + look.letter_spacing;
    i += size_t(length);
  }
  // The last line is added even when it is empty, so the result holds at least one line. Empty
  // text gives one of width 0, and text ending in a line break gives an empty last one.
  lines.push_back({line_begin, text.size(), std::max(x - look.letter_spacing, 0.0f)});
  return lines;
}

}  // namespace

// Without letter spacing the toolkit's own layout measures the text. With it, spaced_lines does,
// and each line is exactly look.size tall: two lines at size 11 make 22. draw_text branches on the
// same condition, so both must be changed together.
Vec2 measure_text(std::string_view text, const TextLook& look, float wrap_width) {
  if (look.letter_spacing == 0) {
    const ImVec2 size = text_size(font_of(look), look.size, text, wrap_width);
    return {size.x, size.y};
  }
  const std::vector<LineSpan> lines = spaced_lines(text, look, wrap_width);
  float widest = 0;
  for (const LineSpan& line : lines) widest = std::max(widest, line.width);
  return {widest, float(lines.size()) * look.size};
}

// To match a size from measure_text, pass the same look and wrap width here. The spaced branch
// writes glyph quads straight into the list, so the font's texture must be the list's current one.
void draw_text(ImDrawList* list, Vec2 pos, std::string_view text, const TextLook& look, float wrap_width) {
  ImFont* const font = font_of(look);
  const ImU32 color = to_imgui(look.color);
  if (look.letter_spacing == 0) {
    add_text(list, font, look.size, ImVec2(pos.x, pos.y), color, text, wrap_width);
    return;
  }
  const float scale = look.size / font->FontSize;
  // Lines start on whole pixels, as the toolkit's own text does; the glyphs after the first keep
  // their exact pen positions (the toolkit's RenderChar would cut each to a whole pixel and make
  // the gaps uneven).
  float y = std::trunc(pos.y);
  for (const LineSpan& line : spaced_lines(text, look, wrap_width)) {
    float x = std::trunc(pos.x);
    const char* s = text.data() + line.begin;
    const char* const line_end = text.data() + line.end;
    while (s < line_end) {
      unsigned int c = 0;
      s += std::max(ImTextCharFromUtf8(&c, s, line_end), 1);
      const ImWchar code = ImWchar(glyph_code(c));
      const ImFontGlyph* glyph = font->FindGlyph(code);
      // A glyph with nothing to show, such as a space, gets no quad, but the pen still moves on
      // below.
      if (glyph != nullptr && glyph->Visible) {
        // A quad takes 6 indices and 4 vertices, which must be reserved before it is written. For
        // a coloured glyph the tint's red, green and blue are all set to 255, so it keeps its own
        // colours and takes only the alpha.
        list->PrimReserve(6, 4);
        list->PrimRectUV(ImVec2(x + glyph->X0 * scale, y + glyph->Y0 * scale),
                         ImVec2(x + glyph->X1 * scale, y + glyph->Y1 * scale), ImVec2(glyph->U0, glyph->V0),
                         ImVec2(glyph->U1, glyph->V1), glyph->Colored ? color | ~IM_COL32_A_MASK : color);
      }
      x += font->GetCharAdvance(code) * scale + look.letter_spacing;
    }
    y += look.size;
  }
}

Rect label_with(std::string_view text, const TextLook& look, CodeLocation where) {
  Area& area = guard(where);
  // A wrap width of 0 means no wrapping. The free width is read before take_rect claims from the
  // area, and the same value goes to measuring and drawing so that both break at the same places.
  const float wrap = area.direction() == Direction::TopDown ? area.free_rect().width() : 0;
  const Vec2 size = measure_text(text, look, wrap);
  const Rect r = take_rect(size);
  draw_text(ImGui::GetWindowDrawList(), {r.left, r.top}, text, look, wrap);
  return r;
}

// The caller claims the rectangle first, so a clipped item keeps its place in the layout. For a
// clipped item the toolkit's button behaviour is not run, and hovered, held and clicked stay
// false.
Interaction interact(Rect r, ImGuiID id, ImGuiButtonFlags flags) {
  Interaction it;
  it.rect = r;
  it.id = id;
  const ImRect box = to_imrect(r);
  it.visible = ImGui::ItemAdd(box, id);
  if (!it.visible) return it;
  it.clicked = ImGui::ButtonBehavior(box, id, &it.hovered, &it.held, flags);
  return it;
}

// Held is tested before hovered, because a pressed widget is normally under the pointer as well
// and has to look pressed.
const WidgetLook& look_for(const Interaction& it) noexcept {
  const Visuals& v = visuals();
  if (it.held) return v.pressed;
  if (it.hovered) return v.hovered;
  return v.inactive;
}

// Used both by text_button and by the width functions further down, so a width asked for in
// advance equals the one claimed later. The text is measured without wrapping.
Vec2 button_size(std::string_view text, const ButtonSpec& spec) {
  const Spacing& gap = spacing();
  const Vec2 text_size = measure_text(text, spec.text);
  return {std::max(text_size.x + 2 * gap.button_pad_x, spec.min_size.x),
          std::max({text_size.y + 2 * gap.button_pad_y, gap.interact_height, spec.min_size.y})};
}

// The rectangle is claimed and the automatic id taken before the visibility test, so a button
// scrolled out of view still holds its place and its number. An id given in the spec leaves the
// automatic numbering untouched.
Interaction text_button(std::string_view text, const ButtonSpec& spec, CodeLocation where) {
  guard(where);
  const Vec2 text_size = measure_text(text, spec.text);
  const Rect r = take_rect(button_size(text, spec));
  const Interaction it = interact(r, spec.id != 0 ? spec.id : auto_id());
  if (!it.visible) return it;
  if (spec.register_text) register_label(text, r);

  const WidgetLook& look = spec.open_look ? visuals().open : look_for(it);
  ImDrawList* const list = ImGui::GetWindowDrawList();
  if (spec.frame) {
    // The state's expansion enlarges only the painted frame. The rectangle for input, layout and
    // the registered label stays r, so neighbours don't move on hover.
    const ImVec2 grow(look.expansion, look.expansion);
    const ImVec2 lo = ImVec2(r.left, r.top) - grow, hi = ImVec2(r.right, r.bottom) + grow;
    const float rounding = spec.rounding >= 0 ? spec.rounding : look.rounding;
    list->AddRectFilled(lo, hi, to_imgui(spec.fill_override ? spec.fill : look.weak_fill), rounding);
    if (!spec.no_outline && look.border.a != 0) {
      list->AddRect(lo, hi, to_imgui(look.border), rounding, 0, look.border_width);
    }
  }
  TextLook text_look = spec.text;
  if (text_look.color.a == 0) text_look.color = look.text;  // no colour of its own: the state's
  draw_text(list, {(r.left + r.right - text_size.x) / 2, (r.top + r.bottom - text_size.y) / 2}, text, text_look);
  return it;
}

// Asks about the toolkit's last item, so it has to follow the widget it explains before another
// item is added.
void hover_tooltip(std::string_view text) {
  if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) return;
  // When no tooltip window opens, EndTooltip must not be called, hence the return before anything
  // is pushed.
  if (!ImGui::BeginTooltip()) return;
  // Wraps at 30 times the font size, for example 420 points at size 14.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
  // Declared outside the call so that a view into it stays valid until the text has been drawn.
  std::string coded;
  text = in_glyph_codes(text, coded);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// [SECTION] Labels, spaces and dividers

namespace {

TextLook style_look(TextStyle style, Color color) {
  const TextStyleSpec spec = text_style(style);
  return {spec.family, spec.size, color, 0};
}

}  // namespace

void label(std::string_view text, CodeLocation where) {
  label_with(text, style_look(label_style(), visuals().non_interactive.text), where);
}

void secondary_label(std::string_view text, CodeLocation where) {
  label_with(text, style_look(label_style(), kMutedText.pick()), where);
}

void caption(std::string_view text, CodeLocation where) {
  label_with(text, style_look(TextStyle::Small, visuals().non_interactive.text), where);
}

void accent_label(std::string_view text, CodeLocation where) {
  label_with(text, style_look(label_style(), kAccentColor.pick()), where);
}

void heading(std::string_view text, CodeLocation where) {
  label_with(text, {FontFamily::Proportional, kHeadingSize, strong_text(), 0}, where);
}

// The non-zero letter spacing sends this label through spaced_lines, as it does the hint caption.
// The looks built by style_look have none and use the toolkit's layout.
void muted_label(std::string_view text, CodeLocation where) {
  label_with(text, {FontFamily::Proportional, kMutedLabelSize, kMutedText.pick(), kMutedLabelSpacing}, where);
}

// The gap runs along the area's direction, so in a row it is horizontal. Infinity counts as no
// gap, while a huge finite value such as 1e9 is cut to 1e7.
void vertical_space(double points, CodeLocation where) {
  Area& area = guard(where);
  // Not a number, or less than nothing, is no gap.
  const float amount = std::isfinite(points) && points > 0 ? float(std::min(points, 1e7)) : 0.0f;
  // Taken before add_space moves the area on, because the claim below starts where the gap starts.
  // The claimed strip has no extent across the direction, so a gap does not widen a column or
  // heighten a row.
  const Rect before = area.free_rect();
  area.add_space(amount);
  if (area.direction() == Direction::TopDown) {
    toolkit_claim({before.left, before.top, before.left, before.top + amount});
  } else {
    toolkit_claim({before.left, before.top, before.left + amount, before.top});
  }
}

// Claims 4 + 6 + 4 points along the area: a gap, the line's room and a second gap.
void divider(CodeLocation where) {
  Area& area = guard(where);
  vertical_space(kDividerSpace, CodeLocation::runtime());
  const Color color = visuals().non_interactive.border;
  ImDrawList* const list = ImGui::GetWindowDrawList();
  if (area.direction() == Direction::TopDown) {
    const Rect r = take_rect({area.free_rect().width(), kSeparatorRoom});
    const float y = std::round((r.top + r.bottom) / 2) + 0.5f;
    list->AddLine(ImVec2(r.left, y), ImVec2(r.right, y), to_imgui(color), 1);
  } else {  // in a row the line stands upright
    const Rect r = take_rect({kSeparatorRoom, spacing().interact_height});
    const float x = std::round((r.left + r.right) / 2) + 0.5f;
    list->AddLine(ImVec2(x, r.top), ImVec2(x, r.bottom), to_imgui(color), 1);
  }
  vertical_space(kDividerSpace, CodeLocation::runtime());
}

void hint_label_body(std::string_view caption_text, std::string_view value, CodeLocation where) {
  Area& area = guard(where);
  // Keeps the area as wide as its free space, however short the caption and value are.
  area.set_min_width(area.free_rect().width());
  label_with(caption_text, {FontFamily::Proportional, kHintCaptionSize, kMutedText.pick(), kHintCaptionSpacing}, where);
  label_with(value, {FontFamily::Proportional, kHintValueSize, strong_text(), 0}, where);
}

void section_heading(std::string_view text, CodeLocation where) {
  label_with(text, style_look(TextStyle::Heading, strong_text()), where);
}

void callout_row(std::string_view text, CodeLocation where) {
  Area& area = guard(where);
  const std::string glyph = utf8_of(kCalloutGlyph);
  const TextLook glyph_look{FontFamily::Proportional, kCalloutGlyphSize, kAccentColor.pick(), 0};
  const TextLook text_look = style_look(label_style(), visuals().non_interactive.text);
  const Vec2 glyph_size = measure_text(glyph, glyph_look);
  const float text_left = glyph_size.x + spacing().item_x;
  // The text wraps in its own column beside the glyph, so later lines stay clear of it. With 200
  // points free, a glyph 14 wide and a gap of 8, it wraps at 178. The floor of 1 keeps wrapping
  // on, since 0 would mean none.
  const float wrap = std::max(area.free_rect().width() - text_left, 1.0f);
  const Vec2 text_size = measure_text(text, text_look, wrap);
  const Rect r = take_rect({text_left + text_size.x, std::max(glyph_size.y, text_size.y)});
  ImDrawList* const list = ImGui::GetWindowDrawList();
  draw_text(list, {r.left, r.top}, glyph, glyph_look);
  const Rect text_rect{r.left + text_left, r.top, r.left + text_left + text_size.x, r.top + text_size.y};
  draw_text(list, {text_rect.left, text_rect.top}, text, text_look, wrap);
}

void progress_bar(double fraction, CodeLocation where) {
  Area& area = guard(where);
  // Claimed before the visibility test, so the layout is the same whether or not the bar is
  // painted.
  const Rect r = take_rect({std::max(area.free_rect().width(), kProgressMinWidth), kProgressHeight});
  if (!ImGui::IsRectVisible(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom))) return;
  ImDrawList* const list = ImGui::GetWindowDrawList();
  const float rounding = kProgressHeight / 2;
  list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(visuals().extreme_background), rounding);
  // Not-a-number is sorted out first, because clamp would pass it through. Values outside the
  // range show as an empty or a full bar: 1.5 fills it.
  const double filled = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  if (filled <= 0) return;
  const float right = r.left + float(filled) * r.width();
  list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(right, r.bottom), to_imgui(kAccentColor.pick()), rounding);
}

// [SECTION] Buttons

namespace {

// The fully transparent text colour is the signal for text_button to use the colour of the
// button's current state.
ButtonSpec plain_button_spec() {
  ButtonSpec spec;
  spec.text = style_look(TextStyle::Button, kTransparent);
  return spec;
}

// Fill and text colour are the same in every state, so hovering and pressing can show only through
// the state's expansion.
ButtonSpec accent_button_spec() {
  ButtonSpec spec;
  spec.text = style_look(TextStyle::Button, kWhite);
  spec.fill_override = true;
  spec.fill = kAccentColor.pick();
  spec.no_outline = true;
  spec.rounding = kAccentRounding;
  spec.min_size = {0, kAccentMinHeight};
  return spec;
}

}  // namespace

bool button(std::string_view text, CodeLocation where) { return text_button(text, plain_button_spec(), where).clicked; }

bool accent_button(std::string_view text, CodeLocation where) {
  return text_button(text, accent_button_spec(), where).clicked;
}

namespace {

ButtonSpec icon_button_spec() {
  ButtonSpec spec;
  spec.text = {FontFamily::Proportional, kIconGlyphSize, kTransparent, 0};
  // Without a frame only the glyph is painted, and its state colour is what answers to the
  // pointer. The minimum size still gives a square to press.
  spec.frame = false;
  spec.min_size = {kIconButtonSize, kIconButtonSize};
  return spec;
}

}  // namespace

// Registers two labels for one rectangle: text_button adds the glyph and this adds the tip, so a
// UI script can find the button by readable words.
bool icon_button(std::string_view glyph, std::string_view tip, CodeLocation where) {
  const Interaction it = text_button(glyph, icon_button_spec(), where);
  if (it.visible && !tip.empty()) {
    register_label(tip, it.rect);
    hover_tooltip(tip);
  }
  return it.clicked;
}

// [SECTION] Task rows

bool list_row(std::string_view text, bool done, CodeLocation where) {
  // Returns whether the row was clicked and does not change done itself: the caller has to store
  // the new state and pass it in the next frame.
  Area& area = guard(where);
  const float width = area.free_rect().width();
  const TextLook look{FontFamily::Proportional, kTaskTextSize, done ? kMutedText.pick() : kPlainText.pick(), 0};
  // In an area 300 wide the text wraps at 266: it begins 30 from the left, which leaves 4 free at
  // the right edge.
  const float wrap = std::max(width - kTaskWrapRoom, 1.0f);
  const Vec2 text_size = measure_text(text, look, wrap);
  const Rect r = take_rect({width, std::max(text_size.y, kTaskMinTextHeight) + kTaskExtraHeight});
  const Interaction it = interact(r, auto_id());
  if (!it.visible) return false;
  register_label(text, r);

  ImDrawList* const list = ImGui::GetWindowDrawList();
  if (it.hovered) list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(kCardFill.pick()), kRowRounding);
  // Placed from the row's top rather than its middle, so in a wrapped task the box stays beside
  // the first line.
  const ImVec2 box_centre(r.left + kTaskBoxCentre, r.top + kTaskBoxCentre);
  const ImVec2 half(kTaskBoxSize / 2, kTaskBoxSize / 2);
  if (done) {
    list->AddRectFilled(box_centre - half, box_centre + half, to_imgui(kAccentColor.pick()), kTaskBoxRounding);
    const std::string tick = utf8_of(kCheckGlyph);
    const TextLook tick_look{FontFamily::Proportional, kTaskTickSize, kWhite, 0};
    const Vec2 tick_size = measure_text(tick, tick_look);
    draw_text(list, {box_centre.x - tick_size.x / 2, box_centre.y - tick_size.y / 2}, tick, tick_look);
  } else {
    list->AddRect(box_centre - half, box_centre + half, to_imgui(kMutedText.pick()), kTaskBoxRounding, 0, kTaskBoxStroke);
  }
  const Vec2 text_pos{r.left + kTaskTextLeft, r.top + kTaskTextTop};
  if (done) {  // struck through: the line first, the text over it
    const float y = text_pos.y + text_size.y / 2;
    list->AddLine(ImVec2(text_pos.x, y), ImVec2(text_pos.x + text_size.x, y), to_imgui(kMutedText.pick()), 1);
  }
  draw_text(list, text_pos, text, look, wrap);
  return it.clicked;
}

// [SECTION] Tree rows

bool tree_row_has_caret(std::string_view kind) noexcept {
  return kind == "space" || kind == "folder" || kind == "project";
}

TreeIcon tree_row_icon(std::string_view kind, std::string_view name, bool open) noexcept {
  static constexpr Color kFolderBlue = Color::hex(0x7AA2F7), kSpaceTeal = Color::hex(0x7FDBCA),
                         kPagePurple = Color::hex(0xC792EA), kNoteGreen = Color::hex(0x9ECE6A);
  // The kind is looked at first, so a folder called "notes.md" still gets the folder icon. Name
  // endings count only for other kinds. A name ending in ".zvp" does not end in ".zv", so the
  // order of those two tests doesn't matter.
  if (kind == "folder") return {open ? char32_t(0xE256) : char32_t(0xE24A), kFolderBlue};
  if (kind == "space") return {0xE68E, kSpaceTeal};
  if (kind == "project") return {0xE1DA, kAccentColor.pick()};
  if (kind == "page") return {0xE6D6, kPagePurple};
  if (name.ends_with(".zv")) return {0xE914, kAccentColor.pick()};
  if (name.ends_with(".md")) return {0xE348, kNoteGreen};
  if (name.ends_with(".zvp")) return {0xE6D6, kPagePurple};
  return {0xE23A, kMutedText.pick()};
}

// Read this straight after the tree_row or tree_row_shown call it is about, since the next row
// replaces it.
const RowResponse& last_row_response() noexcept { return t_last_row; }

namespace {

// The place of the next row of this height when it lies out of view, claimed with the one
// identity the row's item would have taken; nothing when it shows.
std::optional<Rect> skip_hidden_row(float height, CodeLocation where) {
  Area& area = guard(where);
  // Only works out where the row would go. Nothing is claimed while the row shows, because the row
  // itself claims its place when it is drawn.
  const Rect r = area.place({area.free_rect().width(), height});
  if (ImGui::IsRectVisible(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom))) return std::nullopt;
  // Claims the place and takes one id, as the drawn row would. With ten rows scrolled off the top,
  // the eleventh still gets number 10 and keeps its id while scrolling. This fits only rows that
  // use exactly one automatic id.
  take_rect({r.width(), r.height()});
  (void)auto_id();
  return r;
}

}  // namespace

// On true the caller must draw the row. On false its place is already claimed, and drawing it as
// well would claim it twice. The height has to equal what the row itself claims.
bool row_shown(float height, CodeLocation where) { return !skip_hidden_row(height, where); }

bool tree_row_shown(CodeLocation where) {
  const std::optional<Rect> skipped = skip_hidden_row(kTreeRowHeight, where);
  if (!skipped) return true;
  // Replaces the previous row's answer, so a click on that row is not read as one on this hidden
  // row.
  t_last_row = RowResponse{*skipped, false, false, false, false, 0};
  return false;
}

int64_t tree_row(std::string_view name, int64_t depth, std::string_view kind, bool open, bool selected,
                 CodeLocation where) {
  Area& area = guard(where);
  const Rect r = take_rect({area.free_rect().width(), kTreeRowHeight});
  const Interaction it = interact(r, auto_id(), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);

  // Clicks arrive on the release; the toolkit counted the presses, so the second release of a
  // double click is the one whose press had a count of two.
  const ImGuiIO& io = ImGui::GetIO();
  RowResponse response;
  response.rect = r;
  response.id = it.id;
  response.hovered = it.hovered;
  // The toolkit reports one click for either button, so the button released in this frame tells
  // which it was.
  if (it.clicked && io.MouseReleased[ImGuiMouseButton_Right]) {
    response.secondary_clicked = true;
  } else if (it.clicked) {
    response.clicked = true;
    // A double click arrives as two results: the first release gives kRowClicked, the second
    // kRowDoubleClicked. The response of the second has both clicked and double_clicked set.
    response.double_clicked = io.MouseClickedLastCount[ImGuiMouseButton_Left] == 2;
  }
  // Stored before any drawing and for clipped rows too, whose flags are all false.
  t_last_row = response;

  if (it.visible) {
    register_label(name, r);
    ImDrawList* const list = ImGui::GetWindowDrawList();
    // Selection wins over hovering, so a selected row does not change under the pointer. Its bar
    // is 25 - 2 * 5 = 15 points tall.
    if (selected) {
      list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(kAccentTint.pick()), kRowRounding);
      list->AddRectFilled(ImVec2(r.left, r.top + kTreeBarInset), ImVec2(r.left + kTreeBarWidth, r.bottom - kTreeBarInset),
                          to_imgui(kAccentColor.pick()), kTreeBarRounding);
    } else if (it.hovered) {
      list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(kCardFill.pick()), kRowRounding);
    }
    // At depth 2 this is 6 + 2 * 14 = 34 from the row's left. The caret is then centred at 40, the
    // icon at 56, and the name begins at 68.
    const float x = r.left + kTreeLeft + kTreeIndent * float(depth);
    const float y = (r.top + r.bottom) / 2;
    auto centred_glyph = [&](char32_t glyph, float cx, float size, Color color) {
      const std::string text = utf8_of(glyph);
      const TextLook look{FontFamily::Proportional, size, color, 0};
      const Vec2 extent = measure_text(text, look);
      draw_text(list, {cx - extent.x / 2, y - extent.y / 2}, text, look);
    };
    // A row without a caret leaves its column empty, so icons and names at one depth still line
    // up.
    if (tree_row_has_caret(kind)) {
      centred_glyph(open ? 0xE136 : 0xE13A, x + kTreeCaretOffset, kTreeCaretSize, kMutedText.pick());
    }
    const TreeIcon icon = tree_row_icon(kind, name, open);
    centred_glyph(icon.glyph, x + kTreeIconOffset, kTreeIconSize, icon.color);
    const bool large = kind == "project" || kind == "space";
    const Color plain = kPlainText.pick();
    const TextLook look{FontFamily::Proportional, large ? kTreeProjectNameSize : kTreeNameSize,
                        selected ? plain : faded(plain, kTreeNameFade), 0};
    const Vec2 extent = measure_text(name, look);
    draw_text(list, {x + kTreeNameOffset, y - extent.y / 2}, name, look);
  }

  // Tested first because a double click also has clicked set and would otherwise be returned as a
  // plain one.
  if (response.double_clicked) return kRowDoubleClicked;
  if (response.secondary_clicked) return kRowSecondaryClicked;
  if (response.clicked) return kRowClicked;
  return kRowNone;
}

// [SECTION] Segmented strips

StrValue segmented(const ListValue& options, std::string_view selected, CodeLocation where) {
  Area& area = guard(where);
  const Spacing& gap = spacing();
  const float row_height = gap.interact_height;
  const TextLook base{FontFamily::Proportional, kStripTextSize, kTransparent, 0};

  // Measure every option first: the frame goes round all of them. In an area narrower than the
  // strip the options' side padding shrinks, down to kStripMinPad, before any text is cut.
  const float natural = segmented_width(options);
  const float spare = area.free_rect().width() - natural;
  // The shortage is shared over two sides of each option. With a pad of 8, three options and 12
  // points too few, each side becomes 8 - 12 / 6 = 6. An empty list is tested first, since its
  // size would be a zero divisor.
  const float pad_x = options.empty() || spare >= 0
                          ? gap.button_pad_x
                          : std::max(kStripMinPad, gap.button_pad_x + spare / (2 * float(options.size())));
  std::vector<Vec2> sizes;
  sizes.reserve(options.size());
  float content_width = 0;
  for (const StrValue& option : options) {
    const Vec2 text = measure_text(option, base);
    const Vec2 size{text.x + 2 * pad_x, std::max(text.y + 2 * gap.button_pad_y, kStripButtonMinHeight)};
    sizes.push_back(size);
    content_width += size.x;
  }
  // The test for an empty list matters because size() - 1 is unsigned and would wrap round to a
  // huge gap count.
  if (!options.empty()) content_width += kStripGap * float(options.size() - 1);
  float content_height = row_height;
  for (Vec2 size : sizes) content_height = std::max(content_height, size.y);
  const Rect frame = take_rect({content_width + 2 * kStripMargin, content_height + 2 * kStripMargin});
  ImDrawList* const list = ImGui::GetWindowDrawList();
  list->AddRectFilled(ImVec2(frame.left, frame.top), ImVec2(frame.right, frame.bottom), to_imgui(kFieldFill.pick()), kStripRounding);
  list->AddRect(ImVec2(frame.left, frame.top), ImVec2(frame.right, frame.bottom), to_imgui(kContainerBorder.pick()), kStripRounding, 0, 1);

  // Without a click the incoming selection is returned unchanged, even when it is not among the
  // options.
  StrValue chosen(selected);
  float x = frame.left + kStripMargin;
  const float middle = (frame.top + frame.bottom) / 2;
  for (size_t i = 0; i < options.size(); ++i) {
    const StrValue& option = options[i];
    const Vec2 size = sizes[i];
    const Rect r{x, middle - size.y / 2, x + size.x, middle + size.y / 2};
    x += size.x + kStripGap;
    // The id is taken before the visibility test, so a clipped option does not shift the ids of
    // those after it.
    const Interaction it = interact(r, auto_id());
    if (!it.visible) continue;
    register_label(option, r);
    // Compared with the value passed in, not with chosen, so a click shows as selected only once
    // the caller passes the new value back in a later frame.
    const bool looks_selected = option.view() == selected;
    const WidgetLook& state = look_for(it);
    const ImVec2 grow(state.expansion, state.expansion);
    if (looks_selected) {
      list->AddRectFilled(ImVec2(r.left, r.top) - grow, ImVec2(r.right, r.bottom) + grow, to_imgui(kCardFill.pick()),
                          kStripButtonRounding);
    }
    TextLook look = base;
    look.color = looks_selected ? kPlainText.pick() : kMutedText.pick();
    const Vec2 text = measure_text(option, look);
    draw_text(list, {(r.left + r.right - text.x) / 2, (r.top + r.bottom - text.y) / 2}, option, look);
    if (it.clicked) chosen = option;
  }
  return chosen;
}

// [SECTION] Widths

float label_width(std::string_view text) { return measure_text(text, style_look(label_style(), kWhite)).x; }
// The colour has no effect on the measured size, so any will do. These width functions claim
// nothing and only have to use the same look as the widget they stand for.
float caption_width(std::string_view text) { return measure_text(text, style_look(TextStyle::Small, kWhite)).x; }
float button_width(std::string_view text) { return button_size(text, plain_button_spec()).x; }
float accent_button_width(std::string_view text) { return button_size(text, accent_button_spec()).x; }
float icon_button_width(std::string_view glyph) { return button_size(glyph, icon_button_spec()).x; }
// The width at full side padding, against which segmented() compares its free width, so both must
// count the same parts. Texts 30 and 40 wide with a pad of 8 give 6 + 46 + 56 + 2 = 110.
float segmented_width(const ListValue& options) {
  const TextLook base{FontFamily::Proportional, kStripTextSize, kTransparent, 0};
  float width = 2 * kStripMargin;
  for (const StrValue& option : options) width += measure_text(option, base).x + 2 * spacing().button_pad_x;
  if (!options.empty()) width += kStripGap * float(options.size() - 1);
  return width;
}
float row_gap() noexcept { return spacing().item_x; }

// [SECTION] Text cursor

void draw_text_cursor(ImDrawList* list, ImVec2 at, float height, double since) {
  const Visuals& v = visuals();
  const double on = v.text_cursor_on_seconds, off = v.text_cursor_off_seconds;
  const ImU32 colour = to_imgui(v.text_cursor);
  const ImVec2 end(at.x + v.text_cursor_width, at.y + height);
  // Drawn in its hidden phase too, without colour: the window then finds its quad to turn it.
  list->PrimReserve(6, 4);
  // The hidden phase clears only the alpha and keeps the quad in the list. The call below gets the
  // full colour in either phase, so the cursor can be turned on again without a new frame, and it
  // must come after the quad it refers to.
  list->PrimRect(at, end, blink_phase(ImGui::GetTime() - since, on, off).shown ? colour : colour & ~IM_COL32_A_MASK);
  blink_text_cursor(list, at, end, colour, since, on, off);
}

// [SECTION] Spinner and clipboard

void spinner(CodeLocation where) {
  guard(where);
  const float size = spacing().interact_height;
  const Rect r = take_rect({size, size});
  const ImVec2 centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // The stroke is 3 thick and reaches 1.5 beyond the radius, so taking off 2 keeps it inside the
  // claimed square.
  const float radius = size / 2 - 2;
  const double t = ImGui::GetTime();
  // The arc's start goes round once a second. Its length follows the sine of the time between -240
  // and 240 degrees, so the arc grows, shrinks to nothing and opens the other way.
  const double start = t * 2 * std::numbers::pi;
  const double sweep = 240.0 / 180.0 * std::numbers::pi * std::sin(t);
  ImDrawList* const list = ImGui::GetWindowDrawList();
  list->PathClear();
  for (int i = 0; i < kSpinnerPoints; ++i) {
    // Dividing by one less than the number of points puts the last one exactly at the end of the
    // sweep.
    const double angle = start + sweep * double(i) / double(kSpinnerPoints - 1);
    list->PathLineTo(ImVec2(centre.x + radius * float(std::cos(angle)), centre.y + radius * float(std::sin(angle))));
  }
  list->PathStroke(to_imgui(strong_text()), ImDrawFlags_None, kSpinnerStroke);
  // Asks for the next frame itself, so the animation goes on without input. The request is made
  // anew on each call and ends when the spinner is no longer drawn.
  repaint_within(kSpinnerFrameSeconds);
}

void copy_to_clipboard(std::string_view text, CodeLocation where) {
  guard(where);
  // Copies the text, because the caller's view may be gone by the time the host applies the
  // request. A later call in the frame replaces it.
  t_clipboard_request = std::string(text);
}

void apply_clipboard_request() {
  // Without a request the system clipboard is left untouched. Clearing the request afterwards
  // keeps one copy from being written again in later frames. It is kept per thread, so this must
  // run on the thread that made the request.
  if (!t_clipboard_request) return;
  ImGui::SetClipboardText(t_clipboard_request->c_str());
  t_clipboard_request.reset();
}

}  // namespace zv
