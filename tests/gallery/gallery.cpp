// tests/gallery/gallery.cpp — the gallery frame (see gallery.h). Its buttons are a small stand-in
// built on take_rect() and register_label(), the way widgets of the window layer are built.

#include "tests/gallery/gallery.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "runtime/text.h"
#include "window/host.h"
#include "window/icons.h"
#include "window/labels.h"
#include "window/theme.h"
#include "window/toasts.h"
#include "window/toolkit.h"

namespace zv::gallery {

namespace {

unsigned long long g_frames = 0;
bool g_quiet = false;

// Each line is flushed as soon as it is written, so a test reading the output through a pipe sees
// it at once and not when a buffer fills. The text goes out by length, without a format, so a
// percent sign in it is harmless.
void say(const std::string& line) {
  if (g_quiet) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// An unset GALLERY_CASE and an empty one give the same "", which selects the plain gallery.
std::string case_name() {
  const char* value = std::getenv("GALLERY_CASE");
  return value ? value : "";
}

// A button: measure, claim, register, behave, draw. `id` keeps buttons with one text apart.
bool button(std::string_view text, std::string_view id) {
  const TextStyleSpec style = text_style(TextStyle::Button);
  ImFont* font = font_at(style.family, style.size);
  const ImVec2 size = text_size(font, style.size, text);
  const Spacing& gap = spacing();
  // The padding is added on both sides: a text 40 wide with a padding of 8 claims 56. The height
  // never falls below interact_height, however small the font.
  const Rect r = take_rect({size.x + 2 * gap.button_pad_x, std::max(size.y + 2 * gap.button_pad_y, gap.interact_height)});
  register_label(text, r);
  // The item's identity comes from `id` and not from the text, so the two "Save" buttons don't
  // share hover and press state. The begin/end form of GetID needs no terminating zero, which a
  // string_view doesn't promise.
  const ImGuiID item = ImGui::GetID(id.data(), id.data() + id.size());
  bool hovered = false, held = false;
  // ItemAdd comes before ButtonBehavior because ImGui's hover test relies on the item last added.
  // Its result, false for a clipped item, is not used, so a clipped button still runs the steps
  // below.
  ImGui::ItemAdd(to_imrect(r), item);
  const bool clicked = ImGui::ButtonBehavior(to_imrect(r), item, &hovered, &held);
  const Visuals& v = visuals();
  // Held is tested before hovered, since a button being pressed is normally under the pointer too
  // and would otherwise keep the hover look.
  const WidgetLook& look = held ? v.pressed : hovered ? v.hovered : v.inactive;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(look.fill), look.rounding);
  if (look.border.a) list->AddRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(look.border), look.rounding);
  // Centred vertically: with top 10, bottom 34 and a text 14 high, y is (44 - 14) / 2 = 15, which
  // leaves 5 above and 5 below.
  add_text(list, font, style.size, ImVec2(r.left + gap.button_pad_x, (r.top + r.bottom - size.y) / 2), to_imgui(look.text),
           text);
  if (clicked) say("clicked " + std::string(id) + " at frame " + std::to_string(g_frames));
  return clicked;
}

void text(std::string_view line, TextStyle style = TextStyle::Body) {
  const TextStyleSpec spec = text_style(style);
  text_label(line, font_at(spec.family, spec.size), spec.size, visuals().non_interactive.text, available_width());
}

std::string with_icon(std::string_view name, std::string_view words) {
  return std::string(icon(name).view()) + "  " + std::string(words);
}

void print_rect(const char* what, Rect r) {
  char line[160];
  std::snprintf(line, sizeof(line), "%s left=%.1f top=%.1f width=%.1f height=%.1f", what, double(r.left), double(r.top),
                double(r.width()), double(r.height()));
  say(line);
}

void geometry() {
  column(300, [] {
    columns_start(12);
    print_rect("column-0", free_rect());
    next_column();
    print_rect("column-1", free_rect());
    for (int i = 0; i < 11; ++i) next_column();
    print_rect("column-11", free_rect());
    columns_end();
  });
  // Taken before the bar opens, so that "bar-advance" below measures how far the whole bar, once
  // closed by row_end(), moved the free area down: from 100 to 128 it prints 28.0.
  const float before = free_rect().top;
  print_rect("bar-parent-free", free_rect());
  bar_start();
  const Rect first = take_rect({50, 20});
  print_rect("bar-first", first);
  print_rect("bar-free", free_rect());
  row_end();
  char line[80];
  std::snprintf(line, sizeof(line), "bar-advance %.1f", double(free_rect().top - before));
  say(line);
  // One inner column asks for more width than its parent has and one for less, so the output shows
  // how each request is answered.
  column(800, [] {
    column(1000, [] { print_rect("column-1000-in-800", free_rect()); });
    column(100, [] { print_rect("column-100-in-800", free_rect()); });
  });
}

void gallery_body() {
  row_start();
  logo(20);
  button("Save", "save-1");
  button("Save", "save-2");
  button(with_icon("gear", "Settings"), "settings");
  button("Tools  " + std::string(icon("gear").view()), "tools");
  if (button("Light", "light")) set_theme("Light");
  if (button("Dark", "dark")) set_theme("dark");
  if (button("Toast", "toast")) toast("Saved main.zv");
  button("Open", "open");
  row_end();
  // The chord is tested with ImGui's Ctrl modifier, although the printed line calls it cmd+s.
  if (ImGui::IsKeyChordPressed(ImGuiMod_Ctrl | ImGuiKey_S)) say("key cmd+s at frame " + std::to_string(g_frames));

  bar_start();
  button("Close", "close");
  button("Apply", "apply");
  row_end();

  bottom_panel("log", 120, [] {
    scroll_panel("chat-log", [] {
      for (int i = 1; i <= 12; ++i) text("log line " + std::to_string(i), TextStyle::Monospace);
    });
  });
  central_panel([] {
    scroll_panel("main", [] {
      text("Gallery", TextStyle::Heading);
      columns_start(3);
      card([] {
        text("A card in the first column");
        shadow_card("chip");
      });
      next_column();
      card([] {
        row_start();  // left open on purpose: the card closes it
        text("row in a card");
        button("Inside card", "inside-card");
      });
      next_column();
      framed_group("line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8 (the end stays in view)");
      columns_end();
      column(500, [] {
        // Characters of three and four UTF-8 bytes in one line. A hex escape swallows every hex
        // digit after it, so keep a comma, a space or another escape behind each one: a letter
        // from a to f there would change the byte.
        text("Emoji \xF0\x9F\x98\x80, command \xE2\x8C\x98, clipboard \xF0\x9F\x93\x8B, media \xE2\x8F\xB4\xE2\x8F\xB5");
        text(with_icon("folder", "A folder, in the monospace family"), TextStyle::Monospace);
        text("Small text", TextStyle::Small);
      });
    });
  });
}

// The "tick" variant's timer: each tick changes a key no frame reads, and the sixth one also a key
// the frame draws ("tick_toast": queues a notice instead).
constexpr double kTickSeconds = 0.3;
// At 0.3 s apart, the sixth tick comes about 1.5 s after the first.
constexpr int kShownTick = 6;

void gallery_tick() {
  static int ticks = 0;
  ++ticks;
  char line[64];
  std::snprintf(line, sizeof(line), "tick %d t=%.3f", ticks, clock());
  say(line);
  state_set("gallery.tick.unseen", int_to_text(ticks));
  // An equality, so the visible change happens once: from the seventh tick on, only the unseen key
  // changes again.
  if (ticks != kShownTick) return;
  if (case_name() == "tick_toast") {
    toast("From a tick");
  } else {
    state_set("gallery.tick.shown", int_to_text(ticks));
  }
}

}  // namespace

