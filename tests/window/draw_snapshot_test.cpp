// Tests of the draw-data digest by which the host leaves unchanged frames unrendered: a frame
// that would look different must never compare equal to the one on screen.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/headless.h"
#include "window/redraw.h"
#include "window/theme.h"
#include "window/widgets.h"

namespace zv {
namespace {

using test::Headless;

DrawDigest frame_digest(Headless& ui, const std::string& text, Rect root = {0, 0, 1440, 900}) {
  ui.frame([&] { label(text); }, root);
  return draw_digest(*ImGui::GetDrawData());
}

TEST(DrawSnapshot, OnlyAnIdenticalFrameComparesEqual) {
  Headless ui;
  const DrawDigest first = frame_digest(ui, "hello");
  EXPECT_NE(first, DrawDigest{});
  EXPECT_EQ(frame_digest(ui, "hello"), first);
  EXPECT_NE(frame_digest(ui, "hellp"), first);                     // other glyphs, same count
  EXPECT_NE(frame_digest(ui, "hello", {0, 1, 1440, 900}), first);  // moved by one point
  ui.frame([] { set_theme("light"); });
  EXPECT_NE(frame_digest(ui, "hello"), first);  // other colours only
  ui.frame([] { set_theme("dark"); });
  EXPECT_EQ(frame_digest(ui, "hello"), first);
}

}  // namespace
}  // namespace zv
