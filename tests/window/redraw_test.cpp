// Tests of what the host redraws: tile hashes of two frames, the rectangles where they differ,
// the draw data cut down to those rectangles, and the pacing of frames.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/headless.h"
#include "window/redraw.h"
#include "window/theme.h"
#include "window/widgets.h"

namespace zv {
namespace {

using test::Headless;

TileHashes hashes_of(Headless& ui, const std::string& text) {
  ui.frame([&] { label(text); });
  TileHashes out;
  hash_tiles(*ImGui::GetDrawData(), out);
  return out;
}

long area(const std::vector<PixelRect>& rects) {
  long total = 0;
  for (const PixelRect& r : rects) total += long(r.right - r.left) * (r.bottom - r.top);
  return total;
}

TEST(Redraw, OnlyTheTilesOfWhatChangedAreRedrawn) {
  Headless ui;
  const TileHashes first = hashes_of(ui, "hello");
  EXPECT_TRUE(changed_rects(first, hashes_of(ui, "hello")).empty());
  const std::vector<PixelRect> glyph = changed_rects(first, hashes_of(ui, "hellp"));
  ASSERT_FALSE(glyph.empty());
  EXPECT_LE(area(glyph), 4L * kDamageTile * kDamageTile);  // one glyph, a tile or a few
  EXPECT_EQ(glyph.front().top, 0);                        // the label is at the top left
  ui.frame([] { set_theme("light"); });
  const std::vector<PixelRect> recoloured = changed_rects(first, hashes_of(ui, "hello"));
  ui.frame([] { set_theme("dark"); });
  EXPECT_EQ(area(recoloured), 1440L * 900);  // the panel's fill changed colour everywhere
  EXPECT_TRUE(changed_rects(first, hashes_of(ui, "hello")).empty());
}

// After the window drew a text cursor's turn itself, the tiles under it compare as changed with
// any frame, and only those: the next frame draws them again whatever its cursor shows.
TEST(Redraw, ForgottenTilesAreRedrawnByTheNextFrame) {
  Headless ui;
  TileHashes shown = hashes_of(ui, "hello");
  const TileHashes same = hashes_of(ui, "hello");
  const PixelRect cursor = points_reach(*ImGui::GetDrawData(), ImVec2(40, 40), ImVec2(42, 56));
  EXPECT_EQ(cursor, (PixelRect{39, 39, 43, 57}));
  forget_tiles(shown, cursor);
  EXPECT_EQ(changed_rects(shown, same), (std::vector<PixelRect>{{kDamageTile, kDamageTile, 2 * kDamageTile, 2 * kDamageTile}}));
  forget_tiles(shown, {1430, 890, 1500, 1000});  // past the framebuffer's corner: cut to it
  EXPECT_EQ(changed_rects(shown, same).size(), 2u);
}

TEST(Redraw, ChangedTilesBecomeDisjointRectangles) {
  TileHashes before;
  before.width = 5 * kDamageTile;
  before.height = 4 * kDamageTile - 7;  // the last row of tiles is cut by the framebuffer
  before.columns = 5;
  before.rows = 4;
  before.tiles.assign(20, 0);
  const int t = kDamageTile;
  struct Case {
    std::vector<int> changed;  // tile indices, row by row
    std::vector<PixelRect> rects;
    size_t max_rects;
  };
  const Case cases[] = {
      {{}, {}, 12},
      {{6}, {{t, t, 2 * t, 2 * t}}, 12},
      {{1, 2, 6, 7}, {{t, 0, 3 * t, 2 * t}}, 12},                          // same columns below: one
      {{1, 2, 6}, {{t, 0, 3 * t, t}, {t, t, 2 * t, 2 * t}}, 12},           // narrower below: two
      {{0, 4}, {{0, 0, t, t}, {4 * t, 0, 5 * t, t}}, 12},                  // apart in one row
      {{16, 17}, {{t, 3 * t, 3 * t, 4 * t - 7}}, 12},                      // cut at the bottom
      {{0, 4, 18}, {{0, 0, 5 * t, 4 * t - 7}}, 2},                         // too many: their bounds
  };
  for (const Case& c : cases) {
    TileHashes after = before;
    for (const int i : c.changed) after.tiles[size_t(i)] = 1;
    EXPECT_EQ(changed_rects(before, after, c.max_rects), c.rects) << "first changed tile "
                                                                    << (c.changed.empty() ? -1 : c.changed[0]);
  }
  TileHashes resized = before;
  resized.width += 1;
  EXPECT_EQ(changed_rects(before, resized), (std::vector<PixelRect>{{0, 0, resized.width, resized.height}}));
  TileHashes callback = before;
  callback.drawable = false;
  EXPECT_EQ(changed_rects(before, callback).size(), 1u);
}

TEST(Redraw, ScissorBoxesAreTheRenderersOwn) {
  ImDrawData data;
  data.DisplayPos = ImVec2(0, 0);
  data.DisplaySize = ImVec2(100, 50);
  data.FramebufferScale = ImVec2(1, 1);
  const PixelRect fb = framebuffer_of(data);
  EXPECT_EQ(fb, (PixelRect{0, 0, 100, 50}));
  struct Case {
    ImVec4 clip;
    PixelRect pixels;
  };
  const Case cases[] = {
      {{0, 0, 100, 50}, {0, 0, 100, 50}},
      {{10.5f, 5.5f, 20.3f, 9.9f}, {10, 6, 19, 10}},  // ints of x, of y from the bottom and of the size
      {{-20, -10, 30, 20}, {0, 0, 30, 20}},          // cut to the framebuffer
      {{30, 20, 30, 40}, {}},                        // empty
      {{90, 40, 300, 300}, {90, 40, 100, 50}},
  };
  for (const Case& c : cases) EXPECT_EQ(scissor_pixels(data, c.clip, fb), c.pixels) << c.clip.x << "," << c.clip.y;
  data.FramebufferScale = ImVec2(2, 2);
  EXPECT_EQ(scissor_pixels(data, {10, 5, 20, 10}, framebuffer_of(data)), (PixelRect{20, 10, 40, 20}));
}

TEST(Redraw, ClippedDrawDataKeepsOnlyWhatReachesTheRectangles) {
  Headless ui;
  ui.frame([] {
    for (int i = 0; i < 20; ++i) label("a line of text to cut");
  });
  ImDrawData& data = *ImGui::GetDrawData();
  const PixelRect fb = framebuffer_of(data);
  const std::vector<PixelRect> rects = {{0, 0, 64, 32}, {600, 800, 700, 900}};
  ClippedDrawData clipped;
  ASSERT_TRUE(clipped.build(data, rects));
  const ImDrawData& cut = *clipped.draw_data();
  EXPECT_GT(cut.TotalIdxCount, 0);
  EXPECT_LT(cut.TotalIdxCount, data.TotalIdxCount / 4);
  EXPECT_EQ(cut.CmdListsCount, cut.CmdLists.Size);
  for (const ImDrawList* list : cut.CmdLists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const PixelRect box = scissor_pixels(cut, cmd.ClipRect, fb);
      const bool inside_one = (box.left >= rects[0].left && box.right <= rects[0].right && box.bottom <= rects[0].bottom) ||
                              (box.left >= rects[1].left && box.top >= rects[1].top && box.right <= rects[1].right);
      EXPECT_TRUE(inside_one) << box.left << "," << box.top << " " << box.right << "," << box.bottom;
      ASSERT_LE(cmd.IdxOffset + cmd.ElemCount, unsigned(list->IdxBuffer.Size));
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        ASSERT_LT(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)], unsigned(list->VtxBuffer.Size));
      }
    }
  }
  // Nothing of it reaches a tile outside the rectangles.
  TileHashes part;
  hash_tiles(cut, part);
  EXPECT_NE(part.tiles[0], 0u);
  EXPECT_EQ(part.tiles[size_t(part.columns) * 10 + 10], 0u);
}