unsigned long long frames() { return g_frames; }
// Silences say() in this file; the widget and editor pages print through functions of their own,
// which don't read this flag.
void set_quiet(bool quiet) { g_quiet = quiet; }

void frame(Area& root) {
  // Counted before anything else, so the pages' tests for frames() == 1 hold during the first
  // frame.
  ++g_frames;
  // Read once and kept for the run. Being static, it can be used in the with_ui() lambda below
  // without a capture.
  static const std::string variant = case_name();
  char line[64];
  std::snprintf(line, sizeof(line), "frame %llu t=%.3f", g_frames, clock());
  say(line);

  if (variant == "outside") row_start();  // no area is current yet
  if (variant == "wake" && g_frames == 1) {
    // Outside any frame: a sleeper thread calls the repaint hook 1.5 s after frame 1.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // The thread outlives this call of frame(), so it needs a buffer of its own and can't use
      // `line`.
      char asked[64];
      std::snprintf(asked, sizeof(asked), "wake asked t=%.3f", clock());
      say(asked);
      // Asked about 0.5 s after frame 1 for 1.0 s ahead, so the frame is due at about 1.5 s; the
      // printed times let a test compare the two.
      wake_after(1.0);
    }).detach();
  }
  if (variant == "job") {
    static bool reported = false;
    if (g_frames == 1) start_shell_job("gallery-sleep", "/", ListValue{"-c", "sleep 3"});
    // The flag is tested first, so the job is no longer polled once its end has been reported.
    if (!reported && job_ready("gallery-sleep")) {
      reported = true;
      std::snprintf(line, sizeof(line), "job done at frame %llu t=%.3f", g_frames, clock());
      say(line);
    }
  }
  if (variant == "tick" || variant == "tick_toast") {
    if (g_frames == 1) set_tick(kTickSeconds, gallery_tick);
    say("frame shows tick " + state_get("gallery.tick.shown").str());
  }
  // Frames keep coming, also while the window is hidden, as a ticking clock would bring them.
  const bool pixel_case = variant == "window_pixels" || variant == "terminal_pixels";
  // Asked anew in every frame, since each frame has to bring the next one. "editor_pixels" takes
  // captures as well but doesn't ask for this.
  if (pixel_case) repaint_within(0.2);
  // The false turns key repeat off, so holding F9 writes one file and not a series.
  if ((pixel_case || variant == "editor_pixels") && ImGui::IsKeyPressed(ImGuiKey_F9, false)) {
    // The frame's own pixels, for comparing with what the X server shows.
    static int shots = 0;
    // Without GALLERY_SHOTS the files go to the current folder. Numbering starts at frame-1.ppm in
    // each run, so a second run in the same folder uses the same names.
    const char* folder = std::getenv("GALLERY_SHOTS");
    const std::string path = std::string(folder ? folder : ".") + "/frame-" + std::to_string(++shots) + ".ppm";
    capture_frame(path);
    say("capture " + path);
  }
  if (variant == "toast" && g_frames == 1) {
    // Joined at once: the toast comes from another thread, yet the call has finished before this
    // frame is drawn.
    std::thread([] { toast("From a job thread"); }).join();
  }
  with_ui(root, [] {
    if (variant == "row_end") row_end();
    if (variant == "next_column") next_column();
    if (variant == "columns_end") columns_end();
    // A page function returns true when the variant is its own and has been drawn. Variants that
    // neither page knows, such as "wake", "job" and "tick", fall through to the gallery body.
    if (widget_page(variant)) return;
    if (editor_page(variant)) return;
    if (variant == "geometry") {
      // Later frames of this variant stay empty, so the geometry is printed once.
      if (g_frames == 1) geometry();
      return;
    }
    gallery_body();
  });
}

}  // namespace zv::gallery
