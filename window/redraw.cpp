// window/redraw.cpp — tile hashes of a frame's draw data, the rectangles where two frames
// differ, and the draw data cut down to those rectangles. Window thread only; never GL.

#include "window/redraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zv {

namespace {

constexpr float kFarOff = 1e6f;  // pixel coordinates beyond this are clamped before rounding
constexpr int kMaxIndex = 65535;  // ImDrawIdx is 16 bits

uint64_t mix_word(uint64_t h, uint64_t word) {
  h ^= word * 0x9E3779B97F4A7C15ull;
  h = (h << 31) | (h >> 33);
  return h * 0xC2B2AE3D27D4EB4Full;
}

uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// Whether the command is a callback that only sets how later triangles blend; `unblended` then
// says how they do.
bool blend_state(const ImDrawCmd& cmd, bool& unblended) {
  if (cmd.UserCallback == draw_unblended || cmd.UserCallback == draw_copied) {
    unblended = true;
    return true;
  }
  if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
    unblended = false;
    return true;
  }
  return false;
}

uint64_t hash_vertex(uint64_t h, const ImDrawVert& v) {
  uint32_t words[5];
  static_assert(sizeof(ImDrawVert) == sizeof(words));
  std::memcpy(words, &v, sizeof(words));
  h = mix_word(h, uint64_t(words[0]) | uint64_t(words[1]) << 32);
  h = mix_word(h, uint64_t(words[2]) | uint64_t(words[3]) << 32);
  return mix_word(h, words[4]);
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  return r.empty() ? PixelRect{} : r;
}

int floor_pixel(float v) { return int(std::floor(std::clamp(v, -kFarOff, kFarOff))); }
int ceil_pixel(float v) { return int(std::ceil(std::clamp(v, -kFarOff, kFarOff))); }

// The pixels of the box of points from `lo` to `hi`, widened by one on every side.
PixelRect widened_pixels(const ImDrawData& data, ImVec2 lo, ImVec2 hi) {
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  return {floor_pixel((lo.x - off.x) * scale.x) - 1, floor_pixel((lo.y - off.y) * scale.y) - 1,
          ceil_pixel((hi.x - off.x) * scale.x) + 1, ceil_pixel((hi.y - off.y) * scale.y) + 1};
}

// The pixels a triangle can touch, widened by one on every side, cut to `scissor`. A triangle
// with a coordinate that isn't a number may touch any pixel the scissor lets through.
PixelRect triangle_pixels(const ImDrawData& data, const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c,
                          const PixelRect& scissor) {
  float min_x = a.pos.x, max_x = a.pos.x, min_y = a.pos.y, max_y = a.pos.y;
  for (const ImDrawVert* v : {&b, &c}) {
    min_x = std::min(min_x, v->pos.x), max_x = std::max(max_x, v->pos.x);
    min_y = std::min(min_y, v->pos.y), max_y = std::max(max_y, v->pos.y);
  }
  const bool finite = std::isfinite(a.pos.x + a.pos.y + b.pos.x + b.pos.y + c.pos.x + c.pos.y);
  if (!finite) return scissor;
  return intersect(widened_pixels(data, ImVec2(min_x, min_y), ImVec2(max_x, max_y)), scissor);
}

// Each triangle of a command that can touch a pixel of `scissor`, in drawing order:
// visit(its first index's place in the command, the pixels it can touch, its three vertices).
template <class Visit>
void each_reaching_triangle(const ImDrawData& data, const ImDrawList& list, const ImDrawCmd& cmd,
                            const PixelRect& scissor, Visit&& visit) {
  const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
  const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
  for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
    const ImDrawVert &a = vtx[idx[i]], &b = vtx[idx[i + 1]], &c = vtx[idx[i + 2]];
    const PixelRect reach = triangle_pixels(data, a, b, c, scissor);
    if (!reach.empty()) visit(i, reach, a, b, c);
  }
}

}  // namespace

PixelRect framebuffer_of(const ImDrawData& data) {
  const int width = int(data.DisplaySize.x * data.FramebufferScale.x);
  const int height = int(data.DisplaySize.y * data.FramebufferScale.y);
  return width > 0 && height > 0 ? PixelRect{0, 0, width, height} : PixelRect{};
}