void any_other_callback(const ImDrawList*, const ImDrawCmd*) {}

// A label, and an image quad of `texture` (its upper half a generation, which the renderer drops),
// unblended (after `opaque` with `data`) or not, after `callback` when one is given.
void image_frame(Headless& ui, uint64_t texture, bool unblended, ImDrawCallback callback = nullptr,
                 ImDrawCallback opaque = draw_unblended, void* data = nullptr) {
  ui.frame([&] {
    label("text");
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (callback != nullptr) list->AddCallback(callback, nullptr);
    if (unblended) list->AddCallback(opaque, data);
    list->AddImage(reinterpret_cast<ImTextureID>(uintptr_t(texture)), ImVec2(200, 300), ImVec2(400, 313));
    if (unblended) list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  });
}

// An image's pixels change under the same texture: only its generation says so, and it reaches
// the digest and the tiles under the image. Blending off and back on is followed, in the hashes
// and in the cut-down draw data; any other callback has the frame drawn whole.
TEST(Redraw, ImagesGenerationsAndBlendingReachTheHashesAndTheCut) {
  Headless ui;
  const PixelRect under_image{6 * kDamageTile, 9 * kDamageTile, 13 * kDamageTile, 10 * kDamageTile};
  CopiedImage copied{5, 200, 13};
  // Drawn unblended, or copied from the image's framebuffer: the same for the hashes and the cut.
  const std::pair<ImDrawCallback, void*> kinds[] = {{draw_unblended, nullptr}, {draw_copied, &copied}};
  for (const auto& [opaque, data] : kinds) {
    SCOPED_TRACE(opaque == draw_copied ? "copied" : "unblended");
    const auto frame = [&](uint64_t texture, bool unblended, ImDrawCallback callback = nullptr) {
      image_frame(ui, texture, unblended, callback, opaque, data);
      TileHashes out;
      hash_tiles(*ImGui::GetDrawData(), out);
      return std::pair(out, draw_digest(*ImGui::GetDrawData()));
    };
    constexpr uint64_t kImage = 7;
    const auto [shown, digest] = frame(kImage | 1ull << 32, true);
    EXPECT_TRUE(shown.drawable);
    EXPECT_TRUE(changed_rects(shown, frame(kImage | 1ull << 32, true).first).empty());
    EXPECT_EQ(frame(kImage | 1ull << 32, true).second, digest);
    const auto [next, next_digest] = frame(kImage | 2ull << 32, true);
    EXPECT_NE(next_digest, digest);
    EXPECT_EQ(changed_rects(shown, next), (std::vector<PixelRect>{under_image}));
    EXPECT_EQ(changed_rects(shown, frame(kImage | 1ull << 32, false).first), (std::vector<PixelRect>{under_image}));
    const TileHashes other = frame(kImage | 1ull << 32, true, any_other_callback).first;
    EXPECT_FALSE(other.drawable);
    EXPECT_EQ(changed_rects(shown, other), (std::vector<PixelRect>{{0, 0, 1440, 900}}));

    // Cut to the image's tiles: the panel's fill, blending off (with its data), the image,
    // blending on; nothing of the label.
    image_frame(ui, kImage | 1ull << 32, true, nullptr, opaque, data);
    ClippedDrawData clipped;
    ASSERT_TRUE(clipped.build(*ImGui::GetDrawData(), std::vector<PixelRect>{under_image}));
    std::string order;
    for (const ImDrawList* list : clipped.draw_data()->CmdLists) {
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback == opaque) order += cmd.UserCallbackData == data ? "off " : "off-without-its-data ";
        else if (cmd.UserCallback == ImDrawCallback_ResetRenderState) order += "on ";
        else if (cmd.ElemCount > 0) order += cmd.TextureId == reinterpret_cast<ImTextureID>(uintptr_t(kImage | 1ull << 32)) ? "image " : "other ";
      }
    }
    EXPECT_EQ(order, "other off image on ");
  }
}

