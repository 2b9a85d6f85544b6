// tests/window/code_editor_test.cpp — the code editor widget in frames of a toolkit context
// without a window: what it draws for the lines on screen.
#include "window/editor/code_editor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/state.h"
#include "tests/window/headless.h"
#include "window/editor/highlight.h"
#include "window/toolkit.h"
#include "window/widget_kit.h"
#include "window/widgets.h"

namespace zv {
namespace {

// The colours of the vertices that lie in [top, top + height) down the display.
std::set<ImU32> colours_in_band(float top, float height) {
  std::set<ImU32> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) {
      if (vertex.pos.y >= top && vertex.pos.y < top + height) out.insert(vertex.col);
    }
  }
  return out;
}

// Scrolled so that the line where a string opens is off screen, the line that continues it
// (after an escaped line feed) is coloured as in the whole text: the string closes on it.
TEST(CodeEditor, ColoursTheLinesOnScreenAsInTheWholeTextAtAnyScrollPosition) {
  test::Headless ui(true);
  set_light_theme_flag(false);
  // A buffer of each run's own: the editor keeps its scroll per buffer.
  static int runs = 0;
  const std::string key = "buf:test/joined-" + std::to_string(++runs) + ".zv";
  std::string text = "x\n\"a\\\nb\\\ncc\" fn\n";
  for (int i = 0; i < 200; ++i) text += "let y = 1\n";
  state_set(key, text);
  const auto draw = [&] { ui.frame([&] { code_editor(StrValue(key)); }); };
  draw();
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(700, 450);
  draw();
  io.AddMouseWheelEvent(0, -1);  // three rows down: the first row on screen is line 3, "b\"
  draw();

  // Line 4 ("cc\" fn") is the first whole row on screen, below the 4-point margin; the line
  // numbers have a colour of their own.
  const std::set<ImU32> colours = colours_in_band(4, kHighlightFontSize);
  const auto colour = [](SyntaxClass kind) { return to_imgui(syntax_color(kind, true)); };
  EXPECT_TRUE(colours.contains(colour(SyntaxClass::String)));
  EXPECT_TRUE(colours.contains(colour(SyntaxClass::Keyword)));
  EXPECT_FALSE(colours.contains(colour(SyntaxClass::Plain)));
}

// Lines put in above the view from outside (a reload) leave the text shown at its place: the
// scroll moves with it.
TEST(CodeEditor, AReloadKeepsTheLinesShownWhereTheyWere) {
  test::Headless ui(true);
  const std::string key = "buf:test/scrolled.zv";
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line" + std::to_string(i) + "\n";
  state_set(key, text);
  const auto draw = [&] { ui.frame([&] { code_editor(StrValue(key)); }); };
  const auto top_row = [] { return test::drawn_text(Rect{0, 3, 1440, 3 + kHighlightFontSize}); };
  draw();
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(700, 450);
  draw();
  for (int notch = 0; notch < 10; ++notch) {  // thirty rows down
    io.AddMouseWheelEvent(0, -1);
    draw();
  }
  ASSERT_EQ(top_row(), "31line30");
  state_set(key, std::string(16, '\n') + text);
  draw();
  draw();
  EXPECT_EQ(top_row(), "47line30");
  state_set(key, text.substr(text.find("line5\n")));  // lines 0 to 4 gone
  draw();
  EXPECT_EQ(top_row(), "26line30");
}

// Escape and a click on a button leave the keys with the editor that had them; a click into a
// text field gives them to the field.
TEST(CodeEditor, KeepsTheKeysUntilAnotherFieldIsClicked) {
  test::Headless ui(true);
  set_script_active();  // the button's label is recorded for the tap
  const std::string key = "buf:test/keys.zv";
  state_set(key, "");
  std::string field_text;
  int others = 0;
  const auto draw = [&] {
    ui.frame(
        [&] {
          text_field(ImGui::GetID("keys-field"), Rect{1000, 10, 1400, 40}, field_text, "", false);
          if (button("Other")) ++others;
          code_editor(StrValue(key));
        },
        Rect{0, 0, 900, 900});
    label_turnover();
  };
  ImGuiIO& io = ImGui::GetIO();
  const auto click = [&](float x, float y) {
    io.AddMousePosEvent(x, y);
    for (bool down : {true, false}) {
      io.AddMouseButtonEvent(0, down);
      draw();
    }
  };
  const auto type = [&](char c) {
    io.AddInputCharacter(c);
    draw();
  };
  draw();
  draw();
  click(450, 500);
  type('a');
  for (bool down : {true, false}) {
    io.AddKeyEvent(ImGuiKey_Escape, down);
    draw();
  }
  type('b');
  ASSERT_TRUE(test::tap("Other", 0, draw));
  EXPECT_EQ(others, 1);
  type('c');
  EXPECT_EQ(state_get(key), "abc");
  click(1200, 25);
  type('d');
  EXPECT_EQ(field_text, "d");
  EXPECT_EQ(state_get(key), "abc");
  click(450, 500);
  type('e');
  EXPECT_EQ(state_get(key), "abce");
  set_script_active(false);
}

}  // namespace
}  // namespace zv
