// bench/key_latency_bench.cpp — key event to changed pixels, read from the X server's own
// framebuffer: Xvfb started with -fbdir keeps its screen in a file (XWD), which this probe maps
// and polls, so no X round trip sits between the drawing and the reading. Each key goes in as an
// XTEST event (what a keyboard sends; libXtst is reached at run time, as xdotool has it), into the
// focused window; the time runs from the event's flush to the first pixel of the window that
// differs from before it. Prints the median, 90th percentile and maximum in milliseconds, and
// adds each key's milliseconds, a line each, to SAMPLES-FILE when given.
//
//   key_latency_bench FBDIR WINDOW-ID NAME [KEYS [GAP-MS [SAMPLES-FILE]]]
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FBDIR WINDOW-ID NAME [KEYS [GAP-MS [SAMPLES-FILE]]]\n", argv[0]);
    return 2;
  }
  const std::string screen_file = std::string(argv[1]) + "/Xvfb_screen0";
  const Window window = Window(std::strtoul(argv[2], nullptr, 0));
  const char* name = argv[3];
  const int keys = argc > 4 ? std::atoi(argv[4]) : 40;
  const int gap_ms = argc > 5 ? std::atoi(argv[5]) : 150;

  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  const auto fake_key = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (fake_key == nullptr || display == nullptr) {
    std::fprintf(stderr, "%s: no XTEST or no display\n", name);
    return 1;
  }
  const int fd = open(screen_file.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "%s: can't read %s\n", name, screen_file.c_str());
    return 1;
  }
  const auto* file = static_cast<const unsigned char*>(mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0));
  // XWD: a header of 25 big-endian words, the window's name, the colour map, then the pixels.
  const uint32_t header_size = be32(file), bits_per_pixel = be32(file + 11 * 4), bytes_per_line = be32(file + 12 * 4);
  const uint32_t colours = be32(file + 19 * 4), screen_w = be32(file + 4 * 4), screen_h = be32(file + 5 * 4);
  const unsigned char* pixels = file + header_size + colours * 12;
  if (bits_per_pixel != 32) {
    std::fprintf(stderr, "%s: %u bits a pixel\n", name, bits_per_pixel);
    return 1;
  }

  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  int at_x = 0, at_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &at_x, &at_y, &child);
  const int left = std::max(0, at_x), top = std::max(0, at_y);
  const int right = std::min(int(screen_w), at_x + attributes.width), bottom = std::min(int(screen_h), at_y + attributes.height);
  const size_t row_bytes = size_t(right - left) * 4;
  auto row = [&](int y) { return pixels + size_t(y) * bytes_per_line + size_t(left) * 4; };
  std::vector<unsigned char> before(row_bytes * size_t(bottom - top));

  std::vector<double> latencies;
  const KeyCode letters[] = {XKeysymToKeycode(display, XK_a), XKeysymToKeycode(display, XK_s),
                             XKeysymToKeycode(display, XK_d), XKeysymToKeycode(display, XK_f)};
  for (int k = 0; k < keys; ++k) {
    for (int y = top; y < bottom; ++y) std::memcpy(before.data() + row_bytes * size_t(y - top), row(y), row_bytes);
    const KeyCode code = letters[k % 4];
    fake_key(display, code, True, 0);
    fake_key(display, code, False, 0);
    XFlush(display);
    const double sent = now_ms();
    double seen = -1;
    while (now_ms() - sent < 1000) {
      for (int y = top; y < bottom && seen < 0; ++y) {
        if (std::memcmp(before.data() + row_bytes * size_t(y - top), row(y), row_bytes) != 0) seen = now_ms();
      }
      if (seen >= 0) break;
    }
    if (seen >= 0) latencies.push_back(seen - sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  XCloseDisplay(display);
  if (latencies.empty()) {
    std::printf("%s: no key changed the screen\n", name);
    return 1;
  }
  if (argc > 6) {
    FILE* samples = std::fopen(argv[6], "a");
    if (samples == nullptr) {
      std::fprintf(stderr, "%s: can't write %s\n", name, argv[6]);
      return 1;
    }
    for (const double ms : latencies) std::fprintf(samples, "%.3f\n", ms);
    std::fclose(samples);
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, size_t(q * double(latencies.size())))]; };
  std::printf("%s: key to pixels median %.1f ms, p90 %.1f ms, max %.1f ms (%zu of %d keys)\n", name, at(0.5), at(0.9),
              latencies.back(), latencies.size(), keys);
  return 0;
}
