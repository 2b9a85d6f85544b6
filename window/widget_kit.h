// window/widget_kit.h — what the widget files of window/ share (internal to window/): white,
// automatic ids, text drawing with letter spacing and wrapping, the button behaviour and
// look, the menu body, the text field, and the end-of-frame clipboard request the host applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/text.h"
#include "window/toolkit.h"

namespace zv {

// [SECTION] Colours (the shared palette is in window/theme.h)

inline constexpr Color kWhite = Color::hex(0xFFFFFF);

// The theme's strong text colour (that of pressed widgets).
Color strong_text() noexcept;

// [SECTION] Identities

// The next automatic id of the current toolkit window: the n-th widget drawn in a window (under
// the same id scope) gets the same id in every frame while the layout stays the same. Never
// derived from shown text.
ImGuiID auto_id();

// A widget that holds the toolkit's active id for as long as it has the keyboard (the code
// editor, the terminal) calls this every frame it is active: while no button is down, other
// widgets stay hoverable, so a press on one of them takes the focus and clicks in one go.
void let_pointer_reach_other_widgets();

// [SECTION] Text

struct TextLook {
  FontFamily family = FontFamily::Proportional;
  float size = 14;
  Color color{};
  float letter_spacing = 0;  // extra points after every character
};

// The size of text laid out in this look, wrapped at wrap_width when it is above 0.
Vec2 measure_text(std::string_view text, const TextLook& look, float wrap_width = 0);
// Draws text with its top-left corner at pos; wraps as measure_text does.
void draw_text(ImDrawList* list, Vec2 pos, std::string_view text, const TextLook& look, float wrap_width = 0);
// The style of plain labels here: Body, or Small inside a panel that asks for small text.
TextStyle label_style() noexcept;
// A label: wraps at the available width in top-down areas, not in rows and bars; claims its
// rectangle from the current area and returns it.
Rect label_with(std::string_view text, const TextLook& look, CodeLocation where);

// [SECTION] Buttons

struct Interaction {
  Rect rect;
  ImGuiID id = 0;
  bool visible = false;  // not clipped away (only visible widgets take input and register)
  bool hovered = false;
  bool held = false;
  bool clicked = false;
};

// Adds r as an item with this id and runs the toolkit's button behaviour on it.
Interaction interact(Rect r, ImGuiID id, ImGuiButtonFlags flags = 0);
// The per-state look of a standard widget for this interaction.
const WidgetLook& look_for(const Interaction& it) noexcept;

struct ButtonSpec {
  TextLook text;
  bool frame = true;           // fill and outline
  bool fill_override = false;  // fill with `fill` in every state
  Color fill{};
  bool no_outline = false;
  float rounding = -1;         // -1: the state look's rounding
  Vec2 min_size{0, 0};
  bool register_text = true;
  bool open_look = false;  // the look of an open widget (a menu button while its menu is up)
  ImGuiID id = 0;          // 0: the next automatic id
};

// A text button: measured, claimed from the current area, registered, drawn.
Interaction text_button(std::string_view text, const ButtonSpec& spec, CodeLocation where);

// Shows text as the toolkit's hover tooltip of the last item when it is hovered.
void hover_tooltip(std::string_view text);

// [SECTION] Menus (menus.cpp)

// Draws the open menu's entries at the current popup and returns the entry chosen in this
// frame, or nothing. `root_level` is the popup level of the outermost menu, which a choice closes.
std::optional<std::string> menu_body(const ListValue& entries, int root_level);

// [SECTION] Text fields (fields.cpp)

// Draws the text cursor (the visuals' width and colour) with its top-left at `at`, `height` tall,
// blinking the same in every field and the editor: shown for the visuals' on time, hidden for
// their off time, counted from `since` (the toolkit's time of the last edit or move of the
// cursor). Until the next frame the window turns it itself (blink_text_cursor).
void draw_text_cursor(ImDrawList* list, ImVec2 at, float height, double since);

struct FieldResult {
  bool edited = false;       // the text changed in this frame
  bool active = false;       // the field has the keyboard focus
  bool deactivated = false;  // it lost the focus in this frame
};

// A single-line field over r editing text; the toolkit shows hint while the text is empty.
FieldResult text_field(ImGuiID id, Rect r, std::string& text, std::string_view hint, bool password);
// The same over several lines: Enter inserts a line break; the text scrolls inside r.
FieldResult text_area(ImGuiID id, Rect r, std::string& text, std::string_view hint);
// The toolkit's id of the text input inside the field of that id (active while it has the keyboard).
ImGuiID field_input_id(ImGuiID id) noexcept;

// [SECTION] Clipboard

// The host calls this after the frame function: the last copy_to_clipboard() of the frame wins.
void apply_clipboard_request();

}  // namespace zv
