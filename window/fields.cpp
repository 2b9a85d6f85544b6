// window/fields.cpp — single-line text fields over Dear ImGui's text input, bound to state keys,
// and the centred prompt dialog. The field's text comes from the state store in every frame; the
// toolkit only keeps focus, cursor and selection under the field's automatic id.
// Window thread only.

#include "window/fields.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "runtime/state.h"
#include "window/widget_kit.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr float kFieldMaxWidth = 560;
constexpr float kFieldPadX = 8, kFieldPadY = 6;  // inner margin
constexpr float kDialogWidth = 360;
constexpr float kDialogButtonsGap = 6;           // space above OK and Cancel

// The text the focused field showed when this frame ended, to notice the store changing under it.
thread_local ImGuiID t_focused_field = 0;
thread_local std::string t_focused_text;

int field_callback(ImGuiInputTextCallbackData* data) {
  auto* text = static_cast<std::string*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    text->resize(size_t(data->BufTextLen));
    data->Buf = text->data();
    return 0;
  }
  // Focus given by the program (not a click): the cursor goes to the end, nothing selected.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && g.ActiveIdIsJustActivated &&
      g.ActiveIdSource != ImGuiInputSource_Mouse) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
  }
  return 0;
}

// The toolkit's field holds its text in glyph codes (toolkit.h), which are their own inverse: the
// text, the hint, typed characters and pasted text go in coded, the edited and copied text come
// out decoded by the same call. Bytes that are no character go in as U+FFFD, as the toolkit's
// editing would make them, so that no code comes out that a character took.
std::string swap_glyph_codes(std::string_view text) {
  std::string scratch;
  const std::string valid = utf8_lossy(text);
  return std::string(in_glyph_codes(valid, scratch));
}

// Swaps the clipboard of the toolkit's context for one in glyph codes while a field edits, and
// codes the characters typed in this frame; those the field leaves are decoded again for the
// widgets after it.
class CodedInput {
 public:
  CodedInput() : io_(ImGui::GetIO()), get_(io_.GetClipboardTextFn), set_(io_.SetClipboardTextFn) {
    t_active = this;
    io_.GetClipboardTextFn = [](void* user) -> const char* {
      const char* text = t_active->get_ != nullptr ? t_active->get_(user) : nullptr;
      t_active->pasted_ = swap_glyph_codes(text != nullptr ? text : "");
      return t_active->pasted_.c_str();
    };
    io_.SetClipboardTextFn = [](void* user, const char* text) {
      if (t_active->set_ != nullptr) t_active->set_(user, swap_glyph_codes(text).c_str());
    };
    swap_typed_codes();
  }
  ~CodedInput() {
    swap_typed_codes();
    io_.GetClipboardTextFn = get_;
    io_.SetClipboardTextFn = set_;
    t_active = nullptr;
  }
  CodedInput(const CodedInput&) = delete;
  CodedInput& operator=(const CodedInput&) = delete;

 private:
  void swap_typed_codes() {
    for (ImWchar& c : io_.InputQueueCharacters) c = ImWchar(glyph_code(c));
  }

  static thread_local CodedInput* t_active;
  ImGuiIO& io_;
  const char* (*get_)(void*);
  void (*set_)(void*, const char*);
  std::string pasted_;
};
thread_local CodedInput* CodedInput::t_active = nullptr;

// The store changed while the field had the focus: the field takes the new text and keeps its
// cursor where it still fits; the undo history no longer applies to it.
void reload_focused_field(ImGuiInputTextState& state, const std::string& text) {
  const std::string in_codes = swap_glyph_codes(text);
  const char* end = nullptr;
  state.TextW.resize(int(in_codes.size()) + 2);
  state.CurLenW =
      ImTextStrFromUtf8(state.TextW.Data, state.TextW.Size, in_codes.data(), in_codes.data() + in_codes.size(), &end);
  state.CurLenA = int(end - in_codes.data());
  state.TextA.resize(0);
  state.TextAIsValid = false;
  state.CursorClamp();
  state.Stb.undostate.undo_point = 0;
  state.Stb.undostate.undo_char_point = 0;
  state.Stb.undostate.redo_point = IMSTB_TEXTEDIT_UNDOSTATECOUNT;
  state.Stb.undostate.redo_char_point = IMSTB_TEXTEDIT_UNDOCHARCOUNT;
}

