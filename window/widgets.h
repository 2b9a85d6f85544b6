// window/widgets.h — the widget built-ins that Studio code calls inside the frame function:
// labels, dividers and spaces, buttons, task and tree rows, menus, segmented strips, avatars, the
// busy spinner and the clipboard. Each one checks the frame guard first, adds itself to the current
// area and returns at once. Clickable texts are registered for UI scripts (window/labels.h).
// User text is always drawn as text, and no widget takes its identity from the text it shows.
// No toolkit types here: the Studio includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/error.h"
#include "runtime/text.h"
#include "window/layout.h"
#include "window/theme.h"

namespace zv {

// [SECTION] Text and space

void label(std::string_view text, CodeLocation where = {});
void secondary_label(std::string_view text, CodeLocation where = {});  // muted colour
void caption(std::string_view text, CodeLocation where = {});          // the Small text style
void heading(std::string_view text, CodeLocation where = {});          // size 22, strong
void muted_label(std::string_view text, CodeLocation where = {});      // size 11, spaced, muted
void accent_label(std::string_view text, CodeLocation where = {});     // the accent colour (a mark)
// 4 points of space, a separator line (6 points of room), 4 points of space.
void divider(CodeLocation where = {});
// An empty gap of that many points along the current area's direction (down in a top-down area).
void vertical_space(double points, CodeLocation where = {});
// The caption-over-value body of a metric card: spans the available width.
void hint_label_body(std::string_view caption_text, std::string_view value, CodeLocation where = {});
// The text in the Heading text style (size 19, regular weight).
void section_heading(std::string_view text, CodeLocation where = {});
// The callout glyph in the accent colour, then the text wrapping beside it, tops aligned.
void callout_row(std::string_view text, CodeLocation where = {});
// A bar as wide as the available width (at least 96) and 6 high with fully rounded ends: the
// accent over the theme's track colour, filled to the fraction clamped to 0..1 (none when it is
// not a number).
void progress_bar(double fraction, CodeLocation where = {});

// [SECTION] Buttons (each returns whether it was clicked in this frame)

bool button(std::string_view text, CodeLocation where = {});
// White text on the accent, at least 30 high; a row that centres its items lines it up with the
// standard buttons beside it.
bool accent_button(std::string_view text, CodeLocation where = {});
// A frameless 26 by 26 button showing the glyph; a non-empty tip is its hover tooltip.
bool icon_button(std::string_view glyph, std::string_view tip, CodeLocation where = {});

// [SECTION] Rows

// A task row: a tick box and the text beside it.
bool list_row(std::string_view text, bool done, CodeLocation where = {});

// What tree_row() returns.
inline constexpr int64_t kRowNone = 0, kRowClicked = 1, kRowDoubleClicked = 2, kRowSecondaryClicked = 3;

// One line of the project tree; returns kRowNone .. kRowSecondaryClicked.
int64_t tree_row(std::string_view name, int64_t depth, std::string_view kind, bool open, bool selected,
                 CodeLocation where = {});

// Whether the next tree row would show. When its place lies outside the visible part of its
// panel, that place is claimed at once, without drawing, and false returned: the rows after it
// are placed and told apart as if it had been drawn. Lets a long tree skip its hidden rows.
bool tree_row_shown(CodeLocation where = {});
// The same for a row of any height whose items take one identity between them (as an avatar
// beside labels does).
bool row_shown(float height, CodeLocation where = {});

// The interaction of the tree row drawn last on this thread (replaced by every tree_row call,
// never cleared).
struct RowResponse {
  Rect rect;
  bool hovered = false;
  bool clicked = false;            // primary click (a double click included)
  bool double_clicked = false;     // primary, on the second release
  bool secondary_clicked = false;
  uint32_t id = 0;                 // the row's identity, for its context menu
};
const RowResponse& last_row_response() noexcept;

// [SECTION] Menus and choices

// A button showing the label that opens a menu of the entries: "-" is a separator, "A > x" is the
// item x in the submenu A. Returns the whole entry chosen in this frame, or the empty text.
StrValue menu_row(std::string_view label_text, const ListValue& entries, CodeLocation where = {});
// The context menu of the last tree row: opened by its secondary click, with menu_row's body.
StrValue row_context_menu(const ListValue& entries, CodeLocation where = {});
// A framed strip of option buttons; returns the option clicked in this frame, else `selected`.
StrValue segmented(const ListValue& options, std::string_view selected, CodeLocation where = {});

// [SECTION] Avatars, busy spinner, clipboard

// A 26-point circle with the name's upper-cased initial; the full name is its tooltip.
void avatar(std::string_view name, CodeLocation where = {});
// A small animated busy indicator of the interactive height.
void spinner(CodeLocation where = {});
// Puts the text on the system clipboard at the end of the frame (the last call of a frame wins).
void copy_to_clipboard(std::string_view text, CodeLocation where = {});

// [SECTION] Widths, for a row that chooses what fits before it draws

// The width in points that each built-in takes for the text in a row of the current frame (the
// fonts must be loaded); an avatar and the spinner are kWidgetSide wide, a chip chip_width
// (layout.h).
float label_width(std::string_view text);  // label and secondary_label
float caption_width(std::string_view text);
float button_width(std::string_view text);
float accent_button_width(std::string_view text);
float icon_button_width(std::string_view glyph);
float segmented_width(const ListValue& options);  // with room to spare (a narrower area shrinks it)
inline constexpr float kWidgetSide = 26;
// The gap a row leaves after each item.
float row_gap() noexcept;

// [SECTION] Tables behind the widgets (pure; any thread)

// How a menu's entries are grouped.
struct MenuNode {
  enum class Kind : uint8_t { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string_view text;        // an item's shown text, a submenu's name
  size_t entry = 0;             // an item: the index of the entry it chooses
  std::vector<MenuNode> items;  // a submenu: its items and separators
};
// Views into `entries`, which must outlive the result.
std::vector<MenuNode> menu_layout(const ListValue& entries);

struct TreeIcon {
  char32_t glyph;
  Color color;
};
// The kind icon of a tree row, in the colours of the current theme.
TreeIcon tree_row_icon(std::string_view kind, std::string_view name, bool open) noexcept;
// Kinds that get a disclosure caret.
bool tree_row_has_caret(std::string_view kind) noexcept;

inline constexpr Color kAvatarColors[6] = {Color::hex(0xFF8A3D), Color::hex(0x7AA2F7), Color::hex(0x9ECE6A),
                                           Color::hex(0xC792EA), Color::hex(0x7FDBCA), Color::hex(0xF07178)};
// 1 for the empty name; else a 31-multiplier hash of the UTF-8 bytes (from 7), modulo 6.
size_t avatar_color_index(std::string_view name) noexcept;
// The first character upper-cased by the full Unicode mapping (may be longer), or "?".
StrValue avatar_initial(std::string_view name);

}  // namespace zv
