// window/layout.cpp — the frame guard, drawing areas and the layout containers over Dear ImGui.
// Areas do the placing; the toolkit only hears about the rectangles (for scroll extents, ids,
// clipping and input). Window thread only: every stack here is per thread.
//
// [SECTION] Areas
// [SECTION] Frame guard and with_ui
// [SECTION] Rows, bars and column sets
// [SECTION] Panels and scroll areas
// [SECTION] Boxes, cards, chips and framed groups

#include "window/layout.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/state.h"
#include "runtime/text.h"
#include "window/toolkit.h"
#include "window/widget_kit.h"

namespace zv {

namespace {

// Added after bar_start() applies its own floor of 26, so a bar is at least 28 high.
constexpr float kBarExtra = 2;               // a bar is the interactive height plus this
constexpr float kMinScrollSize = 64;         // smallest scroll area, each way
constexpr float kResizeHandle = 5;           // height of a bottom panel's drag strip
constexpr float kPanelMarginX = 12, kPanelMarginY = 8;
constexpr float kCardMargin = 12, kCardRounding = 10;
constexpr float kChipPadX = 8, kChipPadY = 2, kChipRounding = 20, kChipTextSize = 11.5f;
static_assert(is_text_size(FontFamily::Proportional, kChipTextSize));
constexpr float kGroupMargin = 6, kGroupTextHeight = 90;
constexpr float kScrollThumbMin = 16;        // shortest thumb of a floating scroll bar
constexpr float kColumnSideRoom = 24;        // column() leaves at least this beside itself
constexpr float kColumnMinimum = 200;        // ... but is never narrower than this

// The smallest rectangle that covers both. An empty rectangle still counts by its position, so
// uniting with one can enlarge the result.
Rect unite(Rect a, Rect b) noexcept {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Non-finite sizes from the caller count as this fallback.
float finite_or(double value, float fallback) noexcept {
  // The clamp comes before the narrowing, so a huge finite value such as 1e300 becomes 1e7 instead
  // of overflowing float.
  return std::isfinite(value) ? static_cast<float>(std::clamp(value, -1e7, 1e7)) : fallback;
}

}  // namespace

// [SECTION] Areas

Area::Area(Rect max_rect, Direction direction, Align cross) : max_(max_rect), direction_(direction), cross_(cross) {
  // The cursor starts at the edge the items grow from. The used rectangle starts there with no
  // size, so an area nothing was placed in reports just that point.
  cursor_ = direction == Direction::RightToLeft ? Vec2{max_rect.right, max_rect.top} : Vec2{max_rect.left, max_rect.top};
  used_ = {cursor_.x, cursor_.y, cursor_.x, cursor_.y};
}

Rect Area::free_rect() const noexcept {
  Rect r = max_;
  switch (direction_) {
    case Direction::TopDown: r.top = cursor_.y; break;
    case Direction::LeftToRight: r.left = cursor_.x; break;
    case Direction::RightToLeft: r.right = cursor_.x; break;
  }
  // A cursor that ran past the end would give a negative size. With a right edge of 100 and the
  // cursor at 120, the result is an empty rectangle at 120.
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  return r;
}

bool Area::prefers_right_to_left() const noexcept {
  return direction_ == Direction::RightToLeft || (direction_ == Direction::TopDown && cross_ == Align::Max);
}

// Only computes the position; take_rect() follows it with advance_past(). The cross direction is
// aligned in the whole area, not the free part: a 20 high item centred in a 100 high row starts 40
// down. An item larger than the room gets a negative offset and sticks out.
Rect Area::place(Vec2 size) const noexcept {
  const float w = std::max(size.x, 0.0f), h = std::max(size.y, 0.0f);
  float x = 0, y = 0;
  auto cross_offset = [this](float room, float extent) {
    switch (cross_) {
      case Align::Min: return 0.0f;
      case Align::Center: return (room - extent) / 2;
      case Align::Max: return room - extent;
    }
    return 0.0f;
  };
  if (direction_ == Direction::TopDown) {
    x = max_.left + cross_offset(max_.width(), w);
    y = cursor_.y;
  } else {
    // When filling from the right, the cursor marks the item's right edge.
    x = direction_ == Direction::LeftToRight ? cursor_.x : cursor_.x - w;
    y = max_.top + cross_offset(max_.height(), h);
  }
  return {x, y, x + w, y + h};
}

// The gap moves the cursor but is not part of the used rectangle, so no trailing gap is reported
// to the parent. With an item ending at 30 and a gap of 4, the cursor is at 34 and the used bottom
// at 30.
void Area::advance_past(Rect r) noexcept {
  const Spacing& gap = spacing();
  switch (direction_) {
    case Direction::TopDown: cursor_.y = r.bottom + gap.item_y; break;
    case Direction::LeftToRight: cursor_.x = r.right + gap.item_x; break;
    case Direction::RightToLeft: cursor_.x = r.left - gap.item_x; break;
  }
  used_ = unite(used_, r);
}

// Unlike the gap in advance_past(), this space counts as used, and no item gap is added to it. A
// negative amount moves the cursor back without shrinking the used rectangle.
void Area::add_space(float amount) noexcept {
  switch (direction_) {
    case Direction::TopDown:
      cursor_.y += amount;
      used_.bottom = std::max(used_.bottom, cursor_.y);
      break;
    case Direction::LeftToRight:
      cursor_.x += amount;
      used_.right = std::max(used_.right, cursor_.x);
      break;
    case Direction::RightToLeft:
      cursor_.x -= amount;
      used_.left = std::min(used_.left, cursor_.x);
      break;
  }
}

// Takes the strip above y away from the area, as edge_panel() does for a top panel. The clamp
// leaves an empty area when y lies below the bottom, and the cursor never moves back up.
void Area::cut_top(float y) noexcept {
  max_.top = std::min(std::max(max_.top, y), max_.bottom);
  cursor_.y = std::max(cursor_.y, max_.top);
}

void Area::cut_left(float x) noexcept {
  max_.left = std::min(std::max(max_.left, x), max_.right);
  // A right-to-left cursor starts at the other edge, so a cut on the left does not concern it.
  if (direction_ != Direction::RightToLeft) cursor_.x = std::max(cursor_.x, max_.left);
}

void Area::cut_right(float x) noexcept {
  max_.right = std::max(std::min(max_.right, x), max_.left);
  if (direction_ == Direction::RightToLeft) cursor_.x = std::min(cursor_.x, max_.right);
}

// Grows the used rectangle away from the edge its items start at. If 10 to 60 is used and the
// width is 100, it becomes 10 to 110, or -40 to 60 when the area prefers right to left.
void Area::set_min_width(float width) noexcept {
  if (prefers_right_to_left()) {
    used_.left = std::min(used_.left, used_.right - width);
  } else {
    used_.right = std::max(used_.right, used_.left + width);
  }
}

// [SECTION] Frame guard and with_ui

namespace {

// The parent is advanced only when the row ends, so it must outlive the entry.
struct RowEntry {
  Area* parent;
  Area row;
  bool bar;
};

struct ColumnSet {
  std::array<Area, kMaxColumns> columns;
  int count;
  Area* parent;
  int index;
};

// Null outside a frame, which is what guard() tests. Otherwise it points at an area owned by a
// caller or by one of the two stacks below.
thread_local Area* t_frame_ui = nullptr;        // FrameUi: the current area
thread_local std::deque<RowEntry> t_rows;        // RowStack (deque: entries never move)
// A deque for the same reason: the current area, and the parent of a nested set, may be a column
// stored in here.
thread_local std::deque<ColumnSet> t_column_sets;  // ColumnStack
// The state store's change count just before the first widget of a frame took its place.
thread_local std::optional<uint64_t> t_changes_at_first_claim;

constexpr std::string_view kNoFrame = "window widgets can only be used while fn frame() is drawing";

}  // namespace

Area& guard(CodeLocation where) {
  if (t_frame_ui == nullptr) raise_error(kNoFrame, where);
  return *t_frame_ui;
}

Area* current_area() noexcept { return t_frame_ui; }
bool frame_guard_set() noexcept { return t_frame_ui != nullptr; }

// Makes the area current while the body runs. Rows the body opened but did not end are closed
// here, so they cannot capture the widgets that follow.
void with_ui(Area& area, Body body) {
  Area* const previous = t_frame_ui;
  const size_t depth = t_rows.size();
  t_frame_ui = &area;
  body();
  while (t_rows.size() > depth) row_end(CodeLocation::runtime());
  // Must come after the loop, since row_end() makes the closed row's parent the current area.
  t_frame_ui = previous;
}

// The entries point at areas that live no longer than the frame's calls, so nothing may be carried
// over to the next frame.
void layout_end_frame() noexcept {
  t_rows.clear();
  t_column_sets.clear();
  t_frame_ui = nullptr;
}

// The hash of the fixed part seeds the hash of the name, so a scroll panel and a bottom panel of
// the same name get different ids. The toolkit's id stack plays no part, which keeps an id the
// same wherever the container is nested.
ImGuiID pair_id(std::string_view fixed, std::string_view name) noexcept {
  const ImGuiID seed = ImHashStr(fixed.data(), fixed.size(), 0);
  return ImHashStr(name.data(), name.size(), seed);
}

// Reports only the size, which extends the toolkit's record of the window's contents;
// scroll_area() depends on that for its range. No item is registered, so the rectangle takes no
// input.
void toolkit_claim(Rect r) {
  ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
  ImGui::ItemSize(ImVec2(std::max(r.width(), 0.0f), std::max(r.height(), 0.0f)));
}

// Reading clears the value, so the next claim records afresh. It is empty when nothing was claimed
// since the last read.
std::optional<uint64_t> take_changes_at_first_claim() noexcept {
  return std::exchange(t_changes_at_first_claim, std::nullopt);
}

// The common step by which widgets get their place: position it, move the area's cursor, then tell
// the toolkit. All three are needed, since the area decides where things go and the toolkit only
// learns the extent.
Rect take_rect(Vec2 size, CodeLocation where) {
  Area& area = guard(where);
  // Only the first claim records the count; later ones find it set.
  if (!t_changes_at_first_claim) t_changes_at_first_claim = state_changes();
  const Rect r = area.place(size);
  area.advance_past(r);
  toolkit_claim(r);
  // Reporting the size moved the toolkit's cursor on, so it is put back for a toolkit widget that
  // is to be drawn inside this rectangle.
  ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
  return r;
}

Rect free_rect(CodeLocation where) { return guard(where).free_rect(); }
float available_width(CodeLocation where) { return guard(where).free_rect().width(); }

// Taken from the draw list's current clip rectangle, so inside a scroll area it is the part in
// view and not the whole contents. The guard is called only for its check.
Rect visible_rect(CodeLocation where) {
  guard(where);
  const ImDrawList* const list = ImGui::GetWindowDrawList();
  const ImVec2 min = list->GetClipRectMin(), max = list->GetClipRectMax();
  return {min.x, min.y, max.x, max.y};
}

// [SECTION] Rows, bars and column sets

void row_start(CodeLocation where) {
  Area& parent = guard(where);
  // The row is offered all the free space. What it really used reaches the parent in row_end().
  t_rows.push_back({&parent, Area(parent.free_rect(), Direction::LeftToRight, Align::Min), false});
  t_frame_ui = &t_rows.back().row;
}

void bar_start(CodeLocation where) {
  Area& parent = guard(where);
  Rect r = parent.free_rect();
  const float height = std::max(26.0f, spacing().interact_height) + kBarExtra;
  // Inside a row that centres its items (a panel's bar), the bar is centred on the same line.
  if (parent.direction() != Direction::TopDown && parent.cross() == Align::Center) {
    // With 40 free and a bar of 28 the top moves down by 6. Rounding keeps the offset a whole
    // number.
    r.top += std::round((r.height() - height) / 2);
  }
  r.bottom = r.top + height;
  t_rows.push_back({&parent, Area(r, Direction::RightToLeft, Align::Center), true});
  t_frame_ui = &t_rows.back().row;
}

void row_end(CodeLocation where) {
  if (t_rows.empty()) raise_error("row_end() without row_start()", where);
  // Copied, because removing the entry from the stack destroys the original.
  const RowEntry entry = t_rows.back();
  t_rows.pop_back();
  Rect used = entry.row.used_rect();
  if (entry.bar) {  // a bar is as high as it is, whatever sits in it
    used.top = entry.row.max_rect().top;
    used.bottom = entry.row.max_rect().bottom;
  }
  entry.parent->advance_past(used);
  toolkit_claim(used);
  t_frame_ui = entry.parent;
}

void columns_start(int64_t n, CodeLocation where) {
  Area& parent = guard(where);
  const Rect free = parent.free_rect();
  // Clamped while still 64 bits wide, so a huge count cannot wrap when narrowed; zero and negative
  // counts give one column.
  const int count = static_cast<int>(std::clamp<int64_t>(n, 1, kMaxColumns));
  // Three columns in 620 with a gap of 10 would get (620 - 20) / 3 = 200 each. When the minimum
  // width applies instead, the columns may run past the right edge of the free space.
  const float width = std::max((free.width() - kColumnGap * float(count - 1)) / float(count), kColumnMinWidth);
  ColumnSet& set = t_column_sets.emplace_back();
  set.count = count;
  set.parent = &parent;
  set.index = 0;
  for (int i = 0; i < count; ++i) {
    const float left = free.left + float(i) * (width + kColumnGap);
    set.columns[i] = Area({left, free.top, left + width, free.top + std::max(free.height(), 1.0f)}, Direction::TopDown,
                          Align::Min);
  }
  t_frame_ui = &set.columns[0];
}

void next_column() {
  if (t_column_sets.empty()) raise_error("next_column() without columns_start()", CodeLocation::runtime());
  ColumnSet& set = t_column_sets.back();
  // Stays on the last column, so surplus calls keep adding to it.
  set.index = std::min(set.index + 1, set.count - 1);
  t_frame_ui = &set.columns[set.index];
}

void columns_end(CodeLocation where) {
  if (t_column_sets.empty()) raise_error("columns_end() without columns_start()", where);
  const ColumnSet& set = t_column_sets.back();
  Rect used = set.columns[0].used_rect();
  // A column that was never filled still counts with its starting point, so the group reaches at
  // least to the left edge of the last column.
  for (int i = 1; i < set.count; ++i) used = unite(used, set.columns[i].used_rect());
  // Read before the set is removed, because `set` refers into the stack.
  Area* const parent = set.parent;
  t_column_sets.pop_back();
  parent->advance_past(used);
  toolkit_claim(used);
  t_frame_ui = parent;
}

void column(double width, Body body, CodeLocation where) {
  Area& parent = guard(where);
  const Rect free = parent.free_rect();
  const float room = free.width();
  // A width that is not a number means "as wide as allowed".
  const float wanted = finite_or(width, room);
  // With a room of 800, a width of 600 stays 600 with 100 on each side, and 790 is cut to 776 with
  // 12. The minimum is applied last and wins: a room of 150 still gives 200, which then overflows
  // with no space beside it.
  const float w = std::max(std::min(wanted, room - kColumnSideRoom), kColumnMinimum);
  const float space = std::max((room - w) / 2, 0.0f);
  const bool rtl = parent.prefers_right_to_left();
  const float left = rtl ? free.right - space - w : free.left + space;
  Area inner({left, free.top, left + w, free.bottom}, Direction::TopDown, Align::Min);
  // Claims the full width at once, so a body with narrow contents does not make the column
  // narrower.
  inner.set_min_width(w);
  with_ui(inner, body);
  Rect used = inner.used_rect();
  // The group starts at the free rectangle's edge: the space before the column is part of it.
  if (rtl) {
    used.right = std::max(used.right, free.right);
  } else {
    used.left = std::min(used.left, free.left);
  }
  used.top = std::min(used.top, free.top);
  parent.advance_past(used);
  toolkit_claim(used);
}

// [SECTION] Panels and scroll areas

namespace {

// Unnamed containers get ids from their order within the frame.
struct UnnamedIds {
  int frame = -1;
  // The keys are views and are not copied, so a kind must be text that outlives the map; the
  // callers pass literals.
  std::unordered_map<std::string_view, int> next;

