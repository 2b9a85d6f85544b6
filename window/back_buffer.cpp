// window/back_buffer.cpp — the X11 side of the window: GLX's sub-buffer copy, looked up at run
// time through SDL so that nothing links to GLX, and the end of the display connection. Xlib
// comes in through SDL's window-system header and is reached through the library SDL loaded.
// Other window systems have neither. Window thread only.

#include "window/back_buffer.h"

#include <SDL.h>
#include <SDL_loadso.h>
#include <SDL_syswm.h>

#include <cstring>

namespace zv {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
using QueryExtensions = const char* (*)(Display*, int);
using CurrentDrawable = unsigned long (*)();  // GLXDrawable
using CopySubBuffer = void (*)(Display*, unsigned long, int, int, int, int);

struct Glx {
  bool looked_up = false;
  bool usable = false;
  Display* display = nullptr;
  unsigned long drawable = 0;
  CopySubBuffer copy_sub_buffer = nullptr;
};

Glx g_glx;

bool listed(const char* list, const char* name) {
  // Whole names only: the list is separated by spaces.
  for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
    const char after = at[std::strlen(name)];
    if ((at == list || at[-1] == ' ') && (after == ' ' || after == '\0')) return true;
  }
  return false;
}

void look_up_glx(SDL_Window* window) {
  g_glx.looked_up = true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  const auto extensions = reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  const auto current_drawable = reinterpret_cast<CurrentDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
  g_glx.copy_sub_buffer = reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  if (extensions == nullptr || current_drawable == nullptr || g_glx.copy_sub_buffer == nullptr) return;
  g_glx.drawable = current_drawable();
  if (g_glx.drawable == 0) return;  // SDL draws through EGL on this X server
  // Only a listed extension may be used: a request the server doesn't know ends the program.
  const char* list = extensions(info.info.x11.display, DefaultScreen(info.info.x11.display));
  g_glx.usable = list != nullptr && listed(list, "GLX_MESA_copy_sub_buffer");
  g_glx.display = info.info.x11.display;
}
#endif

}  // namespace

bool sub_buffer_copy_available(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!g_glx.looked_up) look_up_glx(window);
  return g_glx.usable;
#else
  (void)window;
  return false;
#endif
}

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
using IoErrorHandler = int (*)(Display*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

void (*g_display_lost)() = nullptr;

int display_lost(Display*) {
  g_display_lost();  // does not return: Xlib would end the process itself
  return 0;
}
#endif

}  // namespace

void end_when_display_lost(SDL_Window* window, void (*end)()) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  void* xlib = SDL_LoadObject("libX11.so.6");  // the one SDL already has loaded
  if (xlib == nullptr) return;
  const auto set = reinterpret_cast<SetIoErrorHandler>(SDL_LoadFunction(xlib, "XSetIOErrorHandler"));
  if (set == nullptr) return;
  g_display_lost = end;
  set(display_lost);
#else
  (void)window, (void)end;
#endif
}

void copy_to_front(int x, int y, int width, int height) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (g_glx.usable) g_glx.copy_sub_buffer(g_glx.display, g_glx.drawable, x, y, width, height);
#else
  (void)x, (void)y, (void)width, (void)height;
#endif
}

}  // namespace zv
