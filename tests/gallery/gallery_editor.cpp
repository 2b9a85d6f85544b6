// tests/gallery/gallery_editor.cpp — the gallery's editor and terminal pages: "editor" (a code
// editor bound to "buf:demo.zv", printing the bound key whenever it changes; "editor_pixels" the
// same, its frame's own pixels written on F9), "terminal" (the terminal widget running
// GALLERY_TERM_PROGRAM in GALLERY_TERM_FOLDER; "terminal_pixels" the same, its frame's own pixels
// written on F9) and "editor_terminal" (both, the terminal below, with a line for every frame
// drawn).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/state.h"
#include "runtime/text.h"
#include "tests/gallery/gallery.h"
#include "window/host.h"
#include "window/editor/code_editor.h"
#include "window/terminal/terminal_session.h"
#include "window/terminal/terminal_widget.h"
#include "window/widgets.h"

namespace zv::gallery {

namespace {

constexpr std::string_view kEditorKey = "buf:demo.zv";
constexpr std::string_view kDemoText = "fn main() {\n  let total = add(40, 2)  # the answer\n  print(\"sum: \" + str(total))\n}\n";

void say_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Line feeds, tabs and backslashes escaped, so one state is one output line.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

void editor() {
  static std::string last;
  static bool seeded = false;
  if (!seeded) {
    seeded = true;
    state_set(kEditorKey, env_or("GALLERY_EDITOR_TEXT", std::string(kDemoText).c_str()));
    last = state_get(kEditorKey).str();
    if (std::getenv("GALLERY_LIGHT") != nullptr) set_theme("light");
  }
  if (frames() == 1) {
    const Rect r = free_rect();
    char line[160];
    std::snprintf(line, sizeof(line), "rect editor left=%.1f top=%.1f width=%.1f height=%.1f", double(r.left),
                  double(r.top), double(r.width()), double(r.height()));
    say_line(line);
  }
  const StrValue text = code_editor(kEditorKey);
  const std::string stored = state_get(kEditorKey).str();
  if (stored != text.view()) say_line("editor key differs from the returned text");
  if (text.view() != last) {
    last = text.str();
    say_line("editor text=" + escaped(last) + " at frame " + std::to_string(frames()));
  }
}

// Prints the session's screen whenever a frame shows it changed, and the frame that first
// knows the program ended, so tests can tell which frame put the program's output on screen.
void report_terminal(const StrValue& folder, const StrValue& program) {
  static std::string last;
  static bool ended = false;
  TerminalRegistry& registry = TerminalRegistry::instance();
  auto held = registry.lock();
  // The widget has just found or tried to start it, so this starts nothing.
  const TerminalRegistry::Found found = registry.find_or_start(held, "gallery", folder.view(), program.view(), 24, 80);
  if (found.session == nullptr) return;
  TerminalSnapshot view;
  found.session->snapshot(view);
  std::string text;
  for (uint16_t row = 0; row < view.rows; ++row) {
    const std::string line = terminal_row_text(view, row);
    if (!line.empty()) text += (text.empty() ? "" : "|") + line;
  }
  char when[64];
  std::snprintf(when, sizeof(when), " at frame %llu t=%.3f", frames(), clock());
  if (text != last) {
    last = text;
    say_line("terminal text=" + text + when);
  }
  if (!ended && !found.session->alive()) {
    ended = true;
    say_line(std::string("terminal ended") + when);
  }
}

void terminal() {
  label("Terminal");
  const StrValue folder(env_or("GALLERY_TERM_FOLDER", "/tmp"));
  const StrValue program(env_or("GALLERY_TERM_PROGRAM", "/bin/sh"));
  terminal_widget("gallery", folder, program);
  report_terminal(folder, program);
}

void say_drawn(const FrameReport& report) { say_line("drawn " + std::to_string(report.index)); }

}  // namespace

bool editor_page(std::string_view variant) {
  if (variant == "editor_terminal") {
    if (frames() == 1) set_frame_observer(say_drawn);
    bottom_panel("flood", 300, [] { terminal(); });
    central_panel([] { editor(); });
    return true;
  }
  if (variant == "editor" || variant == "editor_pixels") {
    editor();
    return true;
  }
  if (variant == "terminal" || variant == "terminal_pixels") {
    terminal();
    return true;
  }
  return false;
}

}  // namespace zv::gallery
