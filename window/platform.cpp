// window/platform.cpp — SDL2 events and UI-script events to Dear ImGui input; the mouse cursor
// and the clipboard. The one file of the window layer that translates SDL events.
// Window thread only.

#include "window/platform.h"

#include <array>
#include <cfloat>
#include <deque>

namespace zv {

namespace {

SDL_Window* g_window = nullptr;
Uint64 g_last_counter = 0;
std::optional<double> g_last_scripted_time;
char* g_clipboard = nullptr;  // the last text SDL handed us; freed on the next read
std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> g_cursors{};
ImGuiMouseCursor g_shown_cursor = ImGuiMouseCursor_COUNT;
// Input that waits for the toolkit to take what came before it (see must_wait), in order.
std::deque<SDL_Event> g_held;

// How far one wheel notch scrolls in the toolkit: five lines of body text.
constexpr float kPointsPerWheelStep = 5 * 14.0f;

const char* get_clipboard(void*) {
  if (g_clipboard != nullptr) SDL_free(g_clipboard);
  g_clipboard = SDL_GetClipboardText();
  return g_clipboard;
}

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

ImGuiKey key_for_sdl(SDL_Keycode code) {
  if (code >= SDLK_a && code <= SDLK_z) return ImGuiKey(ImGuiKey_A + (code - SDLK_a));
  if (code >= SDLK_0 && code <= SDLK_9) return ImGuiKey(ImGuiKey_0 + (code - SDLK_0));
  if (code >= SDLK_F1 && code <= SDLK_F12) return ImGuiKey(ImGuiKey_F1 + (code - SDLK_F1));
  if (code >= SDLK_F13 && code <= SDLK_F24) return ImGuiKey(ImGuiKey_F13 + (code - SDLK_F13));
  if (code >= SDLK_KP_1 && code <= SDLK_KP_9) return ImGuiKey(ImGuiKey_Keypad1 + (code - SDLK_KP_1));
  switch (code) {
    case SDLK_TAB: return ImGuiKey_Tab;
    case SDLK_LEFT: return ImGuiKey_LeftArrow;
    case SDLK_RIGHT: return ImGuiKey_RightArrow;
    case SDLK_UP: return ImGuiKey_UpArrow;
    case SDLK_DOWN: return ImGuiKey_DownArrow;
    case SDLK_PAGEUP: return ImGuiKey_PageUp;
    case SDLK_PAGEDOWN: return ImGuiKey_PageDown;
    case SDLK_HOME: return ImGuiKey_Home;
    case SDLK_END: return ImGuiKey_End;
    case SDLK_INSERT: return ImGuiKey_Insert;
    case SDLK_DELETE: return ImGuiKey_Delete;
    case SDLK_BACKSPACE: return ImGuiKey_Backspace;
    case SDLK_SPACE: return ImGuiKey_Space;
    case SDLK_RETURN: return ImGuiKey_Enter;
    case SDLK_ESCAPE: return ImGuiKey_Escape;
    case SDLK_QUOTE: return ImGuiKey_Apostrophe;
    case SDLK_COMMA: return ImGuiKey_Comma;
    case SDLK_MINUS: return ImGuiKey_Minus;
    case SDLK_PERIOD: return ImGuiKey_Period;
    case SDLK_SLASH: return ImGuiKey_Slash;
    case SDLK_SEMICOLON: return ImGuiKey_Semicolon;
    case SDLK_EQUALS: return ImGuiKey_Equal;
    case SDLK_LEFTBRACKET: return ImGuiKey_LeftBracket;
    case SDLK_BACKSLASH: return ImGuiKey_Backslash;
    case SDLK_RIGHTBRACKET: return ImGuiKey_RightBracket;
    case SDLK_BACKQUOTE: return ImGuiKey_GraveAccent;
    case SDLK_CAPSLOCK: return ImGuiKey_CapsLock;
    case SDLK_SCROLLLOCK: return ImGuiKey_ScrollLock;
    case SDLK_NUMLOCKCLEAR: return ImGuiKey_NumLock;
    case SDLK_PRINTSCREEN: return ImGuiKey_PrintScreen;
    case SDLK_PAUSE: return ImGuiKey_Pause;
    case SDLK_KP_0: return ImGuiKey_Keypad0;
    case SDLK_KP_PERIOD: return ImGuiKey_KeypadDecimal;
    case SDLK_KP_DIVIDE: return ImGuiKey_KeypadDivide;
    case SDLK_KP_MULTIPLY: return ImGuiKey_KeypadMultiply;
    case SDLK_KP_MINUS: return ImGuiKey_KeypadSubtract;
    case SDLK_KP_PLUS: return ImGuiKey_KeypadAdd;
    case SDLK_KP_ENTER: return ImGuiKey_KeypadEnter;
    case SDLK_KP_EQUALS: return ImGuiKey_KeypadEqual;
    case SDLK_LCTRL: return ImGuiKey_LeftCtrl;
    case SDLK_LSHIFT: return ImGuiKey_LeftShift;
    case SDLK_LALT: return ImGuiKey_LeftAlt;
    case SDLK_LGUI: return ImGuiKey_LeftSuper;
    case SDLK_RCTRL: return ImGuiKey_RightCtrl;
    case SDLK_RSHIFT: return ImGuiKey_RightShift;
    case SDLK_RALT: return ImGuiKey_RightAlt;
    case SDLK_RGUI: return ImGuiKey_RightSuper;
    case SDLK_APPLICATION: return ImGuiKey_Menu;
    default: return ImGuiKey_None;
  }
}

void feed_modifiers(Uint16 mods) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiMod_Ctrl, (mods & KMOD_CTRL) != 0);
  io.AddKeyEvent(ImGuiMod_Shift, (mods & KMOD_SHIFT) != 0);
  io.AddKeyEvent(ImGuiMod_Alt, (mods & KMOD_ALT) != 0);
  io.AddKeyEvent(ImGuiMod_Super, (mods & KMOD_GUI) != 0);
}

