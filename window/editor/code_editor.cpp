// window/editor/code_editor.cpp — the code editor widget over the editing core (window/editor_core.h):
// keys, typed text, the mouse and the clipboard become edits; the visible lines are lexed from the
// lexer state kept at their start and drawn in their colours. Window thread only.
//
// One frame: read the key -> claim the rest of the area -> mouse -> keys and typed text ->
// re-wrap if the text or width changed -> re-lex the line states from the first changed line ->
// draw the visible rows, gutter, selection and cursor -> write the key.
#include "window/editor/code_editor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/state.h"
#include "window/editor/code_row.h"
#include "window/editor/editor_core.h"
#include "window/editor/highlight.h"
#include "window/widget_kit.h"

namespace zv {

namespace {

constexpr float kGutterLeft = 10;    // space before the line numbers
constexpr float kGutterGap = 6;      // between the numbers and the text
constexpr float kTextTop = 4;        // space above the first row
constexpr float kScrollBarWidth = 8;
constexpr float kMinHeight = 40;
constexpr float kWheelRows = 3;      // rows per wheel notch
static_assert(is_text_size(FontFamily::Monospace, kHighlightFontSize));

// The muted grey at 70 % opacity (premultiplied 74, 74, 84, 179 and 98, 100, 112, 179).
constexpr ThemeColor kLineNumbers{with_alpha(kMutedText.light, 179), with_alpha(kMutedText.dark, 179)};

// What the editor keeps between frames for one bound key.
struct EditorView {
  EditorBuffer buffer;
  EditorWrap wrap;
  bool wrap_built = false;
  LineLexStates lex_states;
  float scroll_y = 0;       // points scrolled down
  float goal_column = -1;   // Up / Down keep to this column; -1: the cursor's own
  bool dragging = false;    // a primary press in the text is held
  bool bar_dragging = false;
  float bar_grab = 0;       // where the thumb was taken, from its top
  bool follow_cursor = false;
  uint64_t stamp = 0;  // the key's stamp when it last held the buffer's text (0: key absent)
  size_t blink_cursor = SIZE_MAX;  // where the cursor was, and its text's length, when its blink began
  size_t blink_length = 0;
  double blink_since = 0;          // the toolkit's time then
  // After a text came from outside: the offset whose row goes to the top of the view, and the
  // points scrolled below that row's top, applied once the rows are cut anew.
  std::optional<std::pair<size_t, float>> scroll_anchor;
};

thread_local std::unordered_map<std::string, std::unique_ptr<EditorView>> t_views;

// Whether the editor shown holds the keys: set when it takes them, cleared only when a click gives
// them to another widget that keeps them (a text field). Escape, a button, a tab or a dialog that
// closes leave them with the editor. One editor is shown at a time.
thread_local bool t_editor_keeps_keys = false;
thread_local bool t_clicked_away = false;  // a press outside the editor since it had the keys

EditorView& view_for(std::string_view key) {
  auto found = t_views.find(std::string(key));
  if (found != t_views.end()) return *found->second;
  EditorView& view = *t_views.emplace(std::string(key), std::make_unique<EditorView>()).first->second;
  // Edits go into the store's value, which the buffer shares: the text is held once and a
  // keystroke moves only the bytes after it.
  view.buffer.set_splicer([key = std::string(key)](std::shared_ptr<const std::string>& text, size_t at, size_t removed,
                                                    std::string_view bytes) { state_splice(key, text, at, removed, bytes); });
  return view;
}

// Brings the buffer up to the key's text when the key was set since the editor last held it. A
// file's buffer can be megabytes: the texts are compared only then, and the buffer shares the
// store's value instead of copying it. The first text the buffer takes starts its history; a later
// one came from outside (the file changed on disk): no undo step, and the cursor, the selection
// and the scroll stay on the text they were on.
void take_stored_text(EditorView& view, std::string_view key);

struct Geometry {
  Rect frame;
  float cell = 0;       // column width
  float row = 0;        // row height
  float text_left = 0;
  float text_top = 0;
  float view_height = 0;
  int columns = 1;
  int gutter = 2;       // characters
};

// Brings the line index, the wrap rows and the lexer states up to the buffer's text, touching only
// the lines that changed since the last call; a new width cuts every line anew.
void sync_lines(EditorView& view, int columns) {
  const std::string_view text = view.buffer.text();
  size_t begin = 0, end = 0;
  const bool changed = view.buffer.take_changed_range(begin, end);
  if (!view.wrap_built || view.wrap.columns() != std::max(columns, 1)) {
    view.wrap.build(text, columns);
    view.wrap_built = true;
  } else if (changed) {
    view.wrap.update(text, begin, end);
  }
  if (!changed) return;
  const size_t first = view.wrap.line_of_offset(begin);
  view.lex_states.update(text, first, view.wrap.line_start(first), view.wrap.line_of_offset(end), view.wrap.line_count());
}

void ensure_wrap(EditorView& view, const Geometry& g) { sync_lines(view, g.columns); }

void take_stored_text(EditorView& view, std::string_view key) {
  const uint64_t stamp = state_stamp(key);
  if (stamp == view.stamp) return;
  std::shared_ptr<const std::string> stored = state_share(key);
  if (*stored == view.buffer.text()) {
    view.buffer.share_storage(std::move(stored));
  } else if (view.stamp == 0) {
    view.buffer.reload(std::move(stored));
  } else {
    std::optional<std::pair<size_t, float>> top;
    if (view.wrap_built) {
      sync_lines(view, view.wrap.columns());
      const auto row = size_t(std::max(0.0f, view.scroll_y) / kHighlightFontSize);
      size_t begin = 0, end = 0;
      view.wrap.row_range(view.buffer.text(), std::min(row, view.wrap.row_count() - 1), begin, end);
      top.emplace(begin, view.scroll_y - float(row) * kHighlightFontSize);
    }
    const TextChange change = view.buffer.take_in(std::move(stored));
    if (top) view.scroll_anchor.emplace(offset_after_change(top->first, change), top->second);
  }
  view.stamp = stamp;
}

// The scroll that keeps the anchored text at the top of the view, once the rows are cut.
void apply_scroll_anchor(EditorView& view, const Geometry& g) {
  if (!view.scroll_anchor) return;
  size_t row = 0;
  int column = 0;
  view.wrap.locate(view.buffer.text(), std::min(view.scroll_anchor->first, view.buffer.text().size()), row, column);
  view.scroll_y = float(row) * g.row + view.scroll_anchor->second;
  view.scroll_anchor.reset();
}

float max_scroll(const EditorView& view, const Geometry& g) {
  return std::max(0.0f, float(view.wrap.row_count()) * g.row + 2 * kTextTop - g.frame.height());
}

size_t offset_under(EditorView& view, const Geometry& g, ImVec2 mouse) {
  const float row = std::floor((mouse.y - g.text_top + view.scroll_y) / g.row);
  const size_t last = view.wrap.row_count() - 1;
  if (row < 0) return 0;
  if (row > float(last)) return view.buffer.text().size();
  return view.wrap.offset_at(view.buffer.text(), size_t(row), (mouse.x - g.text_left) / g.cell);
}

// [SECTION] Input

void handle_mouse(EditorView& view, const Geometry& g, ImGuiID id, bool hovered) {
  ImGuiIO& io = ImGui::GetIO();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const bool active = ImGui::GetActiveID() == id;
  const Rect bar{g.frame.right - kScrollBarWidth - 2, g.frame.top, g.frame.right, g.frame.bottom};
  const float scroll_range = max_scroll(view, g);
  const float thumb = scroll_range > 0 ? std::max(24.0f, g.frame.height() * g.frame.height() / (g.frame.height() + scroll_range)) : 0;
  if (hovered && ImGui::IsMouseClicked(0)) {
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::FocusWindow(window);
    ImGui::SetActiveIdUsingAllKeyboardKeys();
    if (scroll_range > 0 && io.MousePos.x >= bar.left) {
      const float top = g.frame.top + (g.frame.height() - thumb) * view.scroll_y / scroll_range;
      view.bar_dragging = true;
      view.bar_grab = io.MousePos.y >= top && io.MousePos.y <= top + thumb ? io.MousePos.y - top : thumb / 2;
    } else {
      const size_t at = offset_under(view, g, io.MousePos);
      if (io.MouseClickedCount[0] == 2) {
        size_t begin = at, end = at;
        view.buffer.word_at(at, begin, end);
        view.buffer.select(begin, end);
      } else if (io.MouseClickedCount[0] >= 3) {
        const size_t end = view.buffer.line_end(at);
        view.buffer.select(view.buffer.line_start(at), end < view.buffer.text().size() ? end + 1 : end);
      } else {
        view.buffer.move_to(at, io.KeyShift);
        view.dragging = true;
      }
      view.goal_column = -1;
    }
  } else if (active && ImGui::IsMouseClicked(0) && !hovered) {
    ImGui::ClearActiveID();
  }
  if (ImGui::IsMouseClicked(0) && !hovered) t_clicked_away = true;
  if (!ImGui::IsMouseDown(0)) view.dragging = view.bar_dragging = false;
  if (view.bar_dragging && scroll_range > 0) {
    const float travel = std::max(1.0f, g.frame.height() - thumb);
    view.scroll_y = std::clamp((io.MousePos.y - view.bar_grab - g.frame.top) / travel * scroll_range, 0.0f, scroll_range);
  } else if (view.dragging && active) {
    view.buffer.move_to(offset_under(view, g, io.MousePos), true);
    if (io.MousePos.y < g.frame.top || io.MousePos.y > g.frame.bottom) view.follow_cursor = true;
  }
  if (hovered && io.MouseWheel != 0) {
    view.scroll_y = std::clamp(view.scroll_y - io.MouseWheel * kWheelRows * g.row, 0.0f, scroll_range);
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
  }
}

// Gives the keys back to the editor when nobody holds them and no click gave them elsewhere.
void keep_keys(ImGuiID id) {
  const ImGuiID active = ImGui::GetActiveID();
  if (active == id) {
    t_editor_keeps_keys = true;
    t_clicked_away = false;
    return;
  }
  if (!t_editor_keeps_keys || ImGui::IsMouseDown(0)) return;  // a press elsewhere is still held
  if (active != 0) {
    if (t_clicked_away) t_editor_keeps_keys = false;  // a field the user clicked keeps them
    return;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::SetActiveID(id, window);
  ImGui::SetFocusID(id, window);
  ImGui::SetActiveIdUsingAllKeyboardKeys();
  t_clicked_away = false;
}

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(key, true); }

void move_vertically(EditorView& view, const Geometry& g, long rows, bool extend) {
  ensure_wrap(view, g);
  const std::string_view text = view.buffer.text();
  size_t row = 0;
  int column = 0;
  view.wrap.locate(text, view.buffer.cursor(), row, column);
  if (view.goal_column < 0) view.goal_column = float(column);
  const long target = long(row) + rows;
  if (target < 0) {
    view.buffer.move_to(0, extend);
  } else if (size_t(target) >= view.wrap.row_count()) {
    view.buffer.move_to(text.size(), extend);
  } else {
    view.buffer.move_to(view.wrap.offset_at(text, size_t(target), view.goal_column), extend);
  }
}

std::string typed_text() {
  ImGuiIO& io = ImGui::GetIO();
  std::string typed;
  for (ImWchar c : io.InputQueueCharacters) {
    if (c < 0x20 || c == 0x7F) continue;  // Tab and Enter come as keys
    char bytes[5] = {};
    typed += ImTextCharToUtf8(bytes, unsigned(c));
  }
  io.InputQueueCharacters.resize(0);  // taken: no other widget types them too
  return typed;
}

// Returns whether the text changed.
bool handle_keys(EditorView& view, const Geometry& g) {
  ImGuiIO& io = ImGui::GetIO();
  EditorBuffer& buffer = view.buffer;
  bool changed = false;
  const bool shift = io.KeyShift, command = io.KeyCtrl && !io.KeyAlt;
  const size_t cursor_before = buffer.cursor(), anchor_before = buffer.anchor();
  const float goal = view.goal_column;
  view.goal_column = -1;
  const long page = std::max(1L, long(g.view_height / g.row) - 1);

  const std::string typed = typed_text();
  if (!typed.empty() && !command) {
    buffer.replace_selection(typed, EditorBuffer::Edit::Typing);
    changed = true;
  }
  const auto edit = [&](auto&& body) {
    body();
    changed = true;
  };
  if (pressed(ImGuiKey_LeftArrow)) {
    if (buffer.has_selection() && !shift) buffer.move_to(buffer.selection_begin(), false);
    else buffer.move_to(command ? buffer.word_left(buffer.cursor()) : utf8_prev(buffer.text(), buffer.cursor()), shift);
  }
  if (pressed(ImGuiKey_RightArrow)) {
    if (buffer.has_selection() && !shift) buffer.move_to(buffer.selection_end(), false);
    else buffer.move_to(command ? buffer.word_right(buffer.cursor()) : utf8_next(buffer.text(), buffer.cursor()), shift);
  }
  const auto vertical = [&](long rows) {
    view.goal_column = goal;
    move_vertically(view, g, rows, shift);
  };
  if (pressed(ImGuiKey_UpArrow)) vertical(-1);
  if (pressed(ImGuiKey_DownArrow)) vertical(1);
  if (pressed(ImGuiKey_PageUp)) {
    vertical(-page);
    view.scroll_y -= float(page) * g.row;
  }
  if (pressed(ImGuiKey_PageDown)) {
    vertical(page);
    view.scroll_y += float(page) * g.row;
  }
  if (pressed(ImGuiKey_Home)) buffer.move_to(command ? 0 : buffer.line_start(buffer.cursor()), shift);
  if (pressed(ImGuiKey_End)) buffer.move_to(command ? buffer.text().size() : buffer.line_end(buffer.cursor()), shift);
  if (pressed(ImGuiKey_Backspace)) edit([&] { buffer.erase_backward(command); });
  if (pressed(ImGuiKey_Delete)) edit([&] { buffer.erase_forward(command); });
  if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeypadEnter)) {
    edit([&] { buffer.replace_selection("\n", EditorBuffer::Edit::Typing); });
  }
  if (pressed(ImGuiKey_Tab) && !command) edit([&] { buffer.replace_selection("\t", EditorBuffer::Edit::Typing); });
  if (command && pressed(ImGuiKey_A)) buffer.select(0, buffer.text().size());
  if (command && (pressed(ImGuiKey_C) || pressed(ImGuiKey_X)) && buffer.has_selection()) {
    ImGui::SetClipboardText(std::string(buffer.selected()).c_str());
    if (ImGui::IsKeyPressed(ImGuiKey_X, true)) edit([&] { buffer.replace_selection({}, EditorBuffer::Edit::Cut); });
  }
  if (command && pressed(ImGuiKey_V)) {
    if (const char* clip = ImGui::GetClipboardText(); clip != nullptr && *clip != 0) {
      std::string pasted;
      for (const char* p = clip; *p; ++p) {
        if (*p == '\r' && p[1] == '\n') continue;  // a bare line feed, as Enter gives
        pasted += *p;
      }
      edit([&] { buffer.replace_selection(pasted, EditorBuffer::Edit::Paste); });
    }
  }
  if (command && pressed(ImGuiKey_Z) && (shift ? buffer.redo() : buffer.undo())) changed = true;
  if (command && pressed(ImGuiKey_Y) && buffer.redo()) changed = true;

