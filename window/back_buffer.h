// window/back_buffer.h — the X11 side of the window. Presenting part of the back buffer, where the
// GL window system can (GLX_MESA_copy_sub_buffer on X11): a window that is not swapped keeps its
// back buffer, so frames draw only what changed into it and copy only that to the screen. Small
// images put into the window without GL. And what happens when the display goes away. Window
// thread, context current.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace zv {

// Whether copy_to_front works for this window.
bool sub_buffer_copy_available(SDL_Window* window);

// When the connection to the X server is lost (the session ended), `end` runs instead of the
// library's exit; it must not return.
void end_when_display_lost(SDL_Window* window, void (*end)());

// Whether the window has this size in pixels at the X server now (one round trip). A window
// manager's live resize changes it there before the window's events say so. True where it can't
// be asked.
bool window_has_size(int width, int height);

// Shows the back buffer's pixels x, y (from the bottom left), width, height in the window.
// False when the X server refused the image (the window shrank there in the meantime): the
// window then lacks part of the frame. That error never ends the process.
bool copy_to_front(int x, int y, int width, int height);

// Pixels of the window in the X server's own format, to be put back into it as they are: a GL
// driver wakes threads, draws and reads back for the smallest change, this costs one request.
struct WindowPixels {
  int left = 0, top = 0, width = 0, height = 0;  // in the window, from the top left
  std::vector<uint8_t> bytes;
  bool empty() const { return bytes.empty(); }
};

// Whether this window's pixels can be put so (X11, colours of 8 bits a channel).
bool window_pixels_available(SDL_Window* window);

// `rgba`: width × height pixels, the bottom row first (as GL reads them), for the window's part
// at left, top. Empty where they can't be put.
WindowPixels window_pixels(int left, int top, int width, int height, const uint8_t* rgba);

// Puts them into the window; false when the X server refused an image since the last put or
// copy. That error never ends the process.
bool put_window_pixels(const WindowPixels& pixels);

}  // namespace zv
