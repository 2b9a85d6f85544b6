// window/layout.h — the frame guard and the layout layer: drawing areas, rows, bars, columns,
// panels, scroll areas, cards, chips and framed text boxes. Studio code calls the containers;
// widget code of window/ claims its rectangles here with take_rect().
//
// An area is a rectangle with a layout cursor, a direction and a cross-axis alignment, and the
// rectangle its contents used so far. The frame guard (FrameUi) is a per-thread slot holding the
// current area; it is set only while a frame function runs inside with_ui(), and every widget
// checks it first.
//
// How a widget adds itself (measure → claim → input → draw):
//
//   zv::Area& area = zv::guard(where);           // runtime error outside a frame
//   zv::Rect r = zv::take_rect({w, h});          // placed by the current area, which advances
//   ... ImGui::ItemAdd(ImRect(r.left, r.top, r.right, r.bottom), id); behaviour; draw in r ...
//
// take_rect() also leaves the toolkit's cursor at the rectangle's top-left and tells the toolkit
// that the rectangle is content (so scroll areas know their size). A widget that wants to use a
// toolkit widget directly can call the toolkit right after take_rect() at that cursor, with the
// rectangle's width.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/error.h"
#include "window/theme.h"

namespace zv {

struct Vec2 {
  float x = 0;
  float y = 0;
};

// Points, window coordinates.
struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  float width() const noexcept { return right - left; }
  float height() const noexcept { return bottom - top; }
  Vec2 centre() const noexcept { return {(left + right) / 2, (top + bottom) / 2}; }
};

enum class Direction : uint8_t { TopDown, LeftToRight, RightToLeft };
enum class Align : uint8_t { Min, Center, Max };  // cross axis: left/top, centre, right/bottom

// One drawing area. Containers create them; Studio code only passes the frame's root area on
// to with_ui().
class Area {
 public:
  Area() = default;
  Area(Rect max_rect, Direction direction, Align cross);

  Rect max_rect() const noexcept { return max_; }
  // The rectangle the contents used so far (empty at the start cursor before anything).
  Rect used_rect() const noexcept { return used_; }
  // From the layout cursor to the far edges of the maximum rectangle.
  Rect free_rect() const noexcept;
  Direction direction() const noexcept { return direction_; }
  Align cross() const noexcept { return cross_; }
  bool prefers_right_to_left() const noexcept;

  // Where an item of this size goes next (no change to the area).
  Rect place(Vec2 size) const noexcept;
  // Moves the cursor on as if one item occupying r had been added, item spacing included.
  void advance_past(Rect r) noexcept;
  // Moves the cursor on by `amount` along the layout direction, without item spacing; the used
  // rectangle grows to the new cursor.
  void add_space(float amount) noexcept;
  // Panels take their strip off one edge of the area; the cursor stays inside what is left.
  void cut_bottom(float y) noexcept { max_.bottom = y; }
  void cut_top(float y) noexcept;
  void cut_left(float x) noexcept;
  void cut_right(float x) noexcept;
  void set_min_width(float width) noexcept;

 private:
  Rect max_{};
  Vec2 cursor_{};
  Rect used_{};
  Direction direction_ = Direction::TopDown;
  Align cross_ = Align::Min;
};

// A callable without arguments, borrowed for the length of one call (never stored).
class Body {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Body> &&
                                              !std::is_function_v<std::remove_reference_t<F>> &&
                                              std::is_invocable_v<F&>>>
  Body(F&& f) noexcept  // implicit on purpose, so lambdas pass straight in
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](const Body& self) { (*static_cast<std::remove_reference_t<F>*>(self.object_))(); }) {}
  Body(void (*function)()) noexcept
      : function_(function), call_([](const Body& self) { self.function_(); }) {}
  void operator()() const { call_(*this); }

 private:
  union {
    void* object_;
    void (*function_)();
  };
  void (*call_)(const Body&);
};

// [SECTION] Frame guard

// The current area; stops the program with the guard's runtime error when no frame is drawing.
Area& guard(CodeLocation where = {});
// The current area or nullptr (no error).
Area* current_area() noexcept;
bool frame_guard_set() noexcept;

// Runs body with area current; closes rows the body left open; restores the previous area.
// Open column sets are not closed here.
void with_ui(Area& area, Body body);

// [SECTION] Claiming space (for widgets)

// Claims a rectangle of this size from the current area (guard checked first) and advances it.
Rect take_rect(Vec2 size, CodeLocation where = {});
// The current area's free rectangle and its width.
Rect free_rect(CodeLocation where = {});
float available_width(CodeLocation where = {});
// The part of the current window that can show anything (its clip rectangle): a long list draws
// only what falls inside and stands in for the rest with space.
Rect visible_rect(CodeLocation where = {});