  if (changed || buffer.cursor() != cursor_before || buffer.anchor() != anchor_before) view.follow_cursor = true;
  return changed;
}

// [SECTION] Drawing

void draw_editor(EditorView& view, const Geometry& g, bool active) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Rect& r = g.frame;
  list->PushClipRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), true);
  list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(kEditorFill.pick()));

  const std::string_view text = view.buffer.text();
  ImFont* font = font_at(FontFamily::Monospace, kHighlightFontSize);

  const size_t rows = view.wrap.row_count();
  const size_t first = size_t(std::max(0.0f, std::floor((view.scroll_y - kTextTop) / g.row)));
  const size_t last = std::min(rows, size_t(std::ceil((view.scroll_y + r.height()) / g.row)) + 1);
  const size_t sel_begin = view.buffer.selection_begin(), sel_end = view.buffer.selection_end();
  const Color selection = visuals().selection_fill;
  const ImU32 numbers = to_imgui(kLineNumbers.pick());

  // Only the whole source lines on screen are lexed, from the state kept at the first one's start:
  // a frame costs the same in a file of ten lines and of a hundred thousand.
  size_t span_begin = 0, span_end = 0;
  LexState span_state = LexState::Code;
  if (first < last) {
    size_t begin = 0, end = 0;
    const size_t first_line = view.wrap.line_of_row(first);
    span_begin = view.wrap.line_start(first_line);
    span_state = view.lex_states.at(first_line);
    view.wrap.row_range(text, last - 1, begin, end);
    span_end = std::min(text.find('\n', end), text.size());
  }
  const HighlightJob job = highlight_source(text.substr(span_begin, span_end - span_begin),
                                            r.right - g.text_left, !light_theme(), span_state);
  const CodeGrid grid{font, kHighlightFontSize, g.text_left, g.cell};
  size_t run = 0;
  for (size_t row = first; row < last; ++row) {
    const float y = std::round(g.text_top + float(row) * g.row - view.scroll_y);
    size_t begin = 0, end = 0;
    view.wrap.row_range(text, row, begin, end);
    const size_t line = view.wrap.line_of_row(row);
    if (view.wrap.first_row(line) == row) {
      const std::string number = std::to_string(line + 1);
      const float x = r.left + kGutterLeft + float(g.gutter - int(number.size())) * g.cell;
      add_text(list, font, kHighlightFontSize, ImVec2(x, y), numbers, number);
    }
    if (sel_begin < sel_end && sel_begin <= end && sel_end >= begin) {
      size_t row_of = 0;
      int from = 0, to = 0;
      if (sel_begin > begin) view.wrap.locate(text, sel_begin, row_of, from);
      if (sel_end < end) {
        view.wrap.locate(text, sel_end, row_of, to);
      } else {
        view.wrap.locate(text, end, row_of, to);
        if (row_of != row) to = g.columns;  // the row ends where the next one starts
        if (sel_end > end && end < text.size() && text[end] == '\n') ++to;  // the line feed
      }
      if (to > from) {
        list->AddRectFilled(ImVec2(g.text_left + float(from) * g.cell, y),
                            ImVec2(g.text_left + float(to) * g.cell, y + g.row), to_imgui(selection));
      }
    }
    draw_code_row(list, grid, y, text, begin, end, job.runs, span_begin, run, kPlainText.pick());
  }

  if (active) {
    size_t row = 0;
    int column = 0;
    view.wrap.locate(text, view.buffer.cursor(), row, column);
    const float x = g.text_left + float(column) * g.cell;
    const float y = std::round(g.text_top + float(row) * g.row - view.scroll_y);
    // Typing or moving shows the cursor at once and starts its blink again.
    if (view.blink_cursor != view.buffer.cursor() || view.blink_length != text.size()) {
      view.blink_cursor = view.buffer.cursor();
      view.blink_length = text.size();
      view.blink_since = ImGui::GetTime();
    }
    draw_text_cursor(list, ImVec2(x, y), g.row, view.blink_since);
    ImGuiContext& context = *ImGui::GetCurrentContext();
    context.PlatformImeData.WantVisible = true;
    context.PlatformImeData.InputPos = ImVec2(x, y);
    context.PlatformImeData.InputLineHeight = g.row;
    context.WantTextInputNextFrame = 1;
  } else {
    view.blink_cursor = SIZE_MAX;  // the focus coming back shows it at once
  }

  const float range = max_scroll(view, g);
  if (range > 0) {
    const float thumb = std::max(24.0f, r.height() * r.height() / (r.height() + range));
    const float top = r.top + (r.height() - thumb) * view.scroll_y / range;
    list->AddRectFilled(ImVec2(r.right - kScrollBarWidth - 2, top), ImVec2(r.right - 2, top + thumb),
                        to_imgui(with_alpha(kMutedText.pick(), 110)), kScrollBarWidth / 2);
  }
  list->PopClipRect();
}

}  // namespace

