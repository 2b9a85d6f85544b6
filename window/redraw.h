// window/redraw.h — what the host redraws and when: whether a frame differs from the frame before
// at all (a digest of its draw data) and which of its pixels, from the draw data alone; the draw
// data cut down to the triangles that reach given rectangles (under an opaque fill, to those
// drawn after it); the earliest start of the next frame. The host keeps the last frame in an
// image of its own and redraws only the rectangles that changed: with a software GL driver,
// filling pixels is nearly all of what a frame costs.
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

// Everything the renderer reads of a frame's draw data, field by field so that no padding bytes
// take part, handed to put(const void* bytes, size_t size) in order.
template <class Put>
void each_drawn_field(const ImDrawData& data, Put&& put) {
  put(&data.DisplayPos, sizeof data.DisplayPos);
  put(&data.DisplaySize, sizeof data.DisplaySize);
  put(&data.FramebufferScale, sizeof data.FramebufferScale);
  for (const ImDrawList* list : data.CmdLists) {
    const int sizes[] = {list->VtxBuffer.Size, list->IdxBuffer.Size, list->CmdBuffer.Size};
    put(sizes, sizeof sizes);
    put(list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    put(list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      put(&cmd.ClipRect, sizeof cmd.ClipRect);
      put(&cmd.TextureId, sizeof cmd.TextureId);
      const unsigned int offsets[] = {cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount};
      put(offsets, sizeof offsets);
      put(&cmd.UserCallback, sizeof cmd.UserCallback);
    }
  }
}

// A 128-bit digest of those fields: the host renders and swaps a frame only when it differs from
// the frame on screen's (a frame the same byte for byte would draw the same pixels), keeping no
// copy of either.
struct DrawDigest {
  uint64_t a = 0, b = 0;
  bool operator==(const DrawDigest&) const = default;
};
DrawDigest draw_digest(const ImDrawData& data);

// The framebuffer's size as the renderer computes it from the draw data.
PixelRect framebuffer_of(const ImDrawData& data);

// The pixels a command's clip rectangle lets through, exactly as the GL3 renderer's scissor box,
// cut to the framebuffer.
PixelRect scissor_pixels(const ImDrawData& data, const ImVec4& clip, const PixelRect& framebuffer);

void hash_tiles(const ImDrawData& data, TileHashes& out);

// A draw command of this callback draws the triangles after it without blending, until one of
// ImDrawCallback_ResetRenderState: for opaque images, which a software driver fills a third
// faster so. Neither draws a pixel itself; the hashes and the cut-down draw data follow both, and
// a frame with any other callback is drawn whole. The host defines it (GL).
void draw_unblended(const ImDrawList* list, const ImDrawCmd* command);

// What a draw_copied command's user data points to: a framebuffer of an image's texture, and the
// texture's size in texels.
struct CopiedImage {
  unsigned framebuffer = 0;
  int width = 0, height = 0;
};

// As draw_unblended, for the quads of one image drawn texel for pixel: the host copies each of
// them from the image's framebuffer, cut to its command's clip rectangle, and draws none of their
// triangles. A software driver copies pixels a score of times faster than it fills a quad with
// them. Quads it can't copy so (scaled, or at a fraction of a pixel) are drawn unblended. The
// hashes and the cut-down draw data follow it as they follow draw_unblended.
void draw_copied(const ImDrawList* list, const ImDrawCmd* command);

// The tiles that differ, as disjoint rectangles covering them (at most `max_rects`; beyond that
// their bounding box). Frames of other sizes, or that can't be followed: the whole framebuffer.
std::vector<PixelRect> changed_rects(const TileHashes& before, const TileHashes& after, size_t max_rects = 12);

// A part of the framebuffer to redraw and, when the frame paints all of it with an opaque fill
// of one colour (a plain rectangle of the toolkit's white pixel), that fill: whatever the frame
// drew there before it can't show, so the part is cleared to the fill's colour and gets only what
// is drawn after it. With a software driver every layer of fill costs as much as the text on it.
struct RedrawPiece {
  PixelRect rect;
  bool covered = false;
  ImU32 color = 0;            // covered: the fill's colour, opaque
  int list = 0, command = 0;  // covered: the fill's draw list and command in the frame
  unsigned after = 0;         // covered: the index in that command's indices past the fill's own
  // Covered: the parts an unblended quad drawn after the fill paints whole (disjoint), which need
  // no clearing either.
  std::vector<PixelRect> painted;

  bool operator==(const RedrawPiece&) const = default;
};

constexpr int kMinCoverPixels = kDamageTile * kDamageTile;  // smaller fills aren't worth a piece

// `rects` (disjoint) cut into pieces: where an opaque fill covers a quarter of a rectangle (and
// at least kMinCoverPixels), the last such fill, that part is a covered piece, and the rest is cut
// again the same way; what no fill covers is a piece without one. Quads drawn unblended after a
// piece's fill (an image's) are its painted parts.
std::vector<RedrawPiece> redraw_pieces(const ImDrawData& data, const std::vector<PixelRect>& rects);

// The part of a piece to clear: its rectangle less what is painted, as disjoint rectangles.
std::vector<PixelRect> cleared_parts(const RedrawPiece& piece);

// Draw data that draws, inside each of the pieces (disjoint), what `data` draws there, and
// nothing outside them: per piece, the triangles that reach it (in a covered piece, those after
// its fill), scissored to it. False when a piece's clip can't be expressed exactly; the caller
// then draws the whole frame.
class ClippedDrawData {
 public:
  bool build(const ImDrawData& data, const std::vector<RedrawPiece>& pieces);
  bool build(const ImDrawData& data, const std::vector<PixelRect>& rects);
  ImDrawData* draw_data() { return &data_; }

 private:
  struct Output {  // one piece's triangles
    ImDrawList* list = nullptr;
    ImDrawCmd* command = nullptr;  // the open command, of the source command `source`
    int source = -1;
    ImDrawIdx last_source[3] = {};  // the previous triangle's vertices, shared by a quad's two
    ImDrawIdx last_kept[3] = {};
    bool has_last = false;
  };
  ImDrawList* next_list();

  ImDrawData data_;
  std::vector<std::unique_ptr<ImDrawList>> lists_;  // reused from frame to frame
  size_t used_ = 0;
  std::vector<Output> outputs_;
  std::vector<RedrawPiece> whole_pieces_;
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

// Of the wall time, what frames may take for drawing: half, whether they answer the user's input
// or only show work going on (a terminal's output, a job's result). A flood of output keeps the
// other half; a smaller share would show it in fewer, later frames without ending it much sooner.
constexpr double kDrawingShare = 0.5;

// However costly frames are (the first ones compile the driver's shaders), what changes is
// shown at least twice a second.
constexpr double kMaxFrameInterval = 0.5;

// The earliest start of the frame after one that began at `started_at` and cost `seconds` (its
// wall time to the end of its swap, or the CPU time of the window thread and the GL driver's
// threads when that is more): never more than 60 a second, and drawing takes at most its share.
inline double next_frame_not_before(double started_at, double seconds, double drawing_share) {
  return started_at + std::clamp(seconds / drawing_share, kMinFrameInterval, kMaxFrameInterval);
}

// The earliest start of the next frame that answers input. After one that answered input too, as
// above; after one that answered none (a save's end, a job's result, a frame owed), only the
// spacing the last input's frame set (`earlier`) holds: a key typed just after such a frame would
// otherwise sit out a frame interval, or that frame's share of the time, for a picture it has no
// part in. Frames of each kind still keep to their own rate.
inline double next_input_frame_not_before(double started_at, double seconds, bool answered_input, double earlier) {
  return answered_input ? next_frame_not_before(started_at, seconds, kDrawingShare) : earlier;
}

}  // namespace zv