// The toolkit hands a key chord to a field only in frames after one in which the field asked for
// it, and a field asks only from its second focused frame on. With frames drawn on demand the next
// frame after the focus landed may be the one that brings the user's Ctrl+A, which then did
// nothing: a pre-filled field got the typed name appended. The focused field asks for its chords
// from the frame it got the focus in, so they are its own in whatever frame comes next.
void claim_field_chords(ImGuiID input_id) {
  static constexpr ImGuiKeyChord kChords[] = {
      ImGuiMod_Shortcut | ImGuiKey_A, ImGuiMod_Shortcut | ImGuiKey_C, ImGuiMod_Shortcut | ImGuiKey_X,
      ImGuiMod_Shortcut | ImGuiKey_V, ImGuiMod_Shortcut | ImGuiKey_Z, ImGuiMod_Shortcut | ImGuiKey_Y,
      ImGuiMod_Shift | ImGuiKey_Delete, ImGuiMod_Ctrl | ImGuiKey_Insert, ImGuiMod_Shift | ImGuiKey_Insert};
  for (const ImGuiKeyChord chord : kChords) ImGui::SetShortcutRouting(chord, input_id, ImGuiInputFlags_RouteFocused);
}

}  // namespace

namespace {

constexpr char kFieldLabel[] = "##field";  // shows nothing; the id comes from the caller's
constexpr float kToolkitCursorHidden = 0.9f;  // seconds into the toolkit's 1.2 s blink: its off phase

// The field whose cursor blinks, and since when (the toolkit's time of its last move).
thread_local ImGuiID t_cursor_field = 0;
thread_local double t_cursor_since = 0;

FieldResult edit_field(ImGuiID id, Rect r, std::string& text, std::string_view hint, ImGuiInputTextFlags shape) {
  static constexpr const char* kLabel = kFieldLabel;
  ImGui::PushOverrideID(id);
  const ImGuiID input_id = ImGui::GetID(kLabel);
  if (ImGuiInputTextState* state = ImGui::GetInputTextState(input_id)) {
    if (ImGui::GetActiveID() == input_id && t_focused_field == input_id && text != t_focused_text) {
      reload_focused_field(*state, text);
    }
  }
  // Escape gives up the focus and keeps the text (the toolkit would put back the text the field
  // had when it got the focus).
  if (ImGui::GetActiveID() == input_id && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ImGui::ClearActiveID();

  const std::string hint_text = swap_glyph_codes(hint);
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways | shape;
  ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
  ImGui::SetNextItemWidth(r.width());
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kFieldPadX, kFieldPadY));
  const TextStyleSpec body = text_style(TextStyle::Body);
  ImGui::PushFont(font_at(body.family, body.size));
  // The toolkit edits a NUL-terminated copy and may cut at a NUL byte; an unedited frame hands
  // back the text exactly as it came.
  std::string edited = swap_glyph_codes(text);
  FieldResult result;
  const ImVec2 size((shape & ImGuiInputTextFlags_Multiline) ? ImVec2(r.width(), r.height()) : ImVec2(0, 0));
  // The toolkit's own cursor (1 pixel of the text colour, on its own blink) stays in its hidden
  // phase; the field draws the theme's cursor instead. An edit inside the call restarts the
  // toolkit's blink for that frame, when ours covers it.
  ImGuiInputTextState* const before = ImGui::GetInputTextState(input_id);
  if (before != nullptr) before->CursorAnim = kToolkitCursorHidden - ImGui::GetIO().DeltaTime;
  const int cursor_before = before != nullptr ? before->Stb.cursor : -1;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  {
    const CodedInput coded_input;
    result.edited = ImGui::InputTextEx(kLabel, hint_text.c_str(), edited.data(), int(edited.capacity() + 1), size,
                                       flags, field_callback, &edited);
  }
  const float line_height = ImGui::GetFontSize();
  ImGui::PopFont();
  ImGui::PopStyleVar();
  result.active = ImGui::IsItemActive();
  if (result.active && g.PlatformImeData.WantVisible) {
    const ImGuiInputTextState* state = ImGui::GetInputTextState(input_id);
    const int cursor = state != nullptr ? state->Stb.cursor : -1;
    if (t_cursor_field != input_id || result.edited || cursor != cursor_before) {
      t_cursor_field = input_id;
      t_cursor_since = ImGui::GetTime();
    }
    // Where the toolkit told the input method the cursor is (one point to its left).
    const ImVec2 at(g.PlatformImeData.InputPos.x + 1, g.PlatformImeData.InputPos.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), true);
    draw_text_cursor(list, at, line_height, t_cursor_since);
    list->PopClipRect();
  } else if (t_cursor_field == input_id) {
    t_cursor_field = 0;
  }
  result.deactivated = ImGui::IsItemDeactivated();
  if (result.active) claim_field_chords(input_id);
  ImGui::PopID();

  if (result.edited) text = swap_glyph_codes(edited);
  if (result.active) {
    t_focused_field = input_id;
    t_focused_text = text;
  } else if (t_focused_field == input_id) {
    t_focused_field = 0;
    t_focused_text.clear();
  }
  return result;
}

}  // namespace

ImGuiID field_input_id(ImGuiID id) noexcept { return ImHashStr(kFieldLabel, 0, id); }

