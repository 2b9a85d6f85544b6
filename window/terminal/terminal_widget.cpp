// window/terminal/terminal_widget.cpp — the terminal widget: the toolkit's input events of the frame
// become terminal input (window/terminal_input.h), the session's snapshot is drawn with the
// terminal palette (window/terminal_palette.h). Window thread only.
//
// One call: guard -> cell metrics -> claim the rectangle -> registry lock -> find or start ->
// focus -> match size -> input -> wheel -> draw (screen lock inside snapshot) -> unlock.
#include "window/terminal/terminal_widget.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "window/redraw.h"
#include "window/terminal/terminal_image.h"
#include "window/terminal/terminal_input.h"
#include "window/terminal/terminal_palette.h"
#include "window/terminal/terminal_session.h"
#include "window/widget_kit.h"

namespace zv {

namespace {

constexpr float kRounding = 10;
constexpr float kCursorRounding = 2;
constexpr float kCoverInset = 2;        // the plain fill from the left and right edges
constexpr float kFailureInset = 10;     // the failure text from the top-left corner
constexpr float kNoticeSize = 12;       // proportional family
static_assert(is_text_size(FontFamily::Proportional, kNoticeSize) && is_text_size(FontFamily::Monospace, kTerminalFontSize));
constexpr float kNoticeFromBottom = 18;
constexpr float kWheelPoints = 50;      // points of scroll per wheel notch

// The modifiers held before the frame's first event: the state after them, unless the frame
// itself changed it (a chord may press and release within one frame; the toolkit drops repeats).
struct HeldModifiers {
  bool ctrl = false, shift = false, alt = false;
};

HeldModifiers modifiers_at_frame_start() {
  const ImGuiIO& io = ImGui::GetIO();
  HeldModifiers held{io.KeyCtrl, io.KeyShift, io.KeyAlt};
  bool seen_ctrl = false, seen_shift = false, seen_alt = false;
  for (const ImGuiInputEvent& e : ImGui::GetCurrentContext()->InputEventsTrail) {
    if (e.Type != ImGuiInputEventType_Key) continue;
    if (e.Key.Key == ImGuiMod_Ctrl && !seen_ctrl) seen_ctrl = true, held.ctrl = !e.Key.Down;
    if (e.Key.Key == ImGuiMod_Shift && !seen_shift) seen_shift = true, held.shift = !e.Key.Down;
    if (e.Key.Key == ImGuiMod_Alt && !seen_alt) seen_alt = true, held.alt = !e.Key.Down;
  }
  return held;
}

TerminalKey terminal_key_of(ImGuiKey key, char& letter) {
  letter = 0;
  if (key >= ImGuiKey_A && key <= ImGuiKey_Z) {
    letter = char('A' + (key - ImGuiKey_A));
    return TerminalKey::Letter;
  }
  switch (key) {
    case ImGuiKey_UpArrow: return TerminalKey::Up;
    case ImGuiKey_DownArrow: return TerminalKey::Down;
    case ImGuiKey_RightArrow: return TerminalKey::Right;
    case ImGuiKey_LeftArrow: return TerminalKey::Left;
    case ImGuiKey_Home: return TerminalKey::Home;
    case ImGuiKey_End: return TerminalKey::End;
    case ImGuiKey_PageUp: return TerminalKey::PageUp;
    case ImGuiKey_PageDown: return TerminalKey::PageDown;
    case ImGuiKey_Delete: return TerminalKey::Delete;
    case ImGuiKey_Escape: return TerminalKey::Escape;
    case ImGuiKey_Tab: return TerminalKey::Tab;
    case ImGuiKey_Backspace: return TerminalKey::Backspace;
    case ImGuiKey_Enter:
    case ImGuiKey_KeypadEnter: return TerminalKey::Enter;
    case ImGuiKey_Space: return TerminalKey::Space;
    case ImGuiKey_Insert: return TerminalKey::Insert;
    default: return TerminalKey::Other;
  }
}

void update_modifier(HeldModifiers& held, ImGuiKey key, bool down) {
  if (key == ImGuiMod_Ctrl) held.ctrl = down;
  if (key == ImGuiMod_Shift) held.shift = down;
  if (key == ImGuiMod_Alt) held.alt = down;
}

// This frame's input events, in order. The copy, cut and paste chords become their commands;
// presses the toolkit repeats while a key is held come after the frame's own events.
std::vector<TerminalInputEvent> frame_events() {
  std::vector<TerminalInputEvent> events;
  HeldModifiers held = modifiers_at_frame_start();
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  std::vector<ImGuiKey> pressed_now;
  for (const ImGuiInputEvent& e : g.InputEventsTrail) {
    if (e.Type == ImGuiInputEventType_Key) {
      update_modifier(held, e.Key.Key, e.Key.Down);
      if (!e.Key.Down) continue;
      pressed_now.push_back(e.Key.Key);
      TerminalInputEvent event;
      const bool command = held.ctrl && !held.alt && !held.shift;
      if (command && e.Key.Key == ImGuiKey_C) {
        event.kind = TerminalInputEvent::Kind::Copy;
      } else if (command && e.Key.Key == ImGuiKey_X) {
        event.kind = TerminalInputEvent::Kind::Cut;
      } else if (command && e.Key.Key == ImGuiKey_V) {
        event.kind = TerminalInputEvent::Kind::Paste;
        const char* clip = ImGui::GetClipboardText();
        event.text = clip != nullptr ? clip : "";
      } else {
        event.kind = TerminalInputEvent::Kind::KeyPress;
        event.key.key = terminal_key_of(e.Key.Key, event.key.letter);
        event.key.ctrl = held.ctrl;
        event.key.shift = held.shift;
        event.key.alt = held.alt;
      }
      events.push_back(std::move(event));
    } else if (e.Type == ImGuiInputEventType_Text) {
      char bytes[5] = {};
      const char* utf8 = ImTextCharToUtf8(bytes, e.Text.Char);
      if (!events.empty() && events.back().kind == TerminalInputEvent::Kind::Text) {
        events.back().text += utf8;
      } else {
        TerminalInputEvent event;
        event.kind = TerminalInputEvent::Kind::Text;
        event.text = utf8;
        events.push_back(std::move(event));
      }
    }
  }
  for (ImGuiKey key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_GamepadStart; key = ImGuiKey(key + 1)) {
    if (!ImGui::IsKeyDown(key) || ImGui::IsKeyPressed(key, false) || !ImGui::IsKeyPressed(key, true)) continue;
    if (std::find(pressed_now.begin(), pressed_now.end(), key) != pressed_now.end()) continue;
    TerminalInputEvent event;
    event.kind = TerminalInputEvent::Kind::KeyPress;
    event.key.key = terminal_key_of(key, event.key.letter);
    event.key.ctrl = held.ctrl;
    event.key.shift = held.shift;
    event.key.alt = held.alt;
    if (event.key.key != TerminalKey::Other) events.push_back(std::move(event));
  }
  return events;
}

// The images of the terminals drawn in the last frame, by widget; the others' go at the next
// frame's start, so that no texture outlives the terminals on screen.
std::unordered_map<ImGuiID, std::unique_ptr<TerminalImage>>& terminal_images() {
  thread_local std::unordered_map<ImGuiID, std::unique_ptr<TerminalImage>> images;
  return images;
}

thread_local ImGuiContext* t_hooked = nullptr;  // the context whose frames drop them

void drop_images_not_drawn(ImGuiContext* context, ImGuiContextHook* hook) {
  const bool ending = hook->Type == ImGuiContextHookType_Shutdown;
  if (ending && t_hooked == context) t_hooked = nullptr;
  const uint64_t last_frame = uint64_t(context->FrameCount);
  std::erase_if(terminal_images(), [&](const auto& entry) { return ending || entry.second->last_frame != last_frame; });
}

TerminalImage& image_for(ImGuiID id) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (t_hooked != context) {
    t_hooked = context;
    for (ImGuiContextHookType type : {ImGuiContextHookType_NewFramePre, ImGuiContextHookType_Shutdown}) {
      ImGuiContextHook hook;
      hook.Type = type;
      hook.Callback = drop_images_not_drawn;
      ImGui::AddContextHook(context, &hook);
    }
  }
  std::unique_ptr<TerminalImage>& image = terminal_images()[id];
  if (image == nullptr) image = std::make_unique<TerminalImage>();
  image->last_frame = uint64_t(ImGui::GetFrameCount());
  return *image;
}

// The rows as opaque quads from the terminal's image; false when there is none.
bool draw_rows_from_image(ImDrawList* list, const TerminalSnapshot& view, ImGuiID id, bool dark, ImFont* font,
                          float cell, float row_height, ImVec2 at, float bottom) {
  if (font->FontSize != kTerminalFontSize || ImGui::GetIO().DisplayFramebufferScale.x != 1 ||
      ImGui::GetIO().DisplayFramebufferScale.y != 1) {
    return false;  // glyphs drawn scaled: their bitmaps are not the pixels
  }
  TerminalImage& image = image_for(id);
  if (!image.update(view, dark, *font, cell, int(row_height))) return false;
  const float width = float(image.width()), height = float(image.height());
  list->AddCallback(draw_copied, image.copied());  // opaque: copied as they stand
  for (const TerminalQuad& quad : image.quads()) {
    const float y = at.y + float(quad.first_row) * row_height;
    if (y > bottom) break;
    const float used = float(quad.used), rows_height = float(quad.rows) * row_height;
    list->AddImage(quad.texture, ImVec2(at.x, y), ImVec2(at.x + used, y + rows_height),
                   ImVec2(0, float(quad.first_row) * row_height / height),
                   ImVec2(used / width, (float(quad.first_row) * row_height + rows_height) / height));
  }
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  return true;
}

void draw_screen(ImDrawList* list, const Rect& r, ImGuiID id, TerminalSession& session, bool focused, float cell,
                 float row_height, ImFont* font) {
  const bool dark = !light_theme();
  const TerminalThemeColors& colors = terminal_theme_colors(dark);
  thread_local TerminalSnapshot view;
  thread_local std::vector<TerminalRun> runs;
  session.snapshot(view);
  // Whole pixels: the rows' images are drawn texel for pixel.
  const float left = std::round(r.left + kTerminalInsetLeft), top = std::round(r.top + kTerminalInsetTop);
  if (!draw_rows_from_image(list, view, id, dark, font, cell, row_height, ImVec2(left, top), r.bottom)) {
    for (uint16_t row = 0; row < view.rows; ++row) {
      const float y = top + float(row) * row_height;
      if (y > r.bottom) break;
      terminal_row_runs(view, row, dark, runs);
      for (const TerminalRun& run : runs) {
        const float x = left + float(run.column) * cell;
        if (run.background.a != 0) {
          list->AddRectFilled(ImVec2(x, y), ImVec2(x + float(run.cells) * cell, y + row_height), to_imgui(run.background));
        }
        add_text(list, font, kTerminalFontSize, ImVec2(x, y), to_imgui(run.text_color), run.text);
      }
    }
  }
  if (view.cursor_shown()) {
    const ImVec2 at(left + float(view.cursor_column) * cell, top + float(view.cursor_row) * row_height);
    const ImVec2 end(at.x + cell, at.y + row_height);
    if (focused) list->AddRectFilled(at, end, to_imgui(colors.cursor_focused), kCursorRounding);
    else list->AddRect(at, end, to_imgui(colors.cursor_unfocused), kCursorRounding, 0, 1);
  }
}

}  // namespace