PixelRect scissor_pixels(const ImDrawData& data, const ImVec4& clip, const PixelRect& framebuffer) {
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  const ImVec2 clip_min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
  const ImVec2 clip_max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
  if (!(clip_max.x > clip_min.x && clip_max.y > clip_min.y)) return {};
  if (!std::isfinite(clip_min.x + clip_min.y + clip_max.x + clip_max.y)) return framebuffer;
  // The renderer's own arithmetic: glScissor(x, y from the bottom, width, height), each cut to int.
  auto to_int = [](float v) { return int(std::clamp(v, -kFarOff, kFarOff)); };
  const int x = to_int(clip_min.x), width = to_int(clip_max.x - clip_min.x);
  const int y = to_int(float(framebuffer.bottom) - clip_max.y), height = to_int(clip_max.y - clip_min.y);
  return intersect({x, framebuffer.bottom - (y + height), x + width, framebuffer.bottom - y}, framebuffer);
}

DrawDigest draw_digest(const ImDrawData& data) {
  // Two lanes of differing constants over the same words: equal digests of different frames
  // would need both to collide.
  uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull;
  const auto word = [&](uint64_t w) {
    a = mix_word(a, w);
    b ^= w * 0xD6E8FEB86659FD93ull;
    b = ((b << 27) | (b >> 37)) * 0x94D049BB133111EBull + 0x6A09E667F3BCC909ull;
  };
  each_drawn_field(data, [&](const void* bytes, size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      uint64_t w;
      std::memcpy(&w, p + at, 8);
      word(w);
    }
    uint64_t tail = 0;
    if (at < size) std::memcpy(&tail, p + at, size - at);
    word(tail);
    word(size);
  });
  return {finish(a), finish(b ^ (b >> 29))};
}

void hash_tiles(const ImDrawData& data, TileHashes& out) {
  const PixelRect fb = framebuffer_of(data);
  out.width = fb.right;
  out.height = fb.bottom;
  out.columns = (fb.right + kDamageTile - 1) / kDamageTile;
  out.rows = (fb.bottom + kDamageTile - 1) / kDamageTile;
  out.tiles.assign(size_t(out.columns) * size_t(out.rows), 0);
  out.drawable = true;
  bool unblended = false;  // the renderer keeps the state from list to list
  for (const ImDrawList* list : data.CmdLists) {
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        if (blend_state(cmd, unblended)) continue;
        out.drawable = false;
        return;
      }
      const PixelRect scissor = scissor_pixels(data, cmd.ClipRect, fb);
      if (scissor.empty()) continue;
      uint64_t cmd_hash = mix_word(uint64_t(uint32_t(scissor.left)) << 32 | uint32_t(scissor.top),
                                   uint64_t(uint32_t(scissor.right)) << 32 | uint32_t(scissor.bottom));
      cmd_hash = mix_word(cmd_hash, uint64_t(reinterpret_cast<uintptr_t>(cmd.TextureId)));
      cmd_hash = mix_word(cmd_hash, unblended);
      each_reaching_triangle(data, *list, cmd, scissor,
                             [&](unsigned int, const PixelRect& reach, const ImDrawVert& a, const ImDrawVert& b,
                                 const ImDrawVert& c) {
        const uint64_t h = finish(hash_vertex(hash_vertex(hash_vertex(cmd_hash, a), b), c));
        for (int ty = reach.top / kDamageTile; ty <= (reach.bottom - 1) / kDamageTile; ++ty) {
          uint64_t* row = out.tiles.data() + size_t(ty) * size_t(out.columns);
          for (int tx = reach.left / kDamageTile; tx <= (reach.right - 1) / kDamageTile; ++tx) {
            row[tx] = mix_word(row[tx], h);  // in drawing order: the order of overlapping triangles counts
          }
        }
      });
    }
  }
}

PixelRect points_reach(const ImDrawData& data, ImVec2 lo, ImVec2 hi) {
  return intersect(widened_pixels(data, lo, hi), framebuffer_of(data));
}

void forget_tiles(TileHashes& hashes, const PixelRect& rect) {
  const PixelRect cut = intersect(rect, {0, 0, hashes.width, hashes.height});
  if (cut.empty() || hashes.tiles.size() != size_t(hashes.columns) * size_t(hashes.rows)) return;
  for (int ty = cut.top / kDamageTile; ty <= (cut.bottom - 1) / kDamageTile; ++ty) {
    for (int tx = cut.left / kDamageTile; tx <= (cut.right - 1) / kDamageTile; ++tx) {
      uint64_t& tile = hashes.tiles[size_t(ty) * size_t(hashes.columns) + size_t(tx)];
      tile = ~finish(tile);  // equal to a frame's hash only by a 64-bit accident
    }
  }
}

