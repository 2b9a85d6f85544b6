// window/back_buffer.cpp — the X11 side of the window: GLX's sub-buffer copy, looked up at run
// time through SDL so that nothing links to GLX, the window's size at the X server, images put
// into the window straight, the X errors a copy to a window that just shrank brings, and the end
// of the display connection. Xlib comes in through SDL's window-system header and is reached
// through the library SDL loaded. Other window systems have none of these. Window thread only.

#include "window/back_buffer.h"

#include <SDL.h>
#include <SDL_loadso.h>
#include <SDL_syswm.h>
#include <X11/Xproto.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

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

void* xlib() {
  static void* const library = SDL_LoadObject("libX11.so.6");  // the one SDL already has loaded
  return library;
}

// The window's X11 display and id; false on other window systems.
bool x11_of(SDL_Window* window, SDL_SysWMinfo& info) {
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

void catch_refused_puts(Display* display) {
  static bool caught = false;
  if (std::exchange(caught, true) || xlib() == nullptr) return;
  const auto set = reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(xlib(), "XSetErrorHandler"));
  const auto query = reinterpret_cast<QueryExtension>(SDL_LoadFunction(xlib(), "XQueryExtension"));
  g_glx.get_geometry = reinterpret_cast<GetGeometry>(SDL_LoadFunction(xlib(), "XGetGeometry"));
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
  if (!x11_of(window, info)) return;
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
  if (!x11_of(window, info) || xlib() == nullptr) return;
  const auto set = reinterpret_cast<SetIoErrorHandler>(SDL_LoadFunction(xlib(), "XSetIOErrorHandler"));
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

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
using CreateImage = XImage* (*)(Display*, Visual*, unsigned, int, int, char*, unsigned, unsigned, int, int);
using PutImage = int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
using CreateGc = GC (*)(Display*, Drawable, unsigned long, XGCValues*);
using Flush = int (*)(Display*);
using GetWindowAttributes = Status (*)(Display*, Window, XWindowAttributes*);

struct Puts {
  bool looked_up = false;
  bool usable = false;
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  unsigned depth = 0;
  GC gc = nullptr;
  CreateImage create_image = nullptr;
  PutImage put_image = nullptr;
  Flush flush = nullptr;
};

Puts g_puts;

void look_up_puts(SDL_Window* window) {
  Puts& x = g_puts;
  x.looked_up = true;
  SDL_SysWMinfo info;
  if (!x11_of(window, info) || xlib() == nullptr) return;
  const auto attributes_of = reinterpret_cast<GetWindowAttributes>(SDL_LoadFunction(xlib(), "XGetWindowAttributes"));
  const auto create_gc = reinterpret_cast<CreateGc>(SDL_LoadFunction(xlib(), "XCreateGC"));
  x.create_image = reinterpret_cast<CreateImage>(SDL_LoadFunction(xlib(), "XCreateImage"));
  x.put_image = reinterpret_cast<PutImage>(SDL_LoadFunction(xlib(), "XPutImage"));
  x.flush = reinterpret_cast<Flush>(SDL_LoadFunction(xlib(), "XFlush"));
  if (attributes_of == nullptr || create_gc == nullptr || x.create_image == nullptr || x.put_image == nullptr ||
      x.flush == nullptr) {
    return;
  }
  x.display = info.info.x11.display;
  x.window = info.info.x11.window;
  XWindowAttributes attributes;
  if (!attributes_of(x.display, x.window, &attributes) || attributes.visual == nullptr) return;
  // Channels of 8 bits as GL's, and at most one more of alpha: the driver's own copy puts those
  // values as they are (a direct-colour visual's map then applies to both alike).
  const Visual& v = *attributes.visual;
  const bool eight_bits = std::popcount(v.red_mask) == 8 && std::popcount(v.green_mask) == 8 &&
                          std::popcount(v.blue_mask) == 8;
  if ((v.c_class != TrueColor && v.c_class != DirectColor) || !eight_bits ||
      (attributes.depth != 24 && attributes.depth != 32)) {
    return;
  }
  x.visual = attributes.visual;
  x.depth = unsigned(attributes.depth);
  x.gc = create_gc(x.display, x.window, 0, nullptr);
  if (x.gc == nullptr) return;
  catch_refused_puts(x.display);
  x.usable = true;
}

// An image of the window's format over `bytes` (which it doesn't own), or null.
XImage* image_over(uint8_t* bytes, int width, int height) {
  return g_puts.create_image(g_puts.display, g_puts.visual, g_puts.depth, ZPixmap, 0, reinterpret_cast<char*>(bytes),
                             unsigned(width), unsigned(height), 32, 0);
}

void let_go(XImage* image) {
  image->data = nullptr;  // not the image's to free
  image->f.destroy_image(image);
}

unsigned long channel_bits(uint8_t value, unsigned long mask) {
  return static_cast<unsigned long>(value) << std::countr_zero(mask);
}
#endif

}  // namespace

bool window_pixels_available(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!g_puts.looked_up) look_up_puts(window);
  return g_puts.usable;
#else
  (void)window;
  return false;
#endif
}

WindowPixels window_pixels(int left, int top, int width, int height, const uint8_t* rgba) {
  WindowPixels pixels;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!g_puts.usable || width <= 0 || height <= 0) return pixels;
  XImage* image = image_over(nullptr, width, height);
  if (image == nullptr) return pixels;
  pixels.bytes.resize(size_t(image->bytes_per_line) * size_t(height));
  image->data = reinterpret_cast<char*>(pixels.bytes.data());
  const Visual& v = *g_puts.visual;
  const unsigned long alpha_mask = g_puts.depth == 32 ? 0xFFFFFFFFul & ~(v.red_mask | v.green_mask | v.blue_mask) : 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = rgba + size_t(height - 1 - y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x, from += 4) {
      unsigned long pixel = channel_bits(from[0], v.red_mask) | channel_bits(from[1], v.green_mask) |
                            channel_bits(from[2], v.blue_mask);
      if (alpha_mask != 0) pixel |= channel_bits(from[3], alpha_mask);
      image->f.put_pixel(image, x, y, pixel);
    }
  }
  let_go(image);
  pixels.left = left;
  pixels.top = top;
  pixels.width = width;
  pixels.height = height;
#else
  (void)left, (void)top, (void)width, (void)height, (void)rgba;
#endif
  return pixels;
}

bool put_window_pixels(const WindowPixels& pixels) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!g_puts.usable || pixels.empty()) return false;
  XImage* image = image_over(const_cast<uint8_t*>(pixels.bytes.data()), pixels.width, pixels.height);
  if (image == nullptr) return false;
  g_puts.put_image(g_puts.display, g_puts.window, g_puts.gc, image, 0, 0, pixels.left, pixels.top,
                   unsigned(pixels.width), unsigned(pixels.height));
  let_go(image);
  g_puts.flush(g_puts.display);  // nothing else sends it before the window next waits
  return !g_put_refused.exchange(false);
#else
  (void)pixels;
  return false;
#endif
}

}  // namespace zv
