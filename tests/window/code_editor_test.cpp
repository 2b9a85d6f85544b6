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

}  // namespace
}  // namespace zv