BlinkPhase blink_phase(double elapsed, double on, double off) {
  const double period = on + off;
  if (!(period > 0)) return {true, std::numeric_limits<double>::infinity()};
  const double phase = std::fmod(std::max(0.0, elapsed), period);
  const bool shown = phase < on;
  return {shown, (shown ? on : period) - phase};
}

std::vector<PixelRect> changed_rects(const TileHashes& before, const TileHashes& after, size_t max_rects) {
  const PixelRect whole{0, 0, after.width, after.height};
  if (whole.empty()) return {};
  if (before.width != after.width || before.height != after.height || !before.drawable || !after.drawable ||
      before.tiles.size() != after.tiles.size()) {
    return {whole};
  }
  // Runs of changed tiles per row; a run below one with the same columns extends it.
  struct Span {
    int first, last, top, bottom;  // columns [first, last), rows [top, bottom)
  };
  std::vector<Span> spans;
  std::vector<size_t> above, here;  // spans that reach the row above / this row, left to right
  for (int ty = 0; ty < after.rows; ++ty) {
    const size_t row = size_t(ty) * size_t(after.columns);
    auto differs = [&](int tx) { return before.tiles[row + size_t(tx)] != after.tiles[row + size_t(tx)]; };
    here.clear();
    size_t next_above = 0;
    for (int tx = 0; tx < after.columns;) {
      if (!differs(tx)) {
        ++tx;
        continue;
      }
      const int first = tx;
      while (tx < after.columns && differs(tx)) ++tx;
      while (next_above < above.size() && spans[above[next_above]].first < first) ++next_above;
      if (next_above < above.size() && spans[above[next_above]].first == first && spans[above[next_above]].last == tx) {
        spans[above[next_above]].bottom = ty + 1;
        here.push_back(above[next_above]);
      } else {
        here.push_back(spans.size());
        spans.push_back({first, tx, ty, ty + 1});
      }
    }
    std::swap(above, here);
  }
  std::vector<PixelRect> rects;
  for (const Span& s : spans) {
    rects.push_back(intersect({s.first * kDamageTile, s.top * kDamageTile, s.last * kDamageTile, s.bottom * kDamageTile},
                              whole));
  }
  if (rects.size() <= max_rects) return rects;
  PixelRect box = rects.front();
  for (const PixelRect& r : rects) {
    box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
           std::max(box.bottom, r.bottom)};
  }
  return {box};
}

