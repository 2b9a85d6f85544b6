// tests/ui/x_window.cpp — what UI tests ask of a window that xdotool can't: "pixels" writes what
// the X server shows of it (XGetImage, the part that lies on the screen) as binary PPM and prints
// that part's place in the window and the window's size ("x y width height window-width
// window-height"); "close" asks it to close as a window manager does (WM_DELETE_WINDOW).
//
//   zovra-x-window pixels WINDOW-ID OUT.ppm
//   zovra-x-window close WINDOW-ID
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long max = mask >> shift;
  return int(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

int write_pixels(Display* display, Window window, const char* out_path) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    std::fprintf(stderr, "the window is not viewable\n");
    return 1;
  }
  // XGetImage fails unless the whole rectangle is on the screen.
  int at_x = 0, at_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &at_x, &at_y, &child);
  const int screen_w = WidthOfScreen(attributes.screen), screen_h = HeightOfScreen(attributes.screen);
  const int left = std::max(0, -at_x), top = std::max(0, -at_y);
  const int right = std::min(attributes.width, screen_w - at_x), bottom = std::min(attributes.height, screen_h - at_y);
  if (right <= left || bottom <= top) {
    std::fprintf(stderr, "the window is off the screen\n");
    return 1;
  }
  const int width = right - left, height = bottom - top;
  XImage* image = XGetImage(display, window, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "XGetImage failed\n");
    return 1;
  }
  std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      unsigned char* out = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
      out[0] = static_cast<unsigned char>(channel(pixel, image->red_mask));
      out[1] = static_cast<unsigned char>(channel(pixel, image->green_mask));
      out[2] = static_cast<unsigned char>(channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  FILE* file = std::fopen(out_path, "wb");
  if (file == nullptr) return 1;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  std::fwrite(rgb.data(), 1, rgb.size(), file);
  std::fclose(file);
  std::printf("%d %d %d %d %d %d\n", left, top, width, height, attributes.width, attributes.height);
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "pixels" && argc == 4) || (mode == "close" && argc == 3))) {
    std::fprintf(stderr, "usage: %s pixels WINDOW-ID OUT.ppm | close WINDOW-ID\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Window window = Window(std::strtoul(argv[2], nullptr, 0));
  return mode == "close" ? close_window(display, window) : write_pixels(display, window, argv[3]);
}