FieldResult text_field(ImGuiID id, Rect r, std::string& text, std::string_view hint, bool password) {
  return edit_field(id, r, text, hint, password ? ImGuiInputTextFlags_Password : 0);
}

FieldResult text_area(ImGuiID id, Rect r, std::string& text, std::string_view hint) {
  return edit_field(id, r, text, hint, ImGuiInputTextFlags_Multiline);
}

namespace {

StrValue bound_field(std::string_view key, std::string_view fallback, bool password, CodeLocation where) {
  Area& area = guard(where);
  std::string text = state_get_or(key, fallback);
  const TextStyleSpec body = text_style(TextStyle::Body);
  const float width = std::min(area.free_rect().width(), kFieldMaxWidth);
  const Rect r = take_rect({width, body.size + 2 * kFieldPadY});
  text_field(auto_id(), r, text, key, password);
  state_set(key, text);  // every frame, changed or not
  return StrValue(std::move(text));
}

}  // namespace

StrValue text_input(std::string_view key, std::string_view fallback, CodeLocation where) {
  return bound_field(key, fallback, false, where);
}

StrValue password_input(std::string_view key, CodeLocation where) { return bound_field(key, "", true, where); }

// [SECTION] Prompt dialog

namespace {

bool pressed_this_frame(ImGuiKey key) { return ImGui::IsKeyPressed(key, false); }

}  // namespace

int64_t prompt_dialog(std::string_view title, std::string_view message, CodeLocation where) {
  guard(where);
  std::string text = state_get(kPromptDialogText).str();
  const ImGuiIO& io = ImGui::GetIO();
  const Spacing& gap = spacing();

  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(kDialogWidth, 0), ImVec2(kDialogWidth, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(gap.window_margin, gap.window_margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar;
  // The title is drawn as text below; the window's own name is fixed.
  ImGui::Begin("##zovr-prompt", nullptr, kFlags);
  ImGui::PopStyleVar(2);
  ImGuiWindow* const window = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(window);
  draw_floating_frame(window, visuals().window_rounding, visuals().window_shadow);

  int64_t result = kPromptOpen;
  const ImVec2 start = window->DC.CursorStartPos;
  const float width = kDialogWidth - 2 * gap.window_margin;
  Area area({start.x, start.y, start.x + width, start.y + 1e6f}, Direction::TopDown, Align::Min);
  area.set_min_width(width);
  with_ui(area, [&] {
    const CodeLocation here = CodeLocation::runtime();
    const TextStyleSpec heading = text_style(TextStyle::Heading);
    label_with(title, {heading.family, heading.size, strong_text(), 0}, here);
    const Rect line = take_rect({width, 1}, here);
    window->DrawList->AddLine(ImVec2(window->Pos.x, line.top + 0.5f), ImVec2(window->Pos.x + window->Size.x, line.top + 0.5f),
                              to_imgui(visuals().window_border), 1);
    const TextStyleSpec body = text_style(TextStyle::Body);
    label_with(message, {body.family, body.size, visuals().non_interactive.text, 0}, here);

    // The field: focused while the dialog is up, but not taken back in the frame it gave up focus.
    const Rect field = take_rect({width, body.size + 2 * kFieldPadY}, here);
    const FieldResult edit = text_field(auto_id(), field, text, "", false);
    if (!edit.active && !edit.deactivated) {
      // The focus lands in the next frame: drawn at once, not with the user's next key, which
      // the field would not see in the frame it got the focus in.
      ImGui::SetKeyboardFocusHere(-1);
      repaint_within(0);
    }
    if (edit.deactivated && (pressed_this_frame(ImGuiKey_Enter) || pressed_this_frame(ImGuiKey_KeypadEnter))) {
      result = kPromptOk;
    }

    vertical_space(kDialogButtonsGap, here);
    row_start(here);
    ButtonSpec ok;
    ok.text = {FontFamily::Proportional, text_style(TextStyle::Button).size, kWhite, 0};
    ok.fill_override = true;
    ok.fill = kAccentColor.pick();
    ok.register_text = false;
    ButtonSpec cancel;
    cancel.text = {FontFamily::Proportional, text_style(TextStyle::Button).size, kTransparent, 0};
    cancel.register_text = false;
    const bool ok_clicked = text_button("OK", ok, here).clicked;
    const bool cancel_clicked = text_button("Cancel", cancel, here).clicked;
    row_end(here);
    // Later rules win: Escape cancels even when OK was clicked in the same frame.
    if (ok_clicked) result = kPromptOk;
    if (cancel_clicked) result = kPromptCancel;
    if (pressed_this_frame(ImGuiKey_Escape)) result = kPromptCancel;
  });
  ImGui::End();

  state_set(kPromptDialogText, text);
  return result;
}

}  // namespace zv