namespace {

// A fill the frame paints over everything before it in its pixels.
struct Cover {
  PixelRect pixels;
  ImU32 color = 0;
  int list = 0, command = 0;
  unsigned after = 0;
};

bool same_point(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }

// Whether the triangles at `idx` and `idx + 3` are an axis-aligned rectangle as the toolkit's
// rectangles make them: (p, q, r) and (p, r, s).
bool rectangle(const ImDrawVert* vtx, const ImDrawIdx* idx, ImVec2& low, ImVec2& high) {
  if (idx[3] != idx[0] || idx[4] != idx[2]) return false;
  const ImDrawVert &p = vtx[idx[0]], &q = vtx[idx[1]], &r = vtx[idx[2]], &s = vtx[idx[5]];
  const bool along_x = p.pos.y == q.pos.y && q.pos.x == r.pos.x && r.pos.y == s.pos.y && s.pos.x == p.pos.x;
  const bool along_y = p.pos.x == q.pos.x && q.pos.y == r.pos.y && r.pos.x == s.pos.x && s.pos.y == p.pos.y;
  if (!along_x && !along_y) return false;
  low = ImVec2(std::min(p.pos.x, r.pos.x), std::min(p.pos.y, r.pos.y));
  high = ImVec2(std::max(p.pos.x, r.pos.x), std::max(p.pos.y, r.pos.y));
  return std::isfinite(low.x + low.y + high.x + high.y);
}

// The same, in one opaque colour of the atlas's white pixel: a plain fill.
bool opaque_rectangle(const ImDrawVert* vtx, const ImDrawIdx* idx, const ImVec2& white, ImVec2& low, ImVec2& high) {
  const ImDrawVert& p = vtx[idx[0]];
  for (int k : {0, 1, 2, 5}) {
    const ImDrawVert& v = vtx[idx[k]];
    if (v.col != p.col || !same_point(v.uv, white)) return false;
  }
  if (((p.col >> IM_COL32_A_SHIFT) & 0xFF) != 0xFF) return false;
  return rectangle(vtx, idx, low, high);
}

// The frame's opaque fills of at least kMinCoverPixels, each with the pixels it paints whole
// (a pixel's centre inside the rectangle is inside one of its two triangles), cut by its scissor.
std::vector<Cover> covers_of(const ImDrawData& data) {
  std::vector<Cover> covers;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (atlas == nullptr) return covers;
  const PixelRect fb = framebuffer_of(data);
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  for (int l = 0; l < data.CmdLists.Size; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr || cmd.TextureId != atlas->TexID) continue;
      const PixelRect scissor = scissor_pixels(data, cmd.ClipRect, fb);
      if (scissor.empty()) continue;
      const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
      for (unsigned int i = 0; i + 5 < cmd.ElemCount;) {
        ImVec2 low, high;
        if (!opaque_rectangle(vtx, idx + i, atlas->TexUvWhitePixel, low, high)) {
          i += 3;
          continue;
        }
        const PixelRect pixels = intersect(
            {ceil_pixel((low.x - off.x) * scale.x), ceil_pixel((low.y - off.y) * scale.y),
             floor_pixel((high.x - off.x) * scale.x), floor_pixel((high.y - off.y) * scale.y)},
            scissor);
        i += 6;
        if (long(pixels.right - pixels.left) * (pixels.bottom - pixels.top) < kMinCoverPixels) continue;
        covers.push_back({pixels, vtx[idx[i - 6]].col, l, c, i});
      }
    }
  }
  return covers;
}

// The frame's quads drawn without blending, each with the pixels it paints whole, cut by its
// scissor: whatever is under them can't show.
std::vector<Cover> unblended_quads_of(const ImDrawData& data) {
  std::vector<Cover> quads;
  const PixelRect fb = framebuffer_of(data);
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  bool unblended = false;
  for (int l = 0; l < data.CmdLists.Size; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr) {
        blend_state(cmd, unblended);
        continue;
      }
      if (!unblended) continue;
      const PixelRect scissor = scissor_pixels(data, cmd.ClipRect, fb);
      const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
      for (unsigned int i = 0; i + 5 < cmd.ElemCount && !scissor.empty(); i += 6) {
        ImVec2 low, high;
        if (!rectangle(vtx, idx + i, low, high)) break;  // the quads an image draws, or nothing here
        const PixelRect pixels = intersect(
            {ceil_pixel((low.x - off.x) * scale.x), ceil_pixel((low.y - off.y) * scale.y),
             floor_pixel((high.x - off.x) * scale.x), floor_pixel((high.y - off.y) * scale.y)},
            scissor);
        if (!pixels.empty()) quads.push_back({pixels, 0, l, c, i + 6});
      }
    }
  }
  return quads;
}

// `rect` less `holes` (disjoint, inside it), as disjoint rectangles: band by band between the
// holes' top and bottom edges, the gaps between the holes that span the band.
std::vector<PixelRect> less(const PixelRect& rect, const std::vector<PixelRect>& holes) {
  std::vector<int> edges = {rect.top, rect.bottom};
  for (const PixelRect& h : holes) edges.insert(edges.end(), {h.top, h.bottom});
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<PixelRect> parts;
  std::vector<std::pair<int, int>> spans;
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    const int top = edges[e], bottom = edges[e + 1];
    spans.clear();
    for (const PixelRect& h : holes) {
      if (h.top <= top && h.bottom >= bottom) spans.emplace_back(h.left, h.right);
    }
    std::sort(spans.begin(), spans.end());
    int x = rect.left;
    const auto gap = [&](int to) {
      if (to <= x) return;
      // Below a part of the same columns: that part grows.
      PixelRect* above = nullptr;
      for (PixelRect& p : parts) {
        if (p.bottom == top && p.left == x && p.right == to) above = &p;
      }
      if (above != nullptr) above->bottom = bottom;
      else parts.push_back({x, top, to, bottom});
    };
    for (const auto& [left, right] : spans) {
      gap(left);
      x = std::max(x, right);
    }
    gap(rect.right);
  }
  return parts;
}