  ImGuiID take(std::string_view kind) {
    const int now = ImGui::GetFrameCount();
    if (now != frame) {
      frame = now;
      next.clear();
    }
    // The first container of a kind gets 0, the next 1. State the toolkit keeps by id, such as a
    // scroll offset, therefore follows the order of calls: if an earlier container is left out in
    // one frame, the later ones take over its number.
    const int index = next[kind]++;
    return pair_id(kind, std::to_string(index));
  }
};

thread_local UnnamedIds t_unnamed;
// Holds a size from the first time a panel is drawn, so the caller's initial size counts only once
// for a resizable panel. Fixed edge panels are stored too but are refreshed on each call.
thread_local std::unordered_map<ImGuiID, float> t_panel_sizes;  // resizable panels, by id
thread_local std::unordered_map<ImGuiID, Rect> t_panel_rects;  // where each edge panel was drawn last
thread_local bool t_small_labels = false;  // inside a panel that asks for small text

// The drag behaviour of a panel's inner edge: while the strip is held, the pointer's coordinate
// across the edge (x for an upright edge, y for a lying one); nothing otherwise.
std::optional<float> splitter(const ImRect& strip, ImGuiID id, bool upright) {
  ImGui::ItemAdd(strip, id, nullptr, ImGuiItemFlags_NoNav);
  bool hovered = false, held = false;
  // The toolkit keeps `held` true until the mouse button is released, so a drag goes on after the
  // pointer has left the narrow strip.
  ImGui::ButtonBehavior(strip, id, &hovered, &held);
  if (hovered || held) ImGui::SetMouseCursor(upright ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  if (!held) return std::nullopt;
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  return upright ? pointer.x : pointer.y;
}

// The panels paint their own background before opening the child window, so the child must not add
// one.
constexpr ImGuiWindowFlags kPlainChild = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;

// Opens a toolkit child window exactly over r.
void begin_child_at(ImGuiID id, Rect r, ImGuiWindowFlags flags) {
  ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The toolkit reads a size of zero as "fill the remaining space", so an empty rectangle is
  // opened 1 wide and high instead. Callers must call EndChild() in every case, whether or not the
  // child is visible.
  ImGui::BeginChild(id, ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)), ImGuiChildFlags_None, flags);
  ImGui::PopStyleVar();
}

// A vertical scroll area with a floating scroll bar, drag-to-scroll and, when asked, sticking to
// its end while the user has not scrolled away from it.
void scroll_area(ImGuiID id, Rect r, bool stick_to_end, Body body) {
  begin_child_at(id, r, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
  ImGuiWindow* const window = ImGui::GetCurrentWindow();
  const ImGuiIO& io = ImGui::GetIO();
  const Rect view{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y};
  // Taken before the body runs, because new contents would move the end away and make a view that
  // was at the end look scrolled back.
  const bool was_at_end = window->Scroll.y >= window->ScrollMax.y - 1.0f;

  // The thumb comes first so that it wins the pointer over the content under it; its size is
  // that of last frame's content, which is what the scroll offset refers to.
  const float content_before = window->ContentSize.y;
  const Spacing& gap = spacing();
  ImRect thumb;
  bool thumb_hovered = false, thumb_held = false;
  const bool scrollable = content_before > view.height() + 0.5f;
  if (scrollable) {
    const float track = view.height();
    // For a view of 200 over contents of 800 the thumb is 50 high and the range is 600. A scroll
    // offset of 300 is half of that, so the thumb starts 75 down, half of the 150 it can travel.
    const float thumb_h = std::max(track * view.height() / content_before, kScrollThumbMin);
    const float range = std::max(content_before - view.height(), 1.0f);
    const float top = view.top + (track - thumb_h) * std::clamp(window->Scroll.y / range, 0.0f, 1.0f);
    thumb = ImRect(view.right - gap.scroll_bar_width, top, view.right, top + thumb_h);
    const ImGuiID thumb_id = window->GetID("##zovr-thumb");
    ImGui::ItemAdd(thumb, thumb_id, nullptr, ImGuiItemFlags_NoNav);
    ImGui::ButtonBehavior(thumb, thumb_id, &thumb_hovered, &thumb_held);
    // The thumb travels less than the contents do: with a range of 600 and a travel of 150, one
    // point of pointer movement scrolls by 4. The height test keeps the divisor above zero.
    if (thumb_held && io.MouseDelta.y != 0 && track > thumb_h) {
      ImGui::SetScrollY(window->Scroll.y + io.MouseDelta.y * range / (track - thumb_h));
    }
  }
  // Dragging empty space scrolls too; widgets drawn later still get the pointer first.
  {
    const ImGuiID drag_id = window->GetID("##zovr-drag");
    // Lets items submitted later take the pointer from this one, which covers the whole view and
    // would otherwise block the widgets in it.
    ImGui::SetNextItemAllowOverlap();
    ImGui::ItemAdd(to_imrect(view), drag_id, nullptr, ImGuiItemFlags_NoNav);
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(to_imrect(view), drag_id, &hovered, &held);
    // The sign is opposite to the thumb's, because here the contents follow the pointer: dragging
    // down shows what is further up.
    if (held && io.MouseDelta.y != 0) ImGui::SetScrollY(window->Scroll.y - io.MouseDelta.y);
  }

  // The toolkit's start position already includes the scroll offset. Scrolled by 300, the contents
  // begin 300 above the view and the areas need no correction of their own.
  const float start_y = window->DC.CursorStartPos.y;
  Area inner({view.left, start_y, view.right, std::max(view.bottom, start_y)}, Direction::TopDown, Align::Min);
  ImGui::SetCursorScreenPos(ImVec2(view.left, start_y));
  with_ui(inner, body);

  if (stick_to_end && was_at_end) {
    // Measured from what the body has just claimed, not from the size of the last frame, so added
    // text is followed at once.
    const float content = window->DC.CursorMaxPos.y - start_y;
    const float end = std::max(content - view.height(), 0.0f);
    if (end > window->Scroll.y + 0.5f) {
      ImGui::SetScrollY(end);
      repaint_within(0);  // the toolkit applies the new offset in the next frame
    }
  }
  // Painted after the body so that the thumb lies over its shapes, although it was registered for
  // input before them.
  if (scrollable) {
    const Visuals& look = visuals();
    const WidgetLook& state = thumb_held ? look.pressed : thumb_hovered ? look.hovered : look.inactive;
    Color fill = state.fill;
    if (!thumb_held && !thumb_hovered) fill = look.non_interactive.border;
    window->DrawList->AddRectFilled(thumb.Min, thumb.Max, to_imgui(fill), gap.scroll_bar_width / 2);
  }
  ImGui::EndChild();
}

}  // namespace

void central_panel(Body body, CodeLocation where) {
  Area& parent = guard(where);
  // Takes everything that is left, so panels along the edges have to be drawn first for their
  // space to be cut away.
  const Rect r = parent.free_rect();
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(kEditorFill.pick()));
  begin_child_at(t_unnamed.take("zovr-central"), r, kPlainChild);
  Area inner(r, Direction::TopDown, Align::Min);
  ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
  with_ui(inner, body);
  ImGui::EndChild();
  parent.advance_past(r);
}

void bottom_panel(std::string_view name, double height, Body body, CodeLocation where) {
  Area& parent = guard(where);
  const Rect free = parent.free_rect();
  const ImGuiID id = pair_id("zovr-bottom", name);
  auto stored = t_panel_sizes.find(id);
  if (stored == t_panel_sizes.end()) {
    // The requested height matters only when the panel is first seen. A height that is not a
    // number becomes the minimum.
    const float initial = std::clamp(finite_or(height, kPanelMinHeight), kPanelMinHeight, kPanelMaxHeight);
    stored = t_panel_sizes.emplace(id, initial).first;
  }
  const float h = stored->second;
  const Rect panel{free.left, free.bottom - h, free.right, free.bottom};

  ImDrawList* const list = ImGui::GetWindowDrawList();
  list->AddRectFilled(ImVec2(panel.left, panel.top), ImVec2(panel.right, panel.bottom), to_imgui(kEditorFill.pick()));
  list->AddRect(ImVec2(panel.left, panel.top), ImVec2(panel.right, panel.bottom), to_imgui(kContainerBorder.pick()), 0, 0, 1);

  begin_child_at(id, panel, kPlainChild);
  // The drag strip along the upper edge resizes the panel.
  const ImRect strip(panel.left, panel.top, panel.right, panel.top + kResizeHandle);
  if (std::optional<float> y = splitter(strip, ImGui::GetID("##zovr-resize"), false)) {
    // Measured from the lower edge, which stays put: with that edge at 800 and the pointer at 600,
    // 200 is stored if the limits allow it. The panel has its rectangle for this frame already, so
    // the new height shows in the next one.
    stored->second = std::clamp(free.bottom - *y, kPanelMinHeight, kPanelMaxHeight);
  }
  Area inner({panel.left + kPanelMarginX, panel.top + kPanelMarginY, panel.right - kPanelMarginX,
              panel.bottom - kPanelMarginY},
             Direction::TopDown, Align::Min);
  ImGui::SetCursorScreenPos(ImVec2(panel.left, panel.top));
  with_ui(inner, body);
  ImGui::EndChild();
  // Shortens the parent instead of advancing it, so that whatever is drawn next ends above the
  // panel.
  parent.cut_bottom(panel.top);
}

// Equal limits are what makes edge_panel() treat the panel as fixed and leave out the drag strip.
EdgePanel fixed_edge_panel(Edge edge, float size, float margin) noexcept {
  EdgePanel spec;
  spec.edge = edge;
  spec.size = size;
  spec.min_size = size;
  spec.max_size = size;
  spec.margin_x = margin;
  spec.margin_y = margin;
  return spec;
}

void edge_panel(std::string_view fixed, std::string_view name, const EdgePanel& spec, Body body,
                CodeLocation where) {
  Area& parent = guard(where);
  const Rect free = parent.free_rect();
  const ImGuiID id = pair_id(fixed, name);
  const float low = std::max(finite_or(spec.min_size, 0), 0.0f);
  // Never below the lower limit, as std::clamp requires. A missing or smaller maximum makes the
  // panel fixed.
  const float high = std::max(finite_or(spec.max_size, low), low);
  const bool resizable = high - low >= 1;
  auto stored = t_panel_sizes.find(id);
  if (stored == t_panel_sizes.end()) {
    stored = t_panel_sizes.emplace(id, std::clamp(finite_or(spec.size, low), low, high)).first;
  }
  // A fixed panel follows the caller's size on each call, so the caller may change it from frame
  // to frame.
  if (!resizable) stored->second = std::max(finite_or(spec.size, 0), 0.0f);
  float size = stored->second;
  const bool upright = spec.edge == Edge::Left || spec.edge == Edge::Right;
  if (upright && spec.keep_beside > 0) {
    const float floor = std::min(std::max(finite_or(spec.give_way_min, 0), 0.0f), size);
    // With a size of 300, keep_beside 500 and give_way_min 180, a free width of 700 narrows the
    // panel to 200 and one of 600 stops at 180. Only the local size changes, so the panel returns
    // to its stored width when there is room again.
    size = std::max(std::min(size, free.width() - finite_or(spec.keep_beside, 0)), floor);
  }
  Rect panel = free;
  switch (spec.edge) {
    case Edge::Top: panel.bottom = std::min(free.top + size, free.bottom); break;
    case Edge::Bottom: panel.top = std::max(free.bottom - size, free.top); break;
    case Edge::Left: panel.right = std::min(free.left + size, free.right); break;
    case Edge::Right: panel.left = std::max(free.right - size, free.left); break;
  }

  ImDrawList* const list = ImGui::GetWindowDrawList();
  list->AddRectFilled(ImVec2(panel.left, panel.top), ImVec2(panel.right, panel.bottom), to_imgui(spec.fill.pick()));
  list->AddRect(ImVec2(panel.left, panel.top), ImVec2(panel.right, panel.bottom), to_imgui(spec.stroke.pick()), 0, 0, 1);

  begin_child_at(id, panel, kPlainChild);
  // Margins wider than the panel give an empty inner rectangle, never one with its edges swapped.
  const Rect inside{panel.left + spec.margin_x, panel.top + spec.margin_y, std::max(panel.right - spec.margin_x, panel.left + spec.margin_x),
                    std::max(panel.bottom - spec.margin_y, panel.top + spec.margin_y)};
  const bool bar = spec.body == PanelBody::Bar;
  // The centred cross alignment is also what bar_start() looks for when it lines up a bar inside
  // this panel.
  Area inner(inside, bar ? Direction::LeftToRight : Direction::TopDown, bar ? Align::Center : Align::Min);
  ImGui::SetCursorScreenPos(ImVec2(panel.left, panel.top));
  // Saved and restored around the body, so a nested panel's choice of text size ends with that
  // panel.
  const bool small_before = t_small_labels;
  t_small_labels = spec.small_text;
  with_ui(inner, body);
  t_small_labels = small_before;
  // The inner edge is taken last, so that it wins the pointer over whatever the body put there.
  if (resizable) {
    ImRect strip;
    switch (spec.edge) {
      case Edge::Top: strip = ImRect(panel.left, panel.bottom - kResizeHandle, panel.right, panel.bottom); break;
      case Edge::Bottom: strip = ImRect(panel.left, panel.top, panel.right, panel.top + kResizeHandle); break;
      case Edge::Left: strip = ImRect(panel.right - kResizeHandle, panel.top, panel.right, panel.bottom); break;
      case Edge::Right: strip = ImRect(panel.left, panel.top, panel.left + kResizeHandle, panel.bottom); break;
    }
    if (std::optional<float> at = splitter(strip, ImGui::GetID("##zovr-edge"), upright)) {
      // The wanted size is the distance from the pointer to the outer edge, which does not move.
      // For a left panel starting at 0, a pointer at 260 asks for 260.
      float wanted = 0;
      switch (spec.edge) {
        case Edge::Top: wanted = *at - free.top; break;
        case Edge::Bottom: wanted = free.bottom - *at; break;
        case Edge::Left: wanted = *at - free.left; break;
        case Edge::Right: wanted = free.right - *at; break;
      }
      stored->second = std::clamp(wanted, low, high);
    }
  }
  ImGui::EndChild();
  // Kept after the panel stops being drawn, so edge_panel_rect() then still gives its last place.
  t_panel_rects[id] = panel;

  // Each panel cuts its strip from the parent, so the order of calls decides the corners: a top
  // panel drawn before a left one spans the full width.
  switch (spec.edge) {
    case Edge::Top: parent.cut_top(panel.bottom); break;
    case Edge::Bottom: parent.cut_bottom(panel.top); break;
    case Edge::Left: parent.cut_left(panel.right); break;
    case Edge::Right: parent.cut_right(panel.left); break;
  }
}

Rect edge_panel_rect(std::string_view fixed, std::string_view name) noexcept {
  auto drawn = t_panel_rects.find(pair_id(fixed, name));
  return drawn == t_panel_rects.end() ? Rect{} : drawn->second;
}

// Returns the stored size, which can be larger than the drawn one while keep_beside narrows the
// panel. An unknown panel gives 0.
float edge_panel_size(std::string_view fixed, std::string_view name) noexcept {
  auto stored = t_panel_sizes.find(pair_id(fixed, name));
  return stored == t_panel_sizes.end() ? 0 : stored->second;
}

void centred_window(std::string_view title, Body body, CodeLocation where) {
  guard(where);
  const ImGuiIO& io = ImGui::GetIO();
  // Set in every frame with the pivot in the middle, so the window stays centred while it adapts
  // its size to the contents.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The title is shown as given, in glyph codes as all drawn text; the window's identity is
  // fixed, so user text never becomes an id.
  std::string coded;
  // The toolkit takes the id from "###" onwards, so a changing title keeps the same window, and a
  // second call in one frame would add to it.
  const std::string name = std::string(in_glyph_codes(title, coded)) + "###zovr-centred";
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin(name.c_str(), nullptr, kFlags)) {
    ImGuiWindow* const window = ImGui::GetCurrentWindow();
    ImGui::BringWindowToDisplayFront(window);
    const ImVec2 start = window->DC.CursorStartPos;
    // The window fits its contents, so they get the room of most of the screen to lay out in.
    Area area({start.x, start.y, start.x + io.DisplaySize.x * 0.8f, start.y + 1e6f}, Direction::TopDown, Align::Min);
    with_ui(area, body);
  }
  // The toolkit requires End() after each Begin(), even when Begin() returned false.
  ImGui::End();
}

