// window/back_buffer.cpp — the X11 side of the window: GLX's sub-buffer copy, looked up at run
// time through SDL so that nothing links to GLX, the window's size at the X server, the X errors
// a copy to a window that just shrank brings, and the end of the display connection. Xlib comes
// in through SDL's window-system header and is reached through the library SDL loaded. Other
// window systems have none of these. Window thread only.

#include "window/back_buffer.h"

#include <SDL.h>
#include <SDL_loadso.h>
#include <SDL_syswm.h>
#include <X11/Xproto.h>

#include <atomic>
#include <cstring>

namespace zv {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
using QueryExtensions = const char* (*)(Display*, int);
using CurrentDrawable = unsigned long (*)();  // GLXDrawable
using CopySubBuffer = void (*)(Display*, unsigned long, int, int, int, int);
using GetGeometry = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
using QueryExtension = Bool (*)(Display*, const char*, int*, int*, int*);
using ErrorHandler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

constexpr unsigned char kShmPutImage = 3;  // X_ShmPutImage, MIT-SHM's minor opcode

struct Glx {
  bool looked_up = false;
  bool usable = false;
  Display* display = nullptr;
  unsigned long drawable = 0;
  CopySubBuffer copy_sub_buffer = nullptr;
  GetGeometry get_geometry = nullptr;
};

Glx g_glx;

// Putting the back buffer's image into the window (the driver's sub-buffer copy and swap do it
// with MIT-SHM, else with PutImage) fails with BadValue when the window shrank at the X server
// after the driver last sized the buffer: a window manager's live resize does that for every
// pointer step. Such a failure only means the image did not arrive; every other error goes on to
// the handler before, Xlib's own, which ends the process.
ErrorHandler g_previous_handler = nullptr;
int g_shm_opcode = -1;
std::atomic<bool> g_put_refused{false};

int on_x_error(Display* display, XErrorEvent* error) {
  const bool put = (g_shm_opcode > 0 && error->request_code == g_shm_opcode && error->minor_code == kShmPutImage) ||
                   error->request_code == X_PutImage;
  if (put) {
    g_put_refused.store(true);
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, error) : 0;
}

void catch_refused_puts(Display* display) {
  void* xlib = SDL_LoadObject("libX11.so.6");  // the one SDL already has loaded
  if (xlib == nullptr) return;
  const auto set = reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(xlib, "XSetErrorHandler"));
  const auto query = reinterpret_cast<QueryExtension>(SDL_LoadFunction(xlib, "XQueryExtension"));
  g_glx.get_geometry = reinterpret_cast<GetGeometry>(SDL_LoadFunction(xlib, "XGetGeometry"));
  if (set == nullptr || query == nullptr) return;
  int first_event = 0, first_error = 0;
  if (!query(display, "MIT-SHM", &g_shm_opcode, &first_event, &first_error)) g_shm_opcode = -1;
  g_previous_handler = set(on_x_error);
}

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
  catch_refused_puts(g_glx.display);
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

bool window_has_size(int width, int height) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!g_glx.usable || g_glx.get_geometry == nullptr) return true;
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!g_glx.get_geometry(g_glx.display, g_glx.drawable, &root, &x, &y, &w, &h, &border, &depth)) return false;
  return int(w) == width && int(h) == height;
#else
  (void)width, (void)height;
  return true;
#endif
}

bool copy_to_front(int x, int y, int width, int height) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (g_glx.usable) g_glx.copy_sub_buffer(g_glx.display, g_glx.drawable, x, y, width, height);
  // A refusal that Xlib reads only later (at its next look at the connection) is counted by the
  // next copy: that frame is then shown whole, which costs a swap and nothing else.
  return !g_put_refused.exchange(false);
#else
  (void)x, (void)y, (void)width, (void)height;
  return true;
#endif
}

}  // namespace zv