long area_of(const PixelRect& r) { return r.empty() ? 0 : long(r.right - r.left) * (r.bottom - r.top); }

constexpr long kCoverShare = 4;     // a fill counts for a rectangle when it covers a quarter of it
constexpr size_t kMostPieces = 48;  // each costs a pass over the triangles that reach it

}  // namespace

std::vector<PixelRect> cleared_parts(const RedrawPiece& piece) {
  return piece.painted.empty() ? std::vector<PixelRect>{piece.rect} : less(piece.rect, piece.painted);
}

std::vector<RedrawPiece> redraw_pieces(const ImDrawData& data, const std::vector<PixelRect>& rects) {
  const std::vector<Cover> covers = covers_of(data);
  const std::vector<Cover> quads = covers.empty() ? std::vector<Cover>{} : unblended_quads_of(data);
  std::vector<RedrawPiece> pieces;
  std::vector<PixelRect> left(rects.rbegin(), rects.rend());
  while (!left.empty()) {
    const PixelRect rect = left.back();
    left.pop_back();
    // The last fill over a good part of it: what it covers hides the most layers.
    const Cover* last = nullptr;
    const long enough = std::max<long>(kMinCoverPixels, area_of(rect) / kCoverShare);
    for (const Cover& cover : covers) {
      if (area_of(intersect(rect, cover.pixels)) >= enough) last = &cover;
    }
    if (last == nullptr || pieces.size() + left.size() >= kMostPieces) {
      pieces.emplace_back().rect = rect;
      continue;
    }
    const PixelRect in = intersect(rect, last->pixels);
    pieces.push_back({in, true, last->color, last->list, last->command, last->after, {}});
    for (const Cover& quad : quads) {
      const bool later = quad.list > last->list || (quad.list == last->list && quad.command > last->command);
      const PixelRect part = intersect(in, quad.pixels);
      if (!later || part.empty()) continue;
      // Disjoint: a quad over an earlier one paints only what the earlier leaves.
      std::vector<PixelRect> fresh = {part};
      for (const PixelRect& earlier : pieces.back().painted) {
        std::vector<PixelRect> next;
        for (const PixelRect& f : fresh) {
          const PixelRect both = intersect(f, earlier);
          if (both.empty()) next.push_back(f);
          else for (const PixelRect& p : less(f, {both})) next.push_back(p);
        }
        fresh = std::move(next);
      }
      std::vector<PixelRect>& painted = pieces.back().painted;
      painted.insert(painted.end(), fresh.begin(), fresh.end());
    }
    // The rest may lie under an earlier fill.
    for (const PixelRect& rest : {PixelRect{in.right, in.top, rect.right, in.bottom},
                                  PixelRect{rect.left, in.top, in.left, in.bottom},
                                  PixelRect{rect.left, in.bottom, rect.right, rect.bottom},
                                  PixelRect{rect.left, rect.top, rect.right, in.top}}) {
      if (!rest.empty()) left.push_back(rest);
    }
  }
  return pieces;
}

ImDrawList* ClippedDrawData::next_list() {
  if (used_ == lists_.size()) lists_.push_back(std::make_unique<ImDrawList>(nullptr));
  ImDrawList* list = lists_[used_++].get();
  list->CmdBuffer.resize(0);
  list->IdxBuffer.resize(0);
  list->VtxBuffer.resize(0);
  return list;
}

bool ClippedDrawData::build(const ImDrawData& data, const std::vector<PixelRect>& rects) {
  whole_pieces_.clear();
  for (const PixelRect& r : rects) whole_pieces_.emplace_back().rect = r;
  return build(data, whole_pieces_);
}