TextStyle label_style() noexcept { return t_small_labels ? TextStyle::Small : TextStyle::Body; }

void scroll_panel(std::string_view name, Body body, CodeLocation where) {
  Area& parent = guard(where);
  const Rect free = parent.free_rect();
  // The area keeps its smallest size even when less is free, and then reaches beyond the parent's
  // free space.
  const Rect r{free.left, free.top, free.left + std::max(free.width(), kMinScrollSize),
               free.top + std::max(free.height(), kMinScrollSize)};
  // Only names that begin with "chat" follow their end. The scroll offset belongs to the id made
  // from the name, so panels with different names scroll separately.
  scroll_area(pair_id("zovr-scroll", name), r, name.starts_with("chat"), body);
  parent.advance_past(r);
}

// [SECTION] Boxes, cards, chips and framed groups

namespace {

// Boxes draw their background under contents whose size is known only afterwards; each open
// box has its own splitter so that boxes nest.
thread_local std::vector<std::unique_ptr<ImDrawListSplitter>> t_splitters;
// The number of boxes now open, which is also the index of the next unused splitter. Splitters
// stay in the list after use, so later frames need not create them again.
thread_local size_t t_open_cards = 0;

}  // namespace

void framed_box(const BoxLook& look, Body body, CodeLocation where) {
  Area& parent = guard(where);
  const Rect free = parent.free_rect();
  const float mx = std::max(finite_or(look.margin_x, 0), 0.0f), my = std::max(finite_or(look.margin_y, 0), 0.0f);
  if (t_splitters.size() <= t_open_cards) t_splitters.push_back(std::make_unique<ImDrawListSplitter>());
  // The splitter is owned by pointer, so this reference stays valid when a nested box makes the
  // list grow.
  ImDrawListSplitter& splitter = *t_splitters[t_open_cards++];
  ImDrawList* const list = ImGui::GetWindowDrawList();
  splitter.Split(list, 2);
  // Contents are recorded in channel 1 and the background later in channel 0. Merging puts channel
  // 0 first, so the background ends up beneath contents that were drawn before it.
  splitter.SetCurrentChannel(list, 1);

  Area inner({free.left + mx, free.top + my, std::max(free.right - mx, free.left + mx),
              std::max(free.bottom - my, free.top + my)},
             Direction::TopDown, Align::Min);
  // Makes the box fill the free width even around narrow contents: with 300 free and margins of 12
  // the inside claims 276, and the margins added below bring it back to 300.
  inner.set_min_width(std::max(free.width() - 2 * mx, 0.0f));
  with_ui(inner, body);

  const Rect used = inner.used_rect();
  const Rect box{used.left - mx, used.top - my, used.right + mx, used.bottom + my};
  splitter.SetCurrentChannel(list, 0);
  const ImVec2 lo(box.left, box.top), hi(box.right, box.bottom);
  if (ImGui::IsRectVisible(lo, hi)) {  // a long scrolled page has most of its boxes out of view
    list->AddRectFilled(lo, hi, to_imgui(look.fill.pick()), look.rounding);
    if (look.stroke_width > 0) list->AddRect(lo, hi, to_imgui(look.stroke.pick()), look.rounding, 0, look.stroke_width);
  }
  splitter.Merge(list);
  --t_open_cards;
  parent.advance_past(box);
  toolkit_claim(box);
}