// The triangles of the cut draw data inside `rect` whose first vertex has `color`.
int triangles_of_colour(ImDrawData& cut, const PixelRect& rect, ImU32 color) {
  const PixelRect fb = framebuffer_of(cut);
  int count = 0;
  for (const ImDrawList* list : cut.CmdLists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const PixelRect box = scissor_pixels(cut, cmd.ClipRect, fb);
      if (box.left < rect.left || box.top < rect.top || box.right > rect.right || box.bottom > rect.bottom) continue;
      for (unsigned i = 0; i < cmd.ElemCount; i += 3) {
        if (list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])].col == color) ++count;
      }
    }
  }
  return count;
}

TEST(Redraw, OpaqueFillsCoverThePartsOfRectanglesTheyPaintWhole) {
  Headless ui;
  constexpr ImU32 kFill = IM_COL32(10, 20, 30, 255), kText = IM_COL32(200, 210, 220, 255);
  const ImU32 root = ImGui::GetColorU32(ImGuiCol_WindowBg);
  struct Case {
    const char* what;
    ImVec2 low, high;
    ImU32 color;
    float rounding;
    bool covers;
    PixelRect painted;          // the pixels the fill paints whole
  };
  const Case cases[] = {
      {"a plain opaque fill", {100, 100}, {500, 400}, kFill, 0, true, {100, 100, 500, 400}},
      {"edges between pixels", {100.5f, 99.5f}, {500.5f, 400.5f}, kFill, 0, true, {101, 100, 500, 400}},
      {"translucent", {100, 100}, {500, 400}, IM_COL32(10, 20, 30, 254), 0, false, {}},
      {"rounded", {100, 100}, {500, 400}, kFill, 10, false, {}},
      {"smaller than a tile", {100, 100}, {130, 130}, kFill, 0, false, {}},
  };
  for (const Case& c : cases) {
    ui.frame([&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      list->AddRectFilled(c.low, c.high, c.color, c.rounding);
      list->AddRectFilled({200, 200}, {210, 220}, kText);  // drawn over the fill
    });
    ImDrawData& data = *ImGui::GetDrawData();
    struct Rects {
      PixelRect rect;
      std::vector<PixelRect> uncovered;  // the rest of it, when the fill covers part
    };
    for (const Rects& r : {Rects{{192, 192, 256, 256}, {}},
                           Rects{{64, 64, 256, 256}, {{64, 64, 256, 100}, {64, 100, 100, 256}}}}) {
      const std::vector<RedrawPiece> pieces = redraw_pieces(data, {r.rect});
      ASSERT_FALSE(pieces.empty()) << c.what;
      const RedrawPiece& first = pieces.front();
      if (!c.covers) {
        EXPECT_FALSE(first.covered && first.color == c.color) << c.what;
        EXPECT_EQ(pieces.size(), 1u) << c.what;
        EXPECT_EQ(first.rect, r.rect) << c.what;
        continue;
      }
      EXPECT_TRUE(first.covered) << c.what;
      EXPECT_EQ(first.color, c.color) << c.what;
      std::vector<PixelRect> rest;
      for (size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_FALSE(pieces[i].covered) << c.what;
        rest.push_back(pieces[i].rect);
      }
      const PixelRect in{std::max(r.rect.left, c.painted.left), std::max(r.rect.top, c.painted.top),
                         std::min(r.rect.right, c.painted.right), std::min(r.rect.bottom, c.painted.bottom)};
      EXPECT_EQ(first.rect, in) << c.what;
      if (c.painted == PixelRect{100, 100, 500, 400}) {
        EXPECT_EQ(rest, r.uncovered) << c.what;
      }
      // The covered part gets what is drawn after its fill and nothing from before it; the rest
      // gets everything, the root panel's fill first.
      ClippedDrawData clipped;
      ASSERT_TRUE(clipped.build(data, pieces)) << c.what;
      EXPECT_EQ(triangles_of_colour(*clipped.draw_data(), first.rect, kText), 2) << c.what;
      EXPECT_EQ(triangles_of_colour(*clipped.draw_data(), first.rect, kFill), 0) << c.what;
      EXPECT_EQ(triangles_of_colour(*clipped.draw_data(), first.rect, root), 0) << c.what;
      for (const PixelRect& part : rest) {
        EXPECT_GT(triangles_of_colour(*clipped.draw_data(), part, root), 0) << c.what;
        EXPECT_EQ(triangles_of_colour(*clipped.draw_data(), part, kFill), 2) << c.what;
      }
    }
  }
}