void show_code_editor(const StrValue& key, CodeLocation where) {
  Area& area = guard(where);
  const Rect free = area.free_rect();
  const Rect r = take_rect({free.width(), std::max(free.height(), kMinHeight)}, where);
  EditorView& view = view_for(key.view());
  take_stored_text(view, key.view());

  // [SECTION] Measure
  Geometry g;
  g.frame = r;
  ImFont* font = font_at(FontFamily::Monospace, kHighlightFontSize);
  g.cell = text_size(font, kHighlightFontSize, "M").x;
  g.row = kHighlightFontSize;
  // The line count sets the gutter, and the gutter the width the rows are cut at. A text not cut
  // yet is only counted: cutting it at a guess first would cut a large file twice.
  size_t lines = 0;
  if (view.wrap_built) {
    sync_lines(view, view.wrap.columns());
    lines = view.wrap.line_count();
  } else {
    lines = editor_line_count(view.buffer.text());
  }
  g.gutter = editor_gutter_width(lines);
  g.text_left = r.left + kGutterLeft + float(g.gutter) * g.cell + kGutterGap;
  g.text_top = r.top + kTextTop;
  g.view_height = r.height() - kTextTop;
  g.columns = std::max(1, int((r.right - g.text_left - kScrollBarWidth - 4) / g.cell));
  ensure_wrap(view, g);
  apply_scroll_anchor(view, g);

  // [SECTION] Input
  const ImGuiID id = pair_id("zovr-code", key.view());
  ImGui::KeepAliveID(id);
  ImGui::ItemAdd(to_imrect(r), id);
  const bool hovered = ImGui::ItemHoverable(to_imrect(r), id, 0);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  handle_mouse(view, g, id, hovered);
  keep_keys(id);
  const bool active = ImGui::GetActiveID() == id;
  bool edited = false;
  if (active) {
    let_pointer_reach_other_widgets();
    edited = handle_keys(view, g);
    ensure_wrap(view, g);
    if (g.gutter != editor_gutter_width(view.wrap.line_count())) {
      // The gutter widened or narrowed: the text moves and the rows are cut anew next frame.
      repaint_within(0);
    }
  }

  // [SECTION] Scroll
  if (view.follow_cursor) {
    size_t row = 0;
    int column = 0;
    view.wrap.locate(view.buffer.text(), view.buffer.cursor(), row, column);
    const float top = float(row) * g.row, bottom = top + g.row + 2 * kTextTop;
    if (top < view.scroll_y) view.scroll_y = top;
    if (bottom > view.scroll_y + r.height()) view.scroll_y = bottom - r.height();
    view.follow_cursor = false;
  }
  view.scroll_y = std::clamp(view.scroll_y, 0.0f, max_scroll(view, g));

  draw_editor(view, g, active);
  // Edits were made in the store's value as they happened; an absent key is created here.
  if (edited || view.stamp == 0) {
    if (state_stamp(key.view()) == 0) state_set(key.view(), view.buffer.text());
    view.stamp = state_stamp(key.view());
  }
}

void replace_editor_text(std::string_view key, std::string_view text) {
  // The editor first takes what the key holds now, so that the change is undone back to it even
  // when no frame has shown the key yet.
  EditorView& view = view_for(key);
  take_stored_text(view, key);
  state_set(key, text);
  view.buffer.replace_all(state_share(key));
  view.stamp = state_stamp(key);
}

StrValue code_editor(const StrValue& key, CodeLocation where) {
  show_code_editor(key, where);
  return state_get(key.view());
}

}  // namespace zv
