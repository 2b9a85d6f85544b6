// tests/window/text_cursor_test.cpp — the text cursor of the code editor, the one-line fields and
// the chat box: the theme's 2 points of #C0DEFF (dark), blinking evenly, 0.5 s on and 0.5 s off,
// from the moment the widget took the keyboard.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/state.h"
#include "tests/support/headless.h"
#include "window/chat.h"
#include "window/editor/code_editor.h"
#include "window/fields.h"
#include "window/theme.h"
#include "window/toolkit.h"

namespace zv {
namespace {

// The width of the cursor the last frame drew (a filled rectangle in the cursor's colour), or 0.
float cursor_width() {
  const ImU32 colour = to_imgui(visuals().text_cursor);
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
      if (v[i].col == colour && v[i + 1].col == colour && v[i + 2].col == colour && v[i + 3].col == colour) {
        return v[i + 2].pos.x - v[i].pos.x;
      }
    }
  }
  return 0;
}

TEST(TextCursor, BlinksEvenlyInTheThemesColourInEveryTextWidget) {
  struct Case {
    const char* what;
    std::function<void()> draw;
    ImVec2 click;
  };
  const Case cases[] = {
      {"code editor", [] { code_editor(StrValue("buf:cursor-test.zv")); }, ImVec2(300, 20)},
      {"one-line field", [] { text_input("cursor-test field", "abc"); }, ImVec2(100, 13)},
      {"chat box", [] { chat_input_field("cursor-test chat", "Ask", 90); }, ImVec2(100, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Headless ui(true);
    set_light_theme_flag(false);
    state_set("buf:cursor-test.zv", "fn main():\n    pass\n");
    ImGuiIO& io = ImGui::GetIO();
    ui.frame([&] { c.draw(); });
    io.AddMousePosEvent(c.click.x, c.click.y);
    io.AddMouseButtonEvent(0, true);
    ui.frame([&] { c.draw(); });
    io.AddMouseButtonEvent(0, false);
    // 1/60 s a frame: 30 frames shown, 30 hidden, from the click on.
    std::string pattern;
    for (int frame = 0; frame < 150; ++frame) {
      ui.frame([&] { c.draw(); });
      const float width = cursor_width();
      if (width != 0) {
        EXPECT_EQ(width, 2) << "frame " << frame;
      }
      pattern += width != 0 ? '#' : '.';
    }
    std::vector<size_t> runs;
    for (size_t i = 0; i < pattern.size();) {
      size_t j = i;
      while (j < pattern.size() && pattern[j] == pattern[i]) ++j;
      runs.push_back(j - i);
      i = j;
    }
    if (runs.size() < 4) {
      ADD_FAILURE() << "no blink: " << pattern;
      continue;
    }
    EXPECT_EQ(pattern.front(), '#') << pattern;
    for (size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_NEAR(double(runs[i]), 30, 1) << pattern;
  }
}

}  // namespace
}  // namespace zv
