// window/back_buffer.h — presenting part of the back buffer, where the GL window system can
// (GLX_MESA_copy_sub_buffer on X11). A window that is never swapped keeps its back buffer: frames
// draw only what changed into it and copy only that to the screen. Window thread, context current.
#pragma once

struct SDL_Window;

namespace zv {

// Whether copy_to_front works for this window.
bool sub_buffer_copy_available(SDL_Window* window);

// Shows the back buffer's pixels x, y (from the bottom left), width, height in the window.
void copy_to_front(int x, int y, int width, int height);

}  // namespace zv
