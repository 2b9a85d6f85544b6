// tests/gallery/gallery_widgets.cpp — the gallery's widget pages: every widget built-in of the
// window layer in one frame, printing what was clicked, chosen and typed, and where the widgets
// are (on the first frame), for the UI tests.

#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "runtime/text.h"
#include "tests/gallery/gallery.h"
#include "window/chat.h"
#include "window/fields.h"
#include "window/icons.h"
#include "window/keys.h"
#include "window/layout.h"
#include "window/theme.h"
#include "window/toolkit.h"
#include "window/widgets.h"

namespace zv::gallery {

namespace {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string at_frame() { return " at frame " + std::to_string(frames()); }

// The rectangle of the widget just drawn, printed once (first frame).
void where_is(const char* name) {
  if (frames() != 1) return;
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  char line[160];
  std::snprintf(line, sizeof(line), "rect %s left=%.1f top=%.1f width=%.1f height=%.1f", name, double(lo.x), double(lo.y),
                double(hi.x - lo.x), double(hi.y - lo.y));
  say(line);
}

void clicked(bool was, const char* what) {
  if (was) say(std::string("clicked ") + what + at_frame());
}

ListValue list_of(std::initializer_list<const char*> texts) {
  ListValue out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

// The Dark / Light strip that every page starts with; the theme is the window's, so it is shared.
void theme_strip() {
  static std::string theme = "Dark";
  const StrValue picked = segmented(list_of({"Dark", "Light"}), theme);
  where_is("theme-strip");
  if (picked.view() != theme) {
    theme = picked.str();
    set_theme(theme);
    say("theme " + theme + at_frame());
  }
}

void text_and_buttons() {
  row_start();
  theme_strip();
  spinner();
  row_end();

  heading("Widgets");
  label("A label with %s and %n in it, drawn as text");
  secondary_label("A secondary label");
  caption("A caption in the small style");
  muted_label("SECTION");
  divider();

  row_start();
  clicked(button("Save"), "button-1");
  where_is("button-1");
  clicked(button("Save"), "button-2");  // the same text twice: two buttons
  clicked(button("Run##1"), "button-hash");
  clicked(accent_button("Publish"), "accent");
  where_is("accent");
  clicked(icon_button(icon("gear"), "Settings"), "icon-gear");
  clicked(icon_button(icon("trash"), ""), "icon-trash");
  if (button("Copy")) {
    copy_to_clipboard("copied text");
    say("copy" + at_frame());
  }
  row_end();
  vertical_space(12);
}

void rows() {
  static bool done = false;
  if (list_row("Write the widget tests", done)) {
    done = !done;
    say(std::string("clicked list-row done=") + (done ? "1" : "0") + at_frame());
  }
  std::string long_task = "A long task that wraps onto more lines:";
  for (int i = 0; i < 40; ++i) long_task += " words";
  list_row(long_task + " " + std::string(300, 'x'), true);  // and a word longer than the row

  static bool open = true;
  static std::string selected = "hello";
  const struct {
    const char* name;
    int64_t depth;
    const char* kind;
  } tree[] = {{"hello", 0, "project"}, {"notes", 1, "folder"}, {"main.zv", 2, "file"}, {"plan.zvp", 2, "file"},
              {"readme.md", 2, "file"},  {"team", 0, "space"}};
  for (const auto& row : tree) {
    const int64_t result = tree_row(row.name, row.depth, row.kind, open, selected == row.name);
    if (std::string(row.name) == "hello") where_is("tree-hello");
    if (result != kRowNone) {
      say(std::string("tree ") + row.name + " " + std::to_string(result) + at_frame());
      selected = row.name;
      if (std::string(row.name) == "hello" && result != kRowSecondaryClicked) open = !open;
    }
    const StrValue chosen = row_context_menu(list_of({"Rename", "-", "Delete file"}));
    if (!chosen.empty()) say(std::string("context ") + row.name + ": " + chosen.str() + at_frame());
  }
}

void menus_and_fields() {
  row_start();
  const StrValue chosen = menu_row("Menu", list_of({"New", "A > x", "-", "A > y", "A > -", " > blank", "B > z > deep"}));
  if (!chosen.empty()) say("menu " + chosen.str() + at_frame());
  static std::string mode = "View";
  const StrValue picked = segmented(list_of({"View", "Edit"}), mode);
  if (picked.view() != mode) {
    mode = picked.str();
    say("segmented " + mode + at_frame());
  }
  row_end();

  static std::string last_text = "\x01";  // nothing printed yet
  const StrValue typed = text_input("claude key", "preset");
  where_is("text-input");
  const StrValue stored = state_get("claude key");
  if (stored.view() != last_text) {
    last_text = stored.str();
    say("state claude key=" + last_text + (typed == stored ? "" : " (returned " + typed.str() + ")") + at_frame());
  }
  password_input("api key");

  row_start();
  avatar("ada@example.com");
  avatar("");
  avatar("\xC3\x9F");  // ß
  row_end();
  card([] { hint_label_body("USERS", "1,204"); });
}

void keys() {
  const bool first = key_combo("cmd+s");
  const bool second = key_combo("cmd+s");
  const bool plain = key_combo("s");
  if (first || second || plain) {
    say(std::string("key_combo first=") + (first ? "1" : "0") + " second=" + (second ? "1" : "0") +
        " plain=" + (plain ? "1" : "0") + at_frame());
  }
}

// The prompt dialog: asked until it answers. In the "prompt_same_frame" variants the gallery feeds
// the toolkit itself, so that the release on OK and the Escape press land in one frame.
// In "prompt_prefilled" a click on Rename opens the dialog with a name in its field, as the
// explorer's Rename does, and the frame its field first has the focus is told.
void prompt(std::string_view variant) {
  static bool answered = false, focused = false, opened = variant != "prompt_prefilled";
  if (answered) return;
  if (!opened) {
    const bool clicked = zv::button("Rename");
    where_is("rename");
    if (!clicked) return;
    opened = true;
    state_set("dialog.text", "util.zv");
  }
  label("Behind the dialog");
  const int64_t answer = prompt_dialog("Rename %s##1", "New name for %n:");
  if (answer != kPromptOpen) {
    answered = true;
    say("prompt " + std::to_string(answer) + " text=" + state_get("dialog.text").str() + at_frame());
    return;
  }
  // The field's own focus: while a slow click's press and release fall in two frames, the active
  // item of the dialog's first frame may still be the Rename button.
  if (variant == "prompt_prefilled" && !focused && ImGui::GetActiveID() != 0 &&
      ImGui::GetInputTextState(ImGui::GetActiveID()) != nullptr) {
    focused = true;
    say("field focused" + at_frame());
  }
  if (variant == "prompt" || variant == "prompt_prefilled") return;
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigInputTrickleEventQueue = false;
  ImGuiWindow* dialog = ImGui::FindWindowByName("##zovr-prompt");
  if (dialog == nullptr) return;
  // OK is the first button of the last row, inside the window's margin.
  const ImVec2 ok(dialog->Pos.x + spacing().window_margin + 12, dialog->Pos.y + dialog->Size.y - spacing().window_margin - 13);
  if (frames() == 4) {
    io.AddMousePosEvent(ok.x, ok.y);
    io.AddMouseButtonEvent(0, true);
  } else if (frames() == 5) {
    io.AddMouseButtonEvent(0, false);
    if (variant == "prompt_same_frame") io.AddKeyEvent(ImGuiKey_Escape, true);
  } else if (frames() == 6) {
    io.AddKeyEvent(ImGuiKey_Escape, false);
  }
}

// Says when a popup (a menu) or a tooltip window starts or stops being shown in this frame.
void report_shown_windows() {
  static bool popup_was = false, tooltip_was = false;
  bool popup = false, tooltip = false;
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (!window->Active || window->Hidden) continue;
    if (window->Flags & ImGuiWindowFlags_Tooltip) tooltip = true;
    else if (window->Flags & ImGuiWindowFlags_Popup) popup = true;
  }
  if (popup != popup_was) say(std::string("popup ") + (popup ? "shown" : "gone") + at_frame());
  if (tooltip != tooltip_was) say(std::string("tooltip ") + (tooltip ? "shown" : "gone") + at_frame());
  popup_was = popup;
  tooltip_was = tooltip;
}

// A menu, a tooltip and a job for frames drawn on demand. The job's end is read after the label
// that shows it has been drawn, so only a later frame can show it.
void on_demand() {
  row_start();
  menu_row("Menu", list_of({"New", "Open"}));
  where_is("menu");
  icon_button(icon("gear"), "Settings");
  where_is("gear");
  if (button("Job")) start_shell_job("gallery-short", "/", ListValue{"-c", "sleep 0.5"});
  where_is("job");
  row_end();
  static bool shown = false;
  label(state_get("gallery.job").view());
  if (!shown && state_is("gallery.job", "job done")) {
    shown = true;
    say("job shown" + at_frame());
  }
  if (job_ready("gallery-short") && !state_is("gallery.job", "job done")) {
    state_set("gallery.job", "job done");
    say("job seen" + at_frame());
  }
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) say("release" + at_frame());
  report_shown_windows();
}

// Runs a drawing that spans the available width in a top-down area and prints the rectangle it
// took on the first frame (such drawings are no toolkit items, so where_is can't see them).
template <class F>
void measured(const char* name, F&& draw) {
  const Rect before = free_rect();
  draw();
  if (frames() != 1) return;
  const float height = free_rect().top - before.top - spacing().item_y;
  char line[160];
  std::snprintf(line, sizeof(line), "rect %s left=%.1f top=%.1f width=%.1f height=%.1f", name, double(before.left),
                double(before.top), double(before.width()), double(height));
  say(line);
}

// Boxes, bars, headings and callouts: a theme strip, then each built-in with the rectangle it
// took printed on the first frame.
void boxes() {
  row_start();
  theme_strip();
  row_end();
  section_heading("Section heading");
  measured("metric-box", [] {
    framed_box({14, 12, 12, kCardFill, kContainerBorder, 1}, [] { hint_label_body("Tasks done", "3 / 5"); });
  });
  vertical_space(6);
  framed_box({14, 10, 10, kAccentTint, {}, 0}, [] {
    callout_row("A callout: the glyph in the accent colour, then text that wraps inside the box when it runs on "
                "longer than one line of the gallery's window, which this sentence does on purpose, and then some "
                "more words so that it really does.");
  });
  vertical_space(6);
  columns_start(3);
  for (const char* text : {"One", "Two"}) {
    framed_box({14, 12, 12, kCardFill, kContainerBorder, 1}, [text] { label(text); });
    next_column();
  }
  framed_box({14, 10, 10, kAccentTint, {}, 0}, [] {
    callout_row("A narrow callout wraps its text beside the glyph, so that its second line starts under its first "
                "word and never under the glyph.");
  });
  columns_end();
  for (double fraction : {0.0, 0.35, 1.0, 1.5, -0.2, std::nan("")}) {
    vertical_space(6);
    if (fraction == 0.35) measured("progress-35", [] { progress_bar(0.35); });
    else progress_bar(fraction);
  }
  row_start();
  label("In a row:");
  progress_bar(0.5);  // at least 96 wide where a row leaves no width
  row_end();
}

// The chat built-ins: names, prose, code with and without colours, small buttons and the chat
// field, whose consumed Enter is printed with the text it held.
void chat() {
  row_start();
  theme_strip();
  row_end();
  constexpr std::string_view kProgram = "fn main():\n    let count = 3  # how many greetings\n    print(\"hello\")\n";
  column(520, [&] {
    framed_box({12, 10, 12, kCardFill, kContainerBorder, 1}, [&] {
      name_label("Claude", kAccentColor);
      prose_label("Plain prose wraps at the width of its box, so this sentence runs on to a second line of the page.",
                  false);
      prose_label("Muted prose, as the notes of the Studio show it.", true);
      measured("code-highlighted", [&] {
        framed_box({10, 10, 8, kFieldFill, kContainerBorder, 1}, [&] { code_view(kProgram, true); });
      });
      measured("code-plain", [&] {
        framed_box({10, 10, 8, kFieldFill, kContainerBorder, 1}, [&] { code_view(kProgram, false); });
      });
      row_start();
      clicked(small_button("Use in editor"), "small-use");
      clicked(small_button("Copy"), "small-copy");
      row_end();
    });
    vertical_space(8);
    ChatInputReport report;
    measured("chat-field", [&] { report = chat_input_field("gallery.chat", "Ask anything…", 52); });
    if (report.enter) say("chat enter text=" + state_get("gallery.chat").str() + at_frame());
  });
}

}  // namespace

bool widget_page(std::string_view variant) {
  if (variant == "chat") {
    chat();
    return true;
  }
  if (variant == "boxes") {
    boxes();
    return true;
  }
  if (variant == "on_demand") {
    on_demand();
    return true;
  }
  if (variant == "widgets") {
    keys();
    text_and_buttons();
    rows();
    menus_and_fields();
    return true;
  }
  if (variant == "prompt" || variant == "prompt_same_frame" || variant == "prompt_ok_click" ||
      variant == "prompt_prefilled") {
    prompt(variant);
    return true;
  }
  return false;
}

}  // namespace zv::gallery