int toolkit_button(Uint8 sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

// A key press and release with these modifiers held around them.
void feed_chord(ImGuiKey key, Modifiers mods) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiMod_Ctrl, mods.command);
  io.AddKeyEvent(ImGuiMod_Shift, mods.shift);
  io.AddKeyEvent(ImGuiMod_Alt, mods.alt);
  io.AddKeyEvent(key, true);
  io.AddKeyEvent(key, false);
}

bool is_modifier(ImGuiKey key) {
  return (key & ImGuiMod_Mask_) != 0 || (key >= ImGuiKey_LeftCtrl && key <= ImGuiKey_RightSuper);
}

// Whether the toolkit's queue still holds a press or release of a key other than a modifier.
bool key_queued() {
  for (const ImGuiInputEvent& e : ImGui::GetCurrentContext()->InputEventsQueue) {
    if (e.Type == ImGuiInputEventType_Key && !is_modifier(e.Key.Key)) return true;
  }
  return false;
}

// Whether the toolkit holds `modifier` down once it has taken all of its queue.
bool held_after_queue(ImGuiKey modifier) {
  const ImVector<ImGuiInputEvent>& queue = ImGui::GetCurrentContext()->InputEventsQueue;
  for (int i = queue.Size - 1; i >= 0; --i) {
    if (queue[i].Type == ImGuiInputEventType_Key && queue[i].Key.Key == modifier) return queue[i].Key.Down;
  }
  return ImGui::GetKeyData(modifier)->Down;
}

bool changes_modifiers(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  const Uint16 mods = event.key.keysym.mod;
  return held_after_queue(ImGuiMod_Ctrl) != ((mods & KMOD_CTRL) != 0) ||
         held_after_queue(ImGuiMod_Shift) != ((mods & KMOD_SHIFT) != 0) ||
         held_after_queue(ImGuiMod_Alt) != ((mods & KMOD_ALT) != 0) ||
         held_after_queue(ImGuiMod_Super) != ((mods & KMOD_GUI) != 0);
}

// The toolkit takes its queue a frame's worth at a time, stopping before a second change of one
// key, but takes a modifier's change in the same frame as a key before it. A chord whose Ctrl is
// let go just after its letter went down, in the frame after Ctrl went down, would reach it as
// the bare letter. So such a change, and all input after it, waits until the toolkit has taken
// those keys.
bool must_wait(const SDL_Event& event) { return changes_modifiers(event) && key_queued(); }

// Hands one SDL event to the toolkit's queue.
bool feed_event(const SDL_Event& event) {
  ImGuiIO& io = ImGui::GetIO();
  switch (event.type) {
    case SDL_MOUSEMOTION:
      io.AddMousePosEvent(float(event.motion.x), float(event.motion.y));
      return true;
    case SDL_MOUSEWHEEL:
      io.AddMouseWheelEvent(-event.wheel.preciseX, event.wheel.preciseY);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int button = toolkit_button(event.button.button);
      if (button < 0) return false;
      io.AddMouseButtonEvent(button, event.type == SDL_MOUSEBUTTONDOWN);
      return true;
    }
    case SDL_TEXTINPUT:
      io.AddInputCharactersUTF8(event.text.text);
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      feed_modifiers(event.key.keysym.mod);
      const ImGuiKey key = key_for_sdl(event.key.keysym.sym);
      if (key != ImGuiKey_None) io.AddKeyEvent(key, event.type == SDL_KEYDOWN);
      return true;
    }
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_LEAVE: io.AddMousePosEvent(-FLT_MAX, -FLT_MAX); return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: io.AddFocusEvent(true); return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: io.AddFocusEvent(false); return true;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_ENTER: return true;
        default: return false;
      }
    default:
      return false;
  }
}

}  // namespace