void terminal_widget(const StrValue& name, const StrValue& folder, const StrValue& program, CodeLocation where) {
  Area& area = guard(where);
  // [SECTION] Measure and claim
  ImFont* font = font_at(FontFamily::Monospace, kTerminalFontSize);
  const float cell = text_size(font, kTerminalFontSize, "M").x;
  const float row_height = kTerminalFontSize;
  const Rect free = area.free_rect();
  const Rect r = take_rect({free.width(), std::max(free.height(), kTerminalMinHeight)}, where);
  const ImGuiID id = pair_id("zovr-term", name.view());
  ImGui::KeepAliveID(id);
  ImGui::ItemAdd(to_imrect(r), id);
  const bool hovered = ImGui::ItemHoverable(to_imrect(r), id, 0);
  const TerminalGrid grid = terminal_grid_size(r.width(), r.height(), cell, row_height);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const bool dark = !light_theme();
  const TerminalThemeColors& colors = terminal_theme_colors(dark);

  TerminalRegistry& registry = TerminalRegistry::instance();
  auto held = registry.lock();
  const TerminalRegistry::Found found =
      registry.find_or_start(held, name.view(), folder.view(), program.view(), grid.rows, grid.columns);
  if (found.session == nullptr) {
    list->PushClipRect(to_imvec({r.left, r.top}), to_imvec({r.right, r.bottom}), true);
    add_text(list, font, kTerminalFontSize, ImVec2(r.left + kFailureInset, r.top + kFailureInset), to_imgui(colors.failure),
             found.failure);
    list->PopClipRect();
    return;
  }
  TerminalSession& session = *found.session;

  // [SECTION] Focus
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const auto take_focus = [&] {
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::SetActiveIdUsingAllKeyboardKeys();  // Tab, arrows and Escape reach the program
  };
  if (found.newly_started) take_focus();
  session.match_size(grid.rows, grid.columns);
  if (hovered && ImGui::IsMouseClicked(0)) take_focus();
  else if (ImGui::GetActiveID() == id && ImGui::IsMouseClicked(0) && !hovered) ImGui::ClearActiveID();
  const bool focused = ImGui::GetActiveID() == id;

  // [SECTION] Input
  if (focused) {
    let_pointer_reach_other_widgets();
    ImGui::GetIO().InputQueueCharacters.resize(0);  // taken: no other widget types them too
    session.send_input(terminal_input_bytes(frame_events(), session.modes()));
  }
  if (hovered && ImGui::GetIO().MouseWheel != 0) {
    session.scroll_by(terminal_wheel_lines(ImGui::GetIO().MouseWheel * kWheelPoints, row_height));
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
  }

  // [SECTION] Draw
  list->AddRectFilled(to_imvec({r.left, r.top}), to_imvec({r.right, r.bottom}), to_imgui(colors.background), kRounding);
  // The inside once more as a plain opaque fill, away from the rounded edge: the host clears what
  // it covers to its colour instead of shading the layers under it, every frame of a flood.
  list->AddRectFilled(to_imvec({r.left + kCoverInset, r.top + kRounding}), to_imvec({r.right - kCoverInset, r.bottom - kRounding}),
                      to_imgui(colors.background));
  list->AddRect(to_imvec({r.left, r.top}), to_imvec({r.right, r.bottom}),
                to_imgui(focused ? colors.border_focused : colors.border_unfocused), kRounding, 0, 1);
  list->PushClipRect(to_imvec({r.left, r.top}), to_imvec({r.right, r.bottom}), true);
  draw_screen(list, r, id, session, focused, cell, row_height, font);
  if (!session.alive() && !focused) {
    static constexpr std::string_view kNotice = "the program ended";
    ImFont* notice_font = font_at(FontFamily::Proportional, kNoticeSize);
    const ImVec2 size = text_size(notice_font, kNoticeSize, kNotice);
    const ImVec2 at((r.left + r.right - size.x) / 2, r.bottom - kNoticeFromBottom - size.y / 2);
    add_text(list, notice_font, kNoticeSize, at, to_imgui(colors.cursor_unfocused), kNotice);
  }
  list->PopClipRect();
}

void terminal_widget(const StrValue& name, const StrValue& folder, const StrValue& program, const ListValue& arguments,
                     CodeLocation where) {
  if (arguments.size() != 0) raise_error("terminal_widget runs its program without arguments", where);
  terminal_widget(name, folder, program, where);
}

}  // namespace zv
