// tests/ui/signin_frame.cpp — a small frame around the sign-in screen and the account card for
// the sign-in UI tests: the start-up gate (no device id: the sign-in screen), the screen in its
// centred 400-point column below 90 points, and a main screen that holds only the account card.
// It prints every change of "screen" and "signin.msg" on stdout, with the frame it happened in.
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/state.h"
#include "studio/core.h"
#include "studio/signin.h"
#include "window/host.h"
#include "window/layout.h"
#include "window/widgets.h"

namespace {

uint64_t g_frame = 0;
std::string g_screen, g_message;

void report(const char* what, std::string& seen, std::string_view now) {
  if (seen == now) return;
  seen = now;
  std::printf("%s %s at frame %llu\n", what, seen.c_str(), static_cast<unsigned long long>(g_frame));
  std::fflush(stdout);
}

void frame(zv::Area& root) {
  ++g_frame;
  zv::with_ui(root, [] {
    if (zv::state_get("boot").empty()) {
      zv::state_set("boot", "done");
      zv::state_set("screen", zv::device_field("id").empty() ? "signin" : "main");
    }
    if (zv::state_get("screen").view() == "signin") {
      zv::central_panel([] {
        zv::vertical_space(90);
        zv::column(400, [] { zv::signin_screen(); });
      });
    } else {
      zv::central_panel([] {
        zv::heading("Main screen");
        zv::card([] { zv::account_page(); });
      });
    }
  });
  report("screen", g_screen, zv::state_get("screen").view());
  report("msg", g_message, zv::state_get("signin.msg").view());
}

}  // namespace

int main() { zv::run_program(frame); }