void card(Body body, CodeLocation where) {
  framed_box({kCardMargin, kCardMargin, kCardRounding, kCardFill, kContainerBorder, 1}, body, where);
}

// Uses the same font, size and padding as shadow_card(), so a caller can learn a chip's width
// before drawing it: text 40 wide gives 56.
float chip_width(std::string_view text) {
  const ImVec2 size = text_size(font_at(FontFamily::Proportional, kChipTextSize), kChipTextSize, text);
  return size.x + 2 * kChipPadX;
}

void shadow_card(std::string_view text, CodeLocation where) {
  // Checked here with the caller's location, because the take_rect() call below is not given one.
  guard(where);
  ImFont* const font = font_at(FontFamily::Proportional, kChipTextSize);
  const ImVec2 size = text_size(font, kChipTextSize, text);
  const Rect r = take_rect({chip_width(text), size.y + 2 * kChipPadY});
  ImDrawList* const list = ImGui::GetWindowDrawList();
  // The rounding exceeds half the chip's height. The toolkit limits it to what fits, which gives
  // fully round ends.
  list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(kAccentTint.pick()), kChipRounding);
  add_text(list, font, kChipTextSize, ImVec2(r.left + kChipPadX, r.top + kChipPadY), to_imgui(kAccentColor.pick()), text);
}