// [SECTION] Containers

void row_start(CodeLocation where = {});
void bar_start(CodeLocation where = {});
void row_end(CodeLocation where = {});
void columns_start(int64_t n, CodeLocation where = {});
void next_column();
void columns_end(CodeLocation where = {});
void column(double width, Body body, CodeLocation where = {});
void central_panel(Body body, CodeLocation where = {});
void bottom_panel(std::string_view name, double height, Body body, CodeLocation where = {});
void scroll_panel(std::string_view name, Body body, CodeLocation where = {});

// A framed panel along one edge of the current area (the main screen's bars and side panels).
// Panels are added outside in: each takes its strip off what the ones before it left, and a
// central_panel afterwards takes the rest.
enum class Edge : uint8_t { Top, Bottom, Left, Right };
enum class PanelBody : uint8_t {
  TopDown,  // items top to bottom
  Bar,      // one left-to-right group filling the panel, vertically centred
};
struct EdgePanel {
  Edge edge = Edge::Top;
  float size = 0;      // height of a top or bottom panel, width of a side one, at first
  float min_size = 0;  // the range the inner edge can be dragged in; a range narrower than a
  float max_size = 0;  //   point makes the panel fixed
  float margin_x = 0;  // inner margin, left and right
  float margin_y = 0;  // inner margin, top and bottom
  ThemeColor stroke{};  // 1-pixel frame
  ThemeColor fill{};
  PanelBody body = PanelBody::TopDown;
  bool small_text = false;  // labels without a style of their own use the Small text style
  // A side panel in a window too small for it: it is drawn narrower than its size, so that this
  // much of the area stays beside it (0: it never gives way), but not narrower than give_way_min.
  // Its size is kept; it comes back when the window grows.
  float keep_beside = 0;
  float give_way_min = 0;
};
// A strip of one size that no drag changes, with the same inner margin on every side; stroke, fill
// and body are the caller's to set.
EdgePanel fixed_edge_panel(Edge edge, float size, float margin) noexcept;
// The panel's id is made from the pair of texts; a resizable panel's size is kept per id for the
// run, a fixed one is the size its spec gives in each frame.
void edge_panel(std::string_view fixed, std::string_view name, const EdgePanel& spec, Body body,
                CodeLocation where = {});
// A panel's current size by its id pair, 0 before its first frame; for tests.
float edge_panel_size(std::string_view fixed, std::string_view name) noexcept;
// The rectangle the panel took in the last frame that drew it (empty before); for tests.
Rect edge_panel_rect(std::string_view fixed, std::string_view name) noexcept;

// A floating window anchored at the centre of the screen: a title bar, not movable, collapsible
// or resizable, sized to its body, drawn over the panels.
void centred_window(std::string_view title, Body body, CodeLocation where = {});
// How a framed_box looks: inner margins, corner rounding, fill and a stroke (none when its width
// is 0), each colour per theme.
struct BoxLook {
  float margin_x = 12;  // left and right
  float margin_y = 12;  // top and bottom
  float rounding = 10;
  ThemeColor fill{};
  ThemeColor stroke{};
  float stroke_width = 1;
};
// Runs the body in a box as wide as the available width, as tall as what the body drew.
void framed_box(const BoxLook& look, Body body, CodeLocation where = {});
// A framed_box with margin 12, rounding 10, the card fill and a 1-pixel border.
void card(Body body, CodeLocation where = {});
void shadow_card(std::string_view text, CodeLocation where = {});
// The width shadow_card takes for the text, in points (the fonts must be loaded).
float chip_width(std::string_view text);
void framed_group(std::string_view text, CodeLocation where = {});

// Geometry constants the containers use (points).
inline constexpr float kColumnGap = 12;       // between the columns of columns_start
inline constexpr float kColumnMinWidth = 40;  // narrowest column of columns_start
inline constexpr int kMaxColumns = 12;
inline constexpr float kPanelMinHeight = 80;  // bottom_panel's height range
inline constexpr float kPanelMaxHeight = 700;

// The host calls this at the end of every frame: discards column sets left open and rows.
void layout_end_frame() noexcept;

// The state store's change count when this frame claimed its first rectangle (nothing when it
// claimed none), then forgotten for the next frame. The host: what changed before the frame drew
// anything is on screen already; what changed after needs another frame.
std::optional<uint64_t> take_changes_at_first_claim() noexcept;

}  // namespace zv
