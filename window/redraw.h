// window/redraw.h — what the host redraws and when: which pixels of a frame differ from the frame
// before, from the draw data alone; the draw data cut down to the triangles that reach given
// rectangles; the earliest start of the next frame. The host keeps the last frame in an image of
// its own and redraws only the rectangles that changed: with a software GL driver, filling pixels
// is nearly all of what a frame costs.
// Window thread only; uses the toolkit's draw data, never GL.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace zv {

// Framebuffer pixels, top-left origin, right and bottom exclusive.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const PixelRect&) const = default;
};

constexpr int kDamageTile = 32;  // pixels per side of the squares compared between frames

// One hash per tile of the framebuffer: of every triangle, in drawing order, that can reach a
// pixel of the tile (its bounds widened by a pixel, cut by its scissor box), with its vertices,
// scissor box and texture. Equal hashes: the tile's pixels come out the same.
struct TileHashes {
  int width = 0, height = 0;  // framebuffer pixels
  int columns = 0, rows = 0;
  std::vector<uint64_t> tiles;
  bool drawable = true;  // false: the frame holds something the hashes can't follow (a callback)
};

// The framebuffer's size as the renderer computes it from the draw data.
PixelRect framebuffer_of(const ImDrawData& data);

// The pixels a command's clip rectangle lets through, exactly as the GL3 renderer's scissor box,
// cut to the framebuffer.
PixelRect scissor_pixels(const ImDrawData& data, const ImVec4& clip, const PixelRect& framebuffer);

void hash_tiles(const ImDrawData& data, TileHashes& out);

// The tiles that differ, as disjoint rectangles covering them (at most `max_rects`; beyond that
// their bounding box). Frames of other sizes, or that can't be followed: the whole framebuffer.
std::vector<PixelRect> changed_rects(const TileHashes& before, const TileHashes& after, size_t max_rects = 12);

// Draw data that draws, inside each of `rects` (disjoint), what `data` draws there, and nothing
// outside them: per rectangle, the triangles that reach it, scissored to it. Empty when a
// rectangle's clip can't be expressed exactly; the caller then draws the whole frame.
class ClippedDrawData {
 public:
  bool build(const ImDrawData& data, const std::vector<PixelRect>& rects);
  ImDrawData* draw_data() { return &data_; }

 private:
  ImDrawData data_;
  std::vector<std::unique_ptr<ImDrawList>> lists_;  // reused from frame to frame
  std::vector<int> remap_;                          // source vertex → kept vertex, per command
  std::vector<uint32_t> remap_stamp_;
  uint32_t stamp_ = 0;
};

// The pixels a rectangle of points can touch once drawn (widened by a pixel on every side, as a
// triangle's reach is counted for the tiles), cut to the framebuffer.
PixelRect points_reach(const ImDrawData& data, ImVec2 lo, ImVec2 hi);

// The tiles that touch `rect` match no frame any more: a comparison with them redraws them.
void forget_tiles(TileHashes& hashes, const PixelRect& rect);

// A text cursor's blink `elapsed` seconds after it began: shown for `on` seconds, hidden for `off`.
struct BlinkPhase {
  bool shown = true;
  double seconds_to_turn = 0;  // until it shows or hides next
};
BlinkPhase blink_phase(double elapsed, double on, double off);

constexpr double kMinFrameInterval = 1.0 / 60;  // seconds: at most 60 frames a second

// Of the wall time, what frames may take for drawing: frames that answer the user's input keep
// half, frames that only show work going on (a terminal's output, a job's result) a quarter, so
// a flood of output is never held back by frames.
constexpr double kInputDrawingShare = 0.5;
constexpr double kWorkDrawingShare = 0.25;

// However costly frames are (the first ones compile the driver's shaders), what changes is
// shown at least twice a second.
constexpr double kMaxFrameInterval = 0.5;

// The earliest start of the frame after one that began at `started_at` and cost `seconds` (its
// wall time to the end of its swap, or the CPU time of the window thread and the GL driver's
// threads when that is more): never more than 60 a second, and drawing takes at most its share.
inline double next_frame_not_before(double started_at, double seconds, double drawing_share) {
  return started_at + std::clamp(seconds / drawing_share, kMinFrameInterval, kMaxFrameInterval);
}

}  // namespace zv
