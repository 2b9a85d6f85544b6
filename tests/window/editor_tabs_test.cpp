// tests/window/editor_tabs_test.cpp — the editor's hand-drawn tab in frames without a window:
// a click in its close box closes, a click beside it opens, a middle click anywhere closes.

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/headless.h"
#include "window/editor/editor_tabs.h"
#include "window/toolkit.h"

namespace zv {
namespace {

using Frames = test::Headless;

// Two tabs in a row; returns what each reported in the frame and leaves their rectangles.
std::vector<int64_t> strip(Frames& ui, std::vector<Rect>& rects) {
  std::vector<int64_t> got;
  rects.clear();
  ui.frame([&] {
    row_start();
    for (const char* path : {"p/a.zv", "p/notes/a.zv"}) {
      got.push_back(editor_tab(path, "a.zv", got.empty(), !got.empty()));
      rects.push_back(from_imrect(ImGui::GetCurrentContext()->LastItemData.Rect));
    }
    row_end();
  });
  return got;
}

std::vector<int64_t> click(Frames& ui, float x, float y, int button) {
  ImGuiIO& io = ImGui::GetIO();
  std::vector<Rect> rects;
  std::vector<int64_t> last;
  for (bool down : {true, false}) {
    io.AddMousePosEvent(x, y);
    io.AddMouseButtonEvent(button, down);
    last = strip(ui, rects);
  }
  return last;
}

TEST(EditorTab, CloseBoxClosesAndTheRestOpens) {
  Frames ui;
  std::vector<Rect> rects;
  strip(ui, rects);
  ASSERT_EQ(rects.size(), 2u);
  const Rect second = rects[1];
  EXPECT_FLOAT_EQ(second.height(), 34);
  EXPECT_FLOAT_EQ(second.width(), rects[0].width());  // same name, same width; identities differ
  const float mid = (second.top + second.bottom) / 2;
  const float box_x = second.right - 14;
  EXPECT_EQ(click(ui, box_x, mid, 0), (std::vector<int64_t>{kTabNone, kTabClose}));
  EXPECT_EQ(click(ui, box_x + 9, mid + 9, 0), (std::vector<int64_t>{kTabNone, kTabClose}));  // the box's corner
  EXPECT_EQ(click(ui, box_x - 12, mid, 0), (std::vector<int64_t>{kTabNone, kTabOpen}));
  EXPECT_EQ(click(ui, second.left + 5, mid, 0), (std::vector<int64_t>{kTabNone, kTabOpen}));
  EXPECT_EQ(click(ui, second.left + 5, mid, 2), (std::vector<int64_t>{kTabNone, kTabClose}));
  EXPECT_EQ(click(ui, rects[0].left + 5, mid, 0), (std::vector<int64_t>{kTabOpen, kTabNone}));
}

}  // namespace
}  // namespace zv