void framed_group(std::string_view text, CodeLocation where) {
  Area& parent = guard(where);
  const Rect free = parent.free_rect();
  const float room = std::max(free.height() - 2 * kGroupMargin, 0.0f);
  // With 200 free the text gets its 90 and the box is 102 high; with 60 free it gets 48 and the
  // box fits exactly. When nothing is free, as below the visible end of a scrolled page, the full
  // 90 is used so that the group does not collapse.
  const float h = free.height() > 0 ? std::min(kGroupTextHeight, room) : kGroupTextHeight;
  const Rect box{free.left, free.top, free.right, free.top + h + 2 * kGroupMargin};
  const WidgetLook& look = visuals().non_interactive;
  ImGui::GetWindowDrawList()->AddRect(ImVec2(box.left, box.top), ImVec2(box.right, box.bottom), to_imgui(look.border),
                                      look.rounding, 0, look.border_width);
  const Rect inside{box.left + kGroupMargin, box.top + kGroupMargin, box.right - kGroupMargin, box.bottom - kGroupMargin};
  // Sticks to its end, so growing output stays in view until the user scrolls back.
  scroll_area(t_unnamed.take("zovr-framed"), inside, true, [&] {
    const TextStyleSpec mono = text_style(TextStyle::Monospace);
    text_label(text, font_at(mono.family, mono.size), mono.size, visuals().non_interactive.text,
               available_width(CodeLocation::runtime()));
  });
  parent.advance_past(box);
  toolkit_claim(box);
}

// [SECTION] Text

Rect text_label(std::string_view text, ImFont* font, float size, Color color, float wrap_width, CodeLocation where) {
  guard(where);
  // Measured with the same wrap width that add_text() gets below, so the claimed rectangle matches
  // the drawn lines.
  const ImVec2 extent = text_size(font, size, text, wrap_width);
  const Rect r = take_rect({extent.x, extent.y});
  add_text(ImGui::GetWindowDrawList(), font, size, ImVec2(r.left, r.top), to_imgui(color), text, wrap_width);
  return r;
}

}  // namespace zv