bool ClippedDrawData::build(const ImDrawData& data, const std::vector<RedrawPiece>& pieces) {
  data_.Clear();
  data_.Valid = true;
  data_.DisplayPos = data.DisplayPos;
  data_.DisplaySize = data.DisplaySize;
  data_.FramebufferScale = data.FramebufferScale;
  used_ = 0;
  const PixelRect fb = framebuffer_of(data);
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  // Without base vertices every index of a list counts from the list's first vertex.
  const bool base_vertex = (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
  outputs_.assign(pieces.size(), Output{});
  struct Reach {  // a piece a source command reaches
    size_t piece;
    PixelRect box;
    ImVec4 clip;
    unsigned first;  // its first index drawn there
  };
  std::vector<Reach> reaches;
  int source = 0;  // numbers the source commands across lists
  for (int l = 0; l < data.CmdLists.Size; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    for (int c = 0; c < list->CmdBuffer.Size; ++c, ++source) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr) {
        bool unblended = false;
        if (!blend_state(cmd, unblended)) return false;
        // Every piece's triangles after it are drawn in its state.
        for (Output& out : outputs_) {
          if (out.list == nullptr) out.list = next_list();
          ImDrawCmd state;
          state.UserCallback = cmd.UserCallback;
          state.UserCallbackData = cmd.UserCallbackData;
          state.VtxOffset = base_vertex ? unsigned(out.list->VtxBuffer.Size) : 0;
          state.IdxOffset = unsigned(out.list->IdxBuffer.Size);
          out.list->CmdBuffer.push_back(state);
          out.command = nullptr;
        }
        continue;
      }
      const PixelRect scissor = scissor_pixels(data, cmd.ClipRect, fb);
      if (scissor.empty()) continue;
      reaches.clear();
      for (size_t k = 0; k < pieces.size(); ++k) {
        const RedrawPiece& piece = pieces[k];
        if (piece.covered && (l < piece.list || (l == piece.list && c < piece.command))) continue;  // under its fill
        const PixelRect box = intersect(scissor, piece.rect);
        if (box.empty()) continue;
        const ImVec4 clip(float(box.left) / scale.x + off.x, float(box.top) / scale.y + off.y,
                          float(box.right) / scale.x + off.x, float(box.bottom) / scale.y + off.y);
        if (scissor_pixels(data, clip, fb) != box) return false;  // a scale the clip can't express exactly
        const unsigned first = piece.covered && l == piece.list && c == piece.command ? piece.after : 0;
        reaches.push_back({k, box, clip, first});
      }
      if (reaches.empty()) continue;
      const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
      each_reaching_triangle(data, *list, cmd, scissor,
                             [&](unsigned int i, const PixelRect& reach, const ImDrawVert&, const ImDrawVert&,
                                 const ImDrawVert&) {
        for (const Reach& to : reaches) {
          if (i < to.first || intersect(reach, to.box).empty()) continue;
          Output& out = outputs_[to.piece];
          if (out.list == nullptr) out.list = next_list();
          const bool full = out.command != nullptr &&
                            out.list->VtxBuffer.Size - int(out.command->VtxOffset) + 3 > kMaxIndex + 1;
          if (out.command == nullptr || out.source != source || full) {
            if (full && !base_vertex) out.list = next_list();
            ImDrawCmd piece;
            piece.ClipRect = to.clip;
            piece.TextureId = cmd.TextureId;
            piece.VtxOffset = base_vertex ? unsigned(out.list->VtxBuffer.Size) : 0;
            piece.IdxOffset = unsigned(out.list->IdxBuffer.Size);
            piece.ElemCount = 0;
            out.list->CmdBuffer.push_back(piece);
            out.command = &out.list->CmdBuffer.back();
            out.source = source;
            out.has_last = false;
          }
          ImDrawIdx kept[3];
          for (unsigned int k = 0; k < 3; ++k) {
            const ImDrawIdx from = idx[i + k];
            bool shared = false;
            for (unsigned int j = 0; j < 3 && out.has_last && !shared; ++j) {
              if (out.last_source[j] == from) kept[k] = out.last_kept[j], shared = true;
            }
            if (!shared) {
              kept[k] = ImDrawIdx(out.list->VtxBuffer.Size - int(out.command->VtxOffset));
              out.list->VtxBuffer.push_back(vtx[from]);
            }
            out.list->IdxBuffer.push_back(kept[k]);
          }
          for (unsigned int k = 0; k < 3; ++k) out.last_source[k] = idx[i + k], out.last_kept[k] = kept[k];
          out.has_last = true;
          out.command->ElemCount += 3;
        }
      });
    }
  }
  for (size_t i = 0; i < used_; ++i) {
    ImDrawList* out = lists_[i].get();
    if (out->CmdBuffer.Size == 0) continue;
    data_.CmdLists.push_back(out);
    data_.TotalVtxCount += out->VtxBuffer.Size;
    data_.TotalIdxCount += out->IdxBuffer.Size;
  }
  data_.CmdListsCount = data_.CmdLists.Size;
  return true;
}

}  // namespace zv
