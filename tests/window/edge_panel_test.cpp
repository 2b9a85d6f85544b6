// tests/window/edge_panel_test.cpp — panels along the edges of an area in frames without a window:
// each takes its strip off what the ones before it left, sizes start inside their range, and the
// central panel gets the rest.

#include <gtest/gtest.h>

#include "tests/support/headless.h"
#include "window/layout.h"
#include "window/widget_kit.h"
#include "window/widgets.h"

namespace zv {
namespace {

using Frames = test::Headless;

EdgePanel spec(Edge edge, float size, float low, float high) {
  EdgePanel p;
  p.edge = edge;
  p.size = size;
  p.min_size = low;
  p.max_size = high;
  p.margin_x = 12;
  p.margin_y = 6;
  return p;
}

TEST(EdgePanels, EachTakesItsStripAndTheCentreGetsTheRest) {
  Frames ui;
  Rect top_inner, left_inner, centre;
  TextStyle in_status = TextStyle::Body;
  for (int frame = 0; frame < 2; ++frame) {
    ui.frame([&] {
      EdgePanel top = spec(Edge::Top, 46, 46, 46);
      top.body = PanelBody::Bar;
      edge_panel("t-top", "top", top, [&] { top_inner = current_area()->max_rect(); });
      EdgePanel status = spec(Edge::Bottom, 26, 26, 26);
      status.small_text = true;
      edge_panel("t-status", "status", status, [&] { in_status = label_style(); });
      edge_panel("t-left", "left", spec(Edge::Left, 250, 160, 600), [&] { left_inner = current_area()->max_rect(); });
      // A starting size outside the range starts at its limit.
      edge_panel("t-right", "right", spec(Edge::Right, 1000, 260, 900), [] {});
      central_panel([&] { centre = current_area()->max_rect(); });
    });
  }
  EXPECT_EQ(top_inner.left, 12);
  EXPECT_EQ(top_inner.top, 6);
  EXPECT_EQ(top_inner.bottom, 40);
  EXPECT_EQ(top_inner.right, 1428);
  EXPECT_EQ(left_inner.top, 46 + 6);
  EXPECT_EQ(left_inner.bottom, 900 - 26 - 6);
  EXPECT_EQ(left_inner.right, 250 - 12);
  EXPECT_EQ(centre.left, 250);
  EXPECT_EQ(centre.right, 1440 - 900);
  EXPECT_EQ(centre.top, 46);
  EXPECT_EQ(centre.bottom, 874);
  EXPECT_EQ(edge_panel_size("t-right", "right"), 900);
  EXPECT_EQ(in_status, TextStyle::Small);
  EXPECT_EQ(label_style(), TextStyle::Body);  // only inside the panel that asked
}

TEST(EdgePanels, AFixedStripKeepsItsSizeWhateverTheDragAndFollowsItsSpec) {
  Frames ui;
  ImGuiIO& io = ImGui::GetIO();
  Rect inner, rest;
  auto draw = [&](float size) {
    ui.frame([&] {
      edge_panel("t-foot", "foot", fixed_edge_panel(Edge::Bottom, size, 6), [&] { inner = current_area()->max_rect(); });
      rest = current_area()->free_rect();
    });
  };
  draw(40);
  EXPECT_EQ(inner.left, 6);
  EXPECT_EQ(inner.top, 900 - 40 + 6);
  EXPECT_EQ(inner.right, 1440 - 6);
  EXPECT_EQ(inner.bottom, 900 - 6);
  EXPECT_EQ(rest.bottom, 860);  // what follows stays above the strip
  // Pressing on its upper edge and pulling up moves nothing.
  io.AddMousePosEvent(700, 861);
  draw(40);
  io.AddMouseButtonEvent(0, true);
  draw(40);
  io.AddMousePosEvent(700, 600);
  draw(40);
  io.AddMouseButtonEvent(0, false);
  draw(40);
  EXPECT_EQ(edge_panel_size("t-foot", "foot"), 40);
  EXPECT_EQ(inner.top, 866);
  draw(30);
  EXPECT_EQ(edge_panel_size("t-foot", "foot"), 30);
  EXPECT_EQ(rest.bottom, 870);
}

TEST(CentredWindow, SitsAtTheCentreAndRunsItsBody) {
  Frames ui(true);
  Rect shown;
  bool clicked = true;
  for (int frame = 0; frame < 3; ++frame) {
    ui.frame([&] {
      centred_window("Thank you!", [&] {
        label("Two lines\nof thanks");
        vertical_space(6);
        clicked = button("  OK  ");
        shown = current_area()->used_rect();
      });
    });
  }
  EXPECT_FALSE(clicked);
  EXPECT_GT(shown.height(), 30);
  EXPECT_NEAR(shown.centre().x, 720, 40);
  EXPECT_NEAR(shown.centre().y, 450, 60);
}

}  // namespace
}  // namespace zv