// Quads drawn unblended after a piece's fill (an image's) paint their pixels whole: the piece is
// cleared only around them. Quads drawn blended, or before the fill, are no part of it.
TEST(Redraw, QuadsDrawnUnblendedAfterTheFillNeedNoClearing) {
  Headless ui;
  // Drawn unblended or copied: the same pixels.
  for (ImDrawCallback opaque : {draw_unblended, draw_copied}) {
    SCOPED_TRACE(opaque == draw_copied ? "copied" : "unblended");
    constexpr ImU32 kFill = IM_COL32(10, 20, 30, 255);
    const auto image = reinterpret_cast<ImTextureID>(uintptr_t(7));
    ui.frame([&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      list->AddCallback(opaque, nullptr);
      list->AddImage(image, {300, 300}, {350, 350});  // before the fill: hidden by it
      list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
      list->AddRectFilled({100, 100}, {500, 400}, kFill);
      list->AddImage(image, {120, 120}, {200, 160});  // blended
      list->AddCallback(opaque, nullptr);
      list->AddImage(image, {120, 200}, {300, 252});
      list->AddImage(image, {120, 252}, {250, 304});
      list->AddImage(image, {200, 240}, {260, 280});  // over both: only what they leave is its own
      list->AddImage(image, {450.5f, 350}, {600, 380});  // past the fill, on a pixel's middle
      list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    });
    const std::vector<RedrawPiece> pieces = redraw_pieces(*ImGui::GetDrawData(), {{64, 64, 512, 416}});
    ASSERT_FALSE(pieces.empty());
    const RedrawPiece& piece = pieces.front();
    ASSERT_TRUE(piece.covered);
    EXPECT_EQ(piece.rect, (PixelRect{100, 100, 500, 400}));
    const auto overlap = [](const PixelRect& a, const PixelRect& b) {
      return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
    };
    const auto disjoint = [&](const std::vector<PixelRect>& rects) {
      for (size_t i = 0; i < rects.size(); ++i) {
        for (size_t j = i + 1; j < rects.size(); ++j) {
          if (overlap(rects[i], rects[j])) return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(disjoint(piece.painted));
    const long painted = 180L * 52 + 130 * 52 + 10 * 28 + 49 * 30;  // the last quad: pixels 451 to 500
    EXPECT_EQ(area(piece.painted), painted);
    const std::vector<PixelRect> cleared = cleared_parts(piece);
    EXPECT_TRUE(disjoint(cleared));
    EXPECT_EQ(area(cleared), 400L * 300 - painted);
    for (const PixelRect& part : cleared) {
      EXPECT_TRUE(part.left >= 100 && part.top >= 100 && part.right <= 500 && part.bottom <= 400);
      for (const PixelRect& p : piece.painted) EXPECT_FALSE(overlap(part, p));
    }
    EXPECT_LE(cleared.size(), 12u);  // bands joined where their gaps line up
    RedrawPiece plain = piece;
    plain.painted.clear();
    EXPECT_EQ(cleared_parts(plain), (std::vector<PixelRect>{piece.rect}));
  }
}

TEST(Redraw, FramesKeepToSixtyASecondAndTheirShareOfTheTime) {
  struct Case {
    double took, share, next;
  };
  for (const Case& c : {Case{0.001, 0.5, 10 + kMinFrameInterval},
                        Case{0.0, 0.5, 10 + kMinFrameInterval},
                        Case{0.020, 0.5, 10.040}, Case{0.100, 0.5, 10.200},
                        Case{0.004, 0.25, 10 + kMinFrameInterval},
                        Case{0.020, 0.25, 10.080}, Case{0.050, 0.25, 10.200},
                        Case{0.100, 0.25, 10.400}, Case{0.200, 0.25, 10 + kMaxFrameInterval},
                        Case{2.0, 0.5, 10 + kMaxFrameInterval}}) {
    EXPECT_DOUBLE_EQ(next_frame_not_before(10, c.took, c.share), c.next) << c.took << " " << c.share;
  }
}

// A frame that answered no input (a save's end drawn, a frame owed) never holds the next key back;
// the spacing the last input's frame set still does.
TEST(Redraw, InputAfterAFrameOfNoInputWaitsOnlyForTheLastInputsSpacing) {
  struct Case {
    const char* what;
    double took;
    bool answered_input;
    double earlier, next;
  };
  const double spaced = 10 + kMinFrameInterval;
  for (const Case& c : {Case{"after input: sixty a second", 0.001, true, 0, spaced},
                        Case{"after input: its share", 0.020, true, 0, 10.040},
                        Case{"after input: at most the longest wait", 2.0, true, 0, 10 + kMaxFrameInterval},
                        Case{"after a frame of no input: at once", 0.001, false, 0, 0},
                        Case{"after a costly one: at once too", 0.100, false, 0, 0},
                        Case{"the last input's spacing still holds", 0.001, false, spaced, spaced}}) {
    EXPECT_DOUBLE_EQ(next_input_frame_not_before(10, c.took, c.answered_input, c.earlier), c.next) << c.what;
  }
}

}  // namespace
}  // namespace zv