void platform_init(SDL_Window* window) {
  g_window = window;
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "zovr-sdl2";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.SetClipboardTextFn = set_clipboard;
  io.GetClipboardTextFn = get_clipboard;
  io.ClipboardUserData = nullptr;
  const SDL_SystemCursor shapes[ImGuiMouseCursor_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_SIZENS,
      SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND,
      SDL_SYSTEM_CURSOR_NO,
  };
  for (int i = 0; i < ImGuiMouseCursor_COUNT; ++i) g_cursors[i] = SDL_CreateSystemCursor(shapes[i]);
  g_last_counter = SDL_GetPerformanceCounter();
}

void platform_shutdown() {
  for (SDL_Cursor*& cursor : g_cursors) {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
    cursor = nullptr;
  }
  if (g_clipboard != nullptr) SDL_free(g_clipboard);
  g_clipboard = nullptr;
  g_held.clear();
  g_window = nullptr;
}

bool platform_event(const SDL_Event& event) {
  // Behind a held event every event waits, so that all input keeps its order.
  if (!g_held.empty() || must_wait(event)) {
    g_held.push_back(event);
    return true;
  }
  return feed_event(event);
}

void platform_input_taken() {
  while (!g_held.empty() && !must_wait(g_held.front())) {
    feed_event(g_held.front());
    g_held.pop_front();
  }
}

bool platform_input_waiting() { return !g_held.empty() || ImGui::GetCurrentContext()->InputEventsQueue.Size > 0; }

bool platform_minimised() { return (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MINIMIZED) != 0; }

void platform_new_frame(std::optional<double> scripted_time) {
  ImGuiIO& io = ImGui::GetIO();
  // A minimised window is laid out at the size it had: laid out in nothing, every widget would
  // shrink to its least, and a terminal would pass that size on to its program.
  const bool keep_size = platform_minimised() && io.DisplaySize.x > 0 && io.DisplaySize.y > 0;
  int w = 0, h = 0, pixels_w = 0, pixels_h = 0;
  SDL_GetWindowSize(g_window, &w, &h);
  SDL_GL_GetDrawableSize(g_window, &pixels_w, &pixels_h);
  if (!keep_size) io.DisplaySize = ImVec2(float(w), float(h));
  if (!keep_size && w > 0 && h > 0) {
    io.DisplayFramebufferScale = ImVec2(float(pixels_w) / float(w), float(pixels_h) / float(h));
  }

  const Uint64 now = SDL_GetPerformanceCounter();
  double delta = double(now - g_last_counter) / double(SDL_GetPerformanceFrequency());
  g_last_counter = now;
  if (scripted_time) {
    // Scripted runs: time moves by the simulated clock only, so timing depends on frames alone.
    delta = g_last_scripted_time ? *scripted_time - *g_last_scripted_time : *scripted_time;
    g_last_scripted_time = scripted_time;
  }
  io.DeltaTime = float(delta > 1e-6 ? delta : 1e-6);
}

void feed_script_input(const RawInput& input) {
  ImGuiIO& io = ImGui::GetIO();
  if (input.focused) io.AddFocusEvent(true);
  bool modifiers_set = false;
  for (const ScriptEvent& e : input.events) {
    switch (e.kind) {
      case ScriptEvent::Kind::PointerMoved:
        io.AddMousePosEvent(e.pos.x, e.pos.y);
        break;
      case ScriptEvent::Kind::PointerButton:
        io.AddMousePosEvent(e.pos.x, e.pos.y);
        io.AddMouseButtonEvent(e.button == PointerButton::Primary ? 0 : 1, e.pressed);
        break;
      case ScriptEvent::Kind::Key: {
        io.AddKeyEvent(ImGuiMod_Ctrl, e.modifiers.command);
        io.AddKeyEvent(ImGuiMod_Shift, e.modifiers.shift);
        io.AddKeyEvent(ImGuiMod_Alt, e.modifiers.alt);
        modifiers_set = true;
        // Keys the toolkit lacks are chords of keys it has.
        switch (e.key) {
          case Key::Copy: if (e.pressed) feed_chord(ImGuiKey_C, {false, false, true}); break;
          case Key::Cut: if (e.pressed) feed_chord(ImGuiKey_X, {false, false, true}); break;
          case Key::Paste: if (e.pressed) feed_chord(ImGuiKey_V, {false, false, true}); break;
          default: {
            const ImGuiKey key = toolkit_key(e.key);
            if (key != ImGuiKey_None) io.AddKeyEvent(key, e.pressed);
          }
        }
        break;
      }
      case ScriptEvent::Kind::Text:
        io.AddInputCharactersUTF8(e.text.c_str());
        break;
      case ScriptEvent::Kind::Paste:
        // The toolkit pastes from the clipboard on its paste shortcut.
        SDL_SetClipboardText(e.text.c_str());
        feed_chord(ImGuiKey_V, {false, false, true});
        modifiers_set = true;
        break;
      case ScriptEvent::Kind::Copy:
      case ScriptEvent::Kind::Cut:
        if (e.echoes_shortcut) break;  // the key itself already did it
        feed_chord(e.kind == ScriptEvent::Kind::Copy ? ImGuiKey_C : ImGuiKey_X, {false, false, true});
        modifiers_set = true;
        break;
      case ScriptEvent::Kind::Wheel:
        io.AddMouseWheelEvent(e.delta.x / kPointsPerWheelStep, e.delta.y / kPointsPerWheelStep);
        break;
    }
  }
  if (modifiers_set) {  // the modifiers belong to this frame's keys only
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    io.AddKeyEvent(ImGuiMod_Shift, false);
    io.AddKeyEvent(ImGuiMod_Alt, false);
  }
}

void platform_update_cursor() {
  const ImGuiMouseCursor wanted = ImGui::GetMouseCursor();
  if (wanted == g_shown_cursor) return;
  g_shown_cursor = wanted;
  if (wanted == ImGuiMouseCursor_None || ImGui::GetIO().MouseDrawCursor) {
    SDL_ShowCursor(SDL_FALSE);
    return;
  }
  SDL_Cursor* cursor = wanted >= 0 && wanted < ImGuiMouseCursor_COUNT ? g_cursors[wanted] : nullptr;
  SDL_SetCursor(cursor != nullptr ? cursor : g_cursors[ImGuiMouseCursor_Arrow]);
  SDL_ShowCursor(SDL_TRUE);
}

ImGuiKey toolkit_key(Key key) noexcept {
  if (key >= Key::A && key <= Key::Z) return ImGuiKey(ImGuiKey_A + (int(key) - int(Key::A)));
  if (key >= Key::Num0 && key <= Key::Num9) return ImGuiKey(ImGuiKey_0 + (int(key) - int(Key::Num0)));
  if (key >= Key::F1 && key <= Key::F24) return ImGuiKey(ImGuiKey_F1 + (int(key) - int(Key::F1)));
  switch (key) {
    case Key::Down: return ImGuiKey_DownArrow;
    case Key::Left: return ImGuiKey_LeftArrow;
    case Key::Right: return ImGuiKey_RightArrow;
    case Key::Up: return ImGuiKey_UpArrow;
    case Key::Escape: return ImGuiKey_Escape;
    case Key::Tab: return ImGuiKey_Tab;
    case Key::Backspace: return ImGuiKey_Backspace;
    case Key::Enter: return ImGuiKey_Enter;
    case Key::Insert: return ImGuiKey_Insert;
    case Key::Delete: return ImGuiKey_Delete;
    case Key::Home: return ImGuiKey_Home;
    case Key::End: return ImGuiKey_End;
    case Key::PageUp: return ImGuiKey_PageUp;
    case Key::PageDown: return ImGuiKey_PageDown;
    case Key::Space: return ImGuiKey_Space;
    case Key::Colon: return ImGuiKey_Semicolon;  // the toolkit knows keys, not the characters on them
    case Key::Comma: return ImGuiKey_Comma;
    case Key::Minus: return ImGuiKey_Minus;
    case Key::Period: return ImGuiKey_Period;
    case Key::Plus: return ImGuiKey_Equal;
    case Key::Equals: return ImGuiKey_Equal;
    case Key::Semicolon: return ImGuiKey_Semicolon;
    case Key::OpenBracket: return ImGuiKey_LeftBracket;
    case Key::CloseBracket: return ImGuiKey_RightBracket;
    case Key::Backtick: return ImGuiKey_GraveAccent;
    case Key::Backslash: return ImGuiKey_Backslash;
    case Key::Slash: return ImGuiKey_Slash;
    case Key::Pipe: return ImGuiKey_Backslash;
    case Key::Questionmark: return ImGuiKey_Slash;
    case Key::Quote: return ImGuiKey_Apostrophe;
    default: return ImGuiKey_None;  // F25..F35, and Copy / Cut / Paste, which are chords
  }
}

}  // namespace zv
