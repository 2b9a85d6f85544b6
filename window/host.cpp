// window/host.cpp — the program's main sequence, the window (SDL2 + OpenGL 3 + Dear ImGui) and
// its on-demand frame loop, with the automated-run additions: the UI-script hook before every
// frame, screenshots, label turnover, the frame budget and closing.
//
// Call flow of one frame (draw_frame), in four steps:
//   input   ui_script_step → feed_script_input → platform_new_frame → [first frame: fonts, theme,
//           hook] → toolkit NewFrame → platform_input_taken (held input queued for later)
//   build   app_update { write queued screenshot → run_frame → script closing }; while input
//           that came before the frame still waits in the toolkit's queue (it takes a key's
//           change a step at a time), another toolkit step and app_update, without drawing
//   render  Render → the presenter draws what changed into the buffer it shows from
//           → [capture screenshot]
//   present the presenter copies the changed parts to the screen, or swaps
//   → next deadline; the frame after starts no earlier than the pacing allows.
// Between frames: run_tick once its period has passed without a frame (or sooner, when
// timers_after asked); a frame follows only when the tick changed a key the last frame read, or
// asked for one. A blinking text cursor is turned by the host itself (turn_blink), no frame
// built. A request to close first lets every input already received reach the application.
//
// [SECTION] State
// [SECTION] Frame requests
// [SECTION] Presenting
// [SECTION] Per-frame body
// [SECTION] Window and loop

#include "window/host.h"

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>
#include <imgui_impl_opengl3.h>
#include <malloc.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "runtime/icon.h"
#include "runtime/jobs.h"
#include "runtime/signin_slot.h"
#include "runtime/state.h"
#include "runtime/text.h"
#include "window/back_buffer.h"
#include "window/driver_threads.h"
#include "window/labels.h"
#include "window/platform.h"
#include "window/redraw.h"
#include "window/terminal/terminal_session.h"
#include "window/toasts.h"
#include "window/toolkit.h"
#include "window/ui_script.h"
#include "window/widget_kit.h"

namespace zv {

namespace {

// [SECTION] State

constexpr int kWidth = 1440, kHeight = 900;          // inner size, points
constexpr int kMinWidth = 640, kMinHeight = 420;
constexpr double kPendingWorkSeconds = 1.0;          // frame interval while jobs or the listener wait
constexpr uint32_t kIdleFramesBeforeClose = 4;       // a finished script closes on this idle frame
constexpr int kFramesAfterWaking = 2;                // input or a wake-up is answered by this many frames
constexpr double kIdleBeforeTrim = 0.25;             // seconds of waiting that let the heap give back
constexpr size_t kTrimFreeBytes = size_t(1) << 20;   // newly free heap bytes worth giving back
constexpr double kTicksBetweenHeapLooks = 10.0;      // seconds: a look walks every arena, a tick frees little
constexpr double kInputStepsSeconds = 1.0;           // at most, a frame takes the input that came before it this long
constexpr double kInputBeforeCloseSeconds = 1.0;     // a close waits this long at most for input to be taken

constexpr double kNever = std::numeric_limits<double>::infinity();

struct RunRecord {
  bool setup_done = false;
  std::optional<std::string> screenshot_path;  // ZOVR_UI_SHOT
  uint64_t frames_drawn = 0;
  uint64_t frame_budget = 0;                   // ZOVR_UI_FRAMES, 0 = none
  bool screenshot_requested = false;
};

struct StudioApp {
  RunRecord run;
  FrameFunction frame;
  UiDriver driver;
};

// How frames reach the screen. Where the window system can show part of the back buffer
// (CopyParts), the window is not swapped while its size stays: its back buffer holds the frame
// on screen, frames draw only what changed into it and copy only that. Elsewhere the frame is
// kept in a texture of our own (KeptImage), redrawn where it changed and copied whole into the
// back buffer, whose contents a swap may discard; without one every frame is drawn whole.
enum class PresentPath : uint8_t { CopyParts, KeptImage, Whole };

struct Presenter {
  bool path_chosen = false;
  PresentPath path = PresentPath::Whole;
  PixelRect size;             // the buffer's size as the frame on screen has it
  bool whole_due = true;      // the window was shown, exposed or resized: present the next frame whole
  bool holds_frame = false;   // the buffer frames are drawn into holds the frame `shown` describes
  TileHashes shown, drawing;
  ClippedDrawData clipped;
  std::vector<RedrawPiece> pieces;  // the last frame's, kept for their storage
  GLuint framebuffer = 0, texture = 0;  // KeptImage
  const ImDrawData* rendering = nullptr;  // the draw data the renderer is drawing, for draw_copied
  int kept_width = 0, kept_height = 0;
};

// What a frame's render step left for its present step.
struct Showing {
  bool swap = false;             // swap the window
  std::vector<PixelRect> copies; // or copy these parts of the back buffer (top-left origin)
  bool any() const { return swap || !copies.empty(); }
};

// The text cursor blinking in the frame on screen. Between frames nothing else in it changes
// (whatever does asks for a frame), so the host turns the cursor itself: its quad's colour in the
// kept draw data and the pixels under it, without building a frame. Once drawn, each phase's
// pixels are kept and put into the window as they are at its later turns; a frame built drops
// them with the rest of the blink.
struct Blink {
  bool set = false;
  const ImDrawList* list = nullptr;
  ImVec2 lo, hi;           // its quad, in points
  ImU32 colour = 0;        // while shown; without alpha while hidden
  double since = 0;        // clock() when its blink began
  double on = 0, off = 0;  // seconds
  int first_vertex = -1;   // of its quad in list, once the frame is rendered
  bool shown = false;      // as the frame on screen has it
  double turn_at = kNever;
  WindowPixels kept[2];    // the pixels under it while hidden, while shown
};

// Everything the host keeps between frames; window thread only, except g_close_requested.
struct Host {
  SDL_Window* window = nullptr;
  Uint32 repaint_event = 0;                // SDL user event that job threads push
  bool (*close_request_handler)() = nullptr;
  void (*observer)(const FrameReport&) = nullptr;
  StartupTimes startup;
  StudioApp* app = nullptr;                // while the window runs

  // Scheduling.
  double next_frame_at = 0;                // the earliest frame asked for while drawing this one
  void (*tick)() = nullptr;                // set_tick's
  double tick_period = 0;
  double next_tick_at = kNever;            // pushed back by every frame, which runs the steps itself
  bool paced = false;                      // interactive runs: frames keep to the pacing
  double not_before = 0;                   // the earliest start of the next frame
  double not_before_input = 0;             // the same for a frame that answers input
  bool input_waiting = false;              // input came that no frame has taken yet
  bool ended_waiting = false;              // a terminal's program ended since the last frame
  bool close_asked = false;                // the user asked to close; the request is decided after input
  int frames_owed = 0;                     // frames still owed to the last input or wake-up
  uint64_t frames_reported = 0;

  // Screenshots.
  bool capture_wanted = false;             // read the back buffer after rendering this frame
  std::vector<Screenshot> captured;        // images captured last frame: this frame's input
  std::vector<Screenshot> frame_shots;     // the images delivered with the frame being drawn
  std::vector<std::string> own_pixels_paths;  // capture_frame's, for the frame being drawn

  // The digest of the frame on screen's draw data. A frame whose draw data is byte for byte the
  // same is neither rendered nor presented: with a software GL driver that is most of an idle
  // frame's cost.
  DrawDigest on_screen;
  Presenter presenter;
  DriverThreads driver_threads;            // their drawing counts in a frame's cost
  bool shader_compiler_released = false;

  double frame_clock = 0;                  // clock() at the toolkit's new frame
  Blink blink_drawn;                       // registered by the frame being built
  Blink blink;                             // of the frame on screen
  bool heap_used = true;                   // a frame or a tick ran since the free heap was looked at
  double heap_look_after_ticks = 0;        // ticks alone ask for a look no sooner than this
};

Host g_host;
std::atomic<bool> g_close_requested{false};

bool texture_swizzle_available() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return major > 3 || (major == 3 && minor >= 3) || SDL_GL_ExtensionSupported("GL_ARB_texture_swizzle");
}

// The atlas's pixels into `texture` as one channel read as (1, 1, 1, coverage); false when the
// driver didn't take them.
bool upload_atlas(GLuint texture, const ImFontAtlas& atlas) {
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.TexWidth, atlas.TexHeight, 0, GL_RED, GL_UNSIGNED_BYTE,
               atlas.TexPixelsAlpha8);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return glGetError() == GL_NO_ERROR;
}

// The renderer's shaders and buffers, and the glyph atlas as a texture. The renderer would upload
// the atlas as RGBA, converting it first: four times the bytes it needs. Where the driver can
// swizzle, it is handed a one-pixel atlas instead, and the real one goes in as one channel. The
// atlas's own pixels go once the driver has them.
void create_renderer_objects() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (!texture_swizzle_available()) {
    // The renderer's own texture can't be grown later: it gets every glyph now.
    grow_font_atlas(atlas, nullptr, true);
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    atlas->ClearTexData();
    return;
  }
  const int width = atlas->TexWidth, height = atlas->TexHeight;
  unsigned int one_pixel = 0xFFFFFFFFu;
  atlas->TexPixelsRGBA32 = &one_pixel;  // taken as it is by the renderer's upload
  atlas->TexWidth = atlas->TexHeight = 1;
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  atlas->TexPixelsRGBA32 = nullptr;
  atlas->TexWidth = width;
  atlas->TexHeight = height;

  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (upload_atlas(texture, *atlas)) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    atlas->SetTexID(ImTextureID(intptr_t(texture)));
  } else {
    // Not taken after all: the renderer uploads the atlas its own way, every glyph in it.
    glDeleteTextures(1, &texture);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    grow_font_atlas(atlas, nullptr, true);
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  atlas->ClearTexData();
}

// The renderer compiles its shaders once, at start: the driver's compiler may let go of what it
// keeps for compiling more (a software driver's parsed built-in functions: megabytes). Once, when
// the window first waits a while: it takes a few milliseconds the first frame needn't wait for.
void release_shader_compiler() {
  if (g_host.shader_compiler_released || !g_host.app->run.setup_done) return;
  g_host.shader_compiler_released = true;
  if (!SDL_GL_ExtensionSupported("GL_ARB_ES2_compatibility")) return;
  if (auto release = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glReleaseShaderCompiler"))) release();
}

// A text of this frame needed glyphs the atlas held back: their rows join the texture before
// the frame is rendered.
void grow_atlas_texture(ImDrawData* frame) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (!grow_font_atlas(atlas, frame)) return;
  upload_atlas(GLuint(intptr_t(atlas->TexID)), *atlas);
  atlas->ClearTexData();
}

// When the toolkit itself needs a frame for what it was asked to show: a popup or tooltip that
// opened this frame stays hidden while it measures itself and shows in the next one, and a hover
// delay (tooltips) runs on frame time, so it needs a frame when each of its thresholds comes.
double toolkit_follow_up_delay() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiPopupData& popup : g.OpenPopupStack) {
    // Opened this frame after the place that draws it.
    if (popup.Window == nullptr && popup.OpenFrameCount == g.FrameCount) return 0;
  }
  for (const ImGuiWindow* window : g.Windows) {
    const bool popup_or_tooltip = (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
    if (popup_or_tooltip && window->Active && window->HiddenFramesCannotSkipItems > 0) return 0;
  }
  double delay = kNever;
  if (g.HoverItemDelayId != 0) {
    const ImGuiStyle& style = g.Style;
    // The toolkit unlocks a stationary pointer at the start of the frame after the one that
    // found it still long enough.
    if (g.HoverItemUnlockedStationaryId != g.HoverItemDelayId) {
      delay = std::max(0.0, double(style.HoverStationaryDelay - g.MouseStationaryTimer));
    }
    for (const float threshold : {style.HoverDelayShort, style.HoverDelayNormal}) {
      if (g.HoverItemDelayTimer < threshold) delay = std::min(delay, double(threshold - g.HoverItemDelayTimer));
    }
  }
  return delay;
}

constexpr Sint32 kProgramEnded = 1;  // repaint event code: a terminal's program ended

void repaint_hook() {
  SDL_Event event{};
  event.type = g_host.repaint_event;
  SDL_PushEvent(&event);  // thread-safe; wakes SDL_WaitEventTimeout
}

void program_ended_hook() {
  SDL_Event event{};
  event.type = g_host.repaint_event;
  event.user.code = kProgramEnded;
  SDL_PushEvent(&event);
}

}  // namespace

// [SECTION] Frame requests

void repaint_within(double seconds) noexcept {
  const double delay = std::isfinite(seconds) ? std::max(seconds, 0.0) : (seconds > 0 ? kNever : 0.0);
  g_host.next_frame_at = std::min(g_host.next_frame_at, clock() + delay);
}

void blink_text_cursor(const ImDrawList* list, ImVec2 lo, ImVec2 hi, ImU32 colour, double since, double on,
                       double off) noexcept {
  Blink& b = g_host.blink_drawn;
  b = Blink{};
  b.set = list != nullptr;
  b.list = list;
  b.lo = lo;
  b.hi = hi;
  b.colour = colour;
  b.since = g_host.frame_clock - (ImGui::GetTime() - since);
  b.on = on;
  b.off = off;
  // Automated runs draw frame by frame; the frame of each turn is asked for as any other.
  if (!g_host.paced) repaint_within(blink_phase(ImGui::GetTime() - since, on, off).seconds_to_turn);
}

void request_window_close() noexcept {
  g_close_requested.store(true);
  if (g_host.repaint_event != 0) repaint_hook();
}

void set_close_request_handler(bool (*handler)()) noexcept {
  if (g_host.close_request_handler == nullptr) g_host.close_request_handler = handler;
}

void set_tick(double period, void (*tick)()) noexcept {
  if (g_host.tick != nullptr || tick == nullptr || !(period > 0)) return;
  g_host.tick = tick;
  g_host.tick_period = period;
  g_host.next_tick_at = clock() + period;
}

void set_frame_observer(void (*observer)(const FrameReport&)) noexcept { g_host.observer = observer; }

const StartupTimes& startup_times() noexcept { return g_host.startup; }

void capture_frame(std::string path) { g_host.own_pixels_paths.push_back(std::move(path)); }

void draw_unblended(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

void draw_copied(const ImDrawList* list, const ImDrawCmd* command) {
  glDisable(GL_BLEND);
  const auto* image = static_cast<const CopiedImage*>(command->UserCallbackData);
  const ImDrawData* data = g_host.presenter.rendering;
  if (image == nullptr || image->framebuffer == 0 || data == nullptr) return;
  struct Copy {
    PixelRect from, to;  // texels, pixels (both from the top)
  };
  thread_local std::vector<Copy> copies;
  copies.clear();
  const PixelRect size = framebuffer_of(*data);
  const ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
  const auto whole = [](float v, int& out) {
    out = int(std::lround(v));
    return std::abs(v - float(out)) < 1e-3f;
  };
  const ImDrawCmd* end = list->CmdBuffer.Data + list->CmdBuffer.Size;
  for (const ImDrawCmd* cmd = command + 1; cmd != end && cmd->UserCallback == nullptr; ++cmd) {
    const PixelRect clip = scissor_pixels(*data, cmd->ClipRect, size);
    const ImDrawVert* vtx = list->VtxBuffer.Data + cmd->VtxOffset;
    const ImDrawIdx* idx = list->IdxBuffer.Data + cmd->IdxOffset;
    // Either triangle of a quad spans the quad's box: a box copied once per command.
    for (unsigned i = 0; i + 3 <= cmd->ElemCount; i += 3) {
      ImVec2 lo(vtx[idx[i]].pos), hi(lo), uv_lo(vtx[idx[i]].uv), uv_hi(uv_lo);
      for (unsigned k = 1; k < 3; ++k) {
        const ImDrawVert& v = vtx[idx[i + k]];
        lo = {std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y)};
        hi = {std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y)};
        uv_lo = {std::min(uv_lo.x, v.uv.x), std::min(uv_lo.y, v.uv.y)};
        uv_hi = {std::max(uv_hi.x, v.uv.x), std::max(uv_hi.y, v.uv.y)};
      }
      Copy c;
      if (!whole((lo.x - off.x) * scale.x, c.to.left) || !whole((lo.y - off.y) * scale.y, c.to.top) ||
          !whole((hi.x - off.x) * scale.x, c.to.right) || !whole((hi.y - off.y) * scale.y, c.to.bottom) ||
          !whole(uv_lo.x * float(image->width), c.from.left) || !whole(uv_lo.y * float(image->height), c.from.top) ||
          !whole(uv_hi.x * float(image->width), c.from.right) ||
          !whole(uv_hi.y * float(image->height), c.from.bottom) ||
          c.to.right - c.to.left != c.from.right - c.from.left || c.to.bottom - c.to.top != c.from.bottom - c.from.top) {
        return;  // not texel for pixel: drawn
      }
      const PixelRect cut{std::max(c.to.left, clip.left), std::max(c.to.top, clip.top),
                          std::min(c.to.right, clip.right), std::min(c.to.bottom, clip.bottom)};
      if (cut.empty()) continue;
      c.from = {c.from.left + cut.left - c.to.left, c.from.top + cut.top - c.to.top,
                c.from.right + cut.right - c.to.right, c.from.bottom + cut.bottom - c.to.bottom};
      c.to = cut;
      if (!copies.empty() && copies.back().to == c.to && copies.back().from == c.from) continue;
      copies.push_back(c);
    }
  }
  GLint read = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, image->framebuffer);
  // The driver copies a blit as it stands only unscissored, unscaled and, in its own terms, unflipped:
  // the window's rows run from the top as the texture's do, so the blit is upside down in GL's.
  glDisable(GL_SCISSOR_TEST);
  for (const Copy& c : copies) {
    glBlitFramebuffer(c.from.left, c.from.top, c.from.right, c.from.bottom, c.to.left, size.bottom - c.to.top,
                      c.to.right, size.bottom - c.to.bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glEnable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
  glViewport(0, 0, 0, 0);  // the triangles draw nothing; ImDrawCallback_ResetRenderState sets it back
}

namespace {

// [SECTION] Presenting

void release_kept_image(Presenter& p) {
  if (p.framebuffer != 0) glDeleteFramebuffers(1, &p.framebuffer);
  if (p.texture != 0) glDeleteTextures(1, &p.texture);
  p.framebuffer = p.texture = 0;
  p.kept_width = p.kept_height = 0;
}

// Whether the kept image is there at this size; at a new size it starts out holding nothing.
bool kept_image_ready(Presenter& p, const PixelRect& size) {
  if (p.framebuffer != 0 && p.kept_width == size.right && p.kept_height == size.bottom) return true;
  release_kept_image(p);
  p.holds_frame = false;
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGenTextures(1, &p.texture);
  glBindTexture(GL_TEXTURE_2D, p.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.right, size.bottom, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  glGenFramebuffers(1, &p.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete || glGetError() != GL_NO_ERROR) {
    release_kept_image(p);
    return false;
  }
  p.kept_width = size.right;
  p.kept_height = size.bottom;
  return true;
}

void clear_color(ImU32 color) {
  auto channel = [color](int shift) { return float((color >> shift) & 0xFF) / 255.0f; };
  glClearColor(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), channel(IM_COL32_A_SHIFT));
}

// Draws the frame's `rects` into the bound framebuffer: each piece of them is cleared (to its
// fill's colour where one covers it, but for what a quad after the fill paints whole) and gets
// every triangle that reaches it (after that fill).
// The whole frame is drawn as it stands when they can't be cut out exactly, and for `reference`,
// the frame's own image that the window's pixels are compared with.
void draw_rects(Presenter& p, ImDrawData* data, const std::vector<PixelRect>& rects, const PixelRect& size,
                bool reference = false) {
  constexpr ImU32 kUnseen = IM_COL32(26, 26, 26, 178);  // never seen: the root panel covers the window
  glViewport(0, 0, size.right, size.bottom);
  p.rendering = data;
  if (!reference) p.pieces = redraw_pieces(*data, rects);
  const bool whole = rects.size() == 1 && rects.front() == size;
  const bool cut = !reference && (!whole || p.pieces.size() > 1 || p.pieces.front().covered);
  if (cut && p.clipped.build(*data, p.pieces)) {
    glEnable(GL_SCISSOR_TEST);
    for (const RedrawPiece& piece : p.pieces) {
      clear_color(piece.covered ? piece.color : kUnseen);
      for (const PixelRect& r : cleared_parts(piece)) {
        glScissor(r.left, size.bottom - r.bottom, r.right - r.left, r.bottom - r.top);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    }
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(p.clipped.draw_data());
  } else {
    clear_color(kUnseen);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
  }
  p.rendering = nullptr;
}

// Draws the frame into the bound framebuffer where it differs from what that holds; returns
// where (nothing when nothing differs).
std::vector<PixelRect> redraw_changed(Presenter& p, ImDrawData* data, const PixelRect& size) {
  hash_tiles(*data, p.drawing);
  std::vector<PixelRect> rects = p.holds_frame ? changed_rects(p.shown, p.drawing) : std::vector<PixelRect>{size};
  if (rects.empty()) return rects;
  draw_rects(p, data, rects, size);
  std::swap(p.shown, p.drawing);
  p.holds_frame = true;
  return rects;
}

void choose_path(Presenter& p, const PixelRect& size) {
  p.path_chosen = true;
  if (sub_buffer_copy_available(g_host.window)) {
    p.path = PresentPath::CopyParts;
  } else {
    p.path = kept_image_ready(p, size) ? PresentPath::KeptImage : PresentPath::Whole;
  }
}

// The render step: draws the frame into the buffer it is shown from and says how to show it.
// `changed`: the draw data differs from the frame on screen's; `capture`: the frame's pixels are
// read back, so it is drawn into the window's back buffer whole.
Showing render_frame(ImDrawData* data, bool changed, bool capture) {
  Presenter& p = g_host.presenter;
  Showing showing;
  const PixelRect size = framebuffer_of(*data);
  if (size.empty() || platform_minimised()) {
    // Minimised or of no size: nothing shows, so nothing is drawn; what comes back is shown whole.
    p.whole_due = true;
    return showing;
  }
  if (!p.path_chosen) choose_path(p, size);
  const bool resized = size != p.size;
  const bool had_size = !p.size.empty();
  p.size = size;
  const bool whole = p.whole_due || resized || capture;
  switch (p.path) {
    case PresentPath::CopyParts: {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (resized && had_size) {
        // The driver sizes the back buffer anew only at a swap: before it, the buffer keeps its
        // old size and a copy counted in the new one shows the frame displaced or fails.
        SDL_GL_SwapWindow(g_host.window);
        p.holds_frame = false;  // a swap leaves the back buffer undefined
      }
      const std::vector<PixelRect> rects = changed || !p.holds_frame ? redraw_changed(p, data, size)
                                                                       : std::vector<PixelRect>{};
      if (whole) {
        showing.copies.assign(1, size);
      } else {
        showing.copies = rects;
      }
      break;
    }
    case PresentPath::KeptImage: {
      if (!kept_image_ready(p, size)) {
        p.path = PresentPath::Whole;
        return render_frame(data, true, capture);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
      const bool redrawn = (changed || !p.holds_frame) && !redraw_changed(p, data, size).empty();
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (!redrawn && !whole) break;
      glBindFramebuffer(GL_READ_FRAMEBUFFER, p.framebuffer);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBlitFramebuffer(0, 0, size.right, size.bottom, 0, 0, size.right, size.bottom, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      showing.swap = true;
      break;
    }
    case PresentPath::Whole:
      if (!changed && !whole) break;
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      draw_rects(p, data, {size}, size);
      showing.swap = true;
      break;
  }
  if (showing.any()) p.whole_due = false;
  return showing;
}

// Copies the parts to the screen; false when the window at the X server no longer has the
// frame's size, before or during the copy.
bool copy_parts(const std::vector<PixelRect>& copies, const PixelRect& size) {
  if (!window_has_size(size.right, size.bottom)) return false;
  bool copied = true;
  for (const PixelRect& r : copies) {
    copied = copy_to_front(r.left, size.bottom - r.bottom, r.right - r.left, r.bottom - r.top) && copied;
  }
  return copied;
}

// The present step: shows what the render step drew. It is the one place that puts a frame's
// pixels into the window (a cursor's turn may put the pixels it kept, turn_blink). While a
// window manager resizes the window, the X server has its new size before the window's events
// bring it: the frame, drawn at the size they last gave, is then swapped whole instead of copied
// in parts, and the frame after it, at the new size, is drawn whole.
void present_frame(const Showing& showing) {
  Presenter& p = g_host.presenter;
  if (showing.swap) SDL_GL_SwapWindow(g_host.window);
  if (showing.copies.empty() || copy_parts(showing.copies, p.size)) return;
  SDL_GL_SwapWindow(g_host.window);
  p.holds_frame = false;  // a swap leaves the back buffer undefined
  p.whole_due = true;
}

// Takes over the blinking cursor the frame just rendered registered, with its quad's place in the
// draw data (a box's splitter may have moved its vertices since it was drawn).
void keep_blink(const ImDrawData& data) {
  Host& h = g_host;
  h.blink = std::exchange(h.blink_drawn, Blink{});
  Blink& b = h.blink;
  const bool wanted = b.set && h.paced;  // automated runs draw each turn in a frame
  b.set = false;
  if (!wanted) return;
  for (const ImDrawList* list : data.CmdLists) {
    if (list != b.list) continue;
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = v.Size - 4; i >= 0; --i) {
      if (v[i].pos.x == b.lo.x && v[i].pos.y == b.lo.y && v[i + 2].pos.x == b.hi.x && v[i + 2].pos.y == b.hi.y &&
          (v[i].col | IM_COL32_A_MASK) == (b.colour | IM_COL32_A_MASK)) {
        b.first_vertex = i;
        b.shown = v[i].col == b.colour;
        b.set = true;
        break;
      }
    }
  }
  if (b.set) b.turn_at = clock() + blink_phase(clock() - b.since, b.on, b.off).seconds_to_turn;
}

// The bound framebuffer's pixels of `rect`, ready to be put into the window without GL; empty
// where they can't be.
WindowPixels read_window_pixels(const PixelRect& rect, const PixelRect& size) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(rect.left, size.bottom - rect.bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return window_pixels(rect.left, rect.top, width, height, rgba.data());
}

// Shows or hides the blinking cursor in the frame on screen, when its phase turned: its quad takes
// the phase's colour in the draw data, and only the pixels under it are put, as kept, or drawn
// again and shown. False when that can't be done without a frame (the window is due to be shown
// whole, or frames reach it only whole, or it refused the pixels): one is then asked for.
bool turn_blink() {
  Host& h = g_host;
  Blink& b = h.blink;
  const double now = clock();
  const BlinkPhase phase = blink_phase(now - b.since, b.on, b.off);
  b.turn_at = now + phase.seconds_to_turn;
  if (phase.shown == b.shown) return true;
  Presenter& p = h.presenter;
  ImDrawData* const data = ImGui::GetDrawData();
  if (data == nullptr || !data->Valid || p.path == PresentPath::Whole || p.whole_due || !p.holds_frame ||
      framebuffer_of(*data) != p.size || platform_minimised()) {
    return false;
  }
  ImDrawList* list = nullptr;
  for (ImDrawList* candidate : data->CmdLists) {
    if (candidate == b.list) list = candidate;
  }
  if (list == nullptr || b.first_vertex < 0 || b.first_vertex + 4 > list->VtxBuffer.Size) return false;
  for (int k = 0; k < 4; ++k) list->VtxBuffer[b.first_vertex + k].col = phase.shown ? b.colour : b.colour & ~IM_COL32_A_MASK;
  b.shown = phase.shown;
  const PixelRect rect = points_reach(*data, b.lo, b.hi);
  // The frame on screen no longer matches its digest or its tiles' hashes there: the next frame
  // compares afresh and draws those tiles again.
  h.on_screen = DrawDigest{};
  forget_tiles(p.shown, rect);
  if (rect.empty()) return true;
  WindowPixels& kept = b.kept[phase.shown];
  if (!kept.empty()) {
    if (put_window_pixels(kept)) return true;
    p.whole_due = true;
    return false;
  }
  // The first turn into this phase since the frame: the buffer still holds the other phase's
  // pixels there (its turns so far were drawn too), then this one's.
  glBindFramebuffer(GL_FRAMEBUFFER, p.path == PresentPath::CopyParts ? 0 : p.framebuffer);
  const bool keep = window_pixels_available(h.window);
  WindowPixels& other = b.kept[!phase.shown];
  if (keep && other.empty()) other = read_window_pixels(rect, p.size);
  draw_rects(p, data, {rect}, p.size);
  if (keep) kept = read_window_pixels(rect, p.size);
  Showing showing;
  if (p.path == PresentPath::CopyParts) {
    showing.copies.assign(1, rect);
  } else {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, p.size.right, p.size.bottom, 0, 0, p.size.right, p.size.bottom, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    showing.swap = true;
  }
  present_frame(showing);
  return true;
}

// The frame drawn whole into an image of its own and read back: what the window should show,
// whichever way the frame reaches it.
Screenshot own_pixels(ImDrawData* data) {
  Screenshot shot;
  const PixelRect size = framebuffer_of(*data);
  if (size.empty()) return shot;
  Presenter scratch;
  if (!kept_image_ready(scratch, size)) return shot;
  glBindFramebuffer(GL_FRAMEBUFFER, scratch.framebuffer);
  draw_rects(scratch, data, {size}, size, true);
  shot.width = size.right;
  shot.height = size.bottom;
  const size_t row = size_t(shot.width) * 4;
  std::vector<uint8_t> upside_down(row * size_t(shot.height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, shot.width, shot.height, GL_RGBA, GL_UNSIGNED_BYTE, upside_down.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  release_kept_image(scratch);
  shot.rgba.resize(upside_down.size());
  for (int y = 0; y < shot.height; ++y) {
    std::copy_n(upside_down.data() + size_t(shot.height - 1 - y) * row, row, shot.rgba.data() + size_t(y) * row);
  }
  return shot;
}

// [SECTION] Per-frame body

void run_frame(StudioApp& app) {
  RunRecord& run = app.run;
  const Visuals& look = visuals();

  // Central area: one panel over the whole window, the frame function its body.
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(look.panel_fill));
  constexpr ImGuiWindowFlags kRootFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavFocus;
  ImGui::Begin("##zovr-root", nullptr, kRootFlags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  Area root({0, 0, io.DisplaySize.x, io.DisplaySize.y}, Direction::TopDown, Align::Min);
  ImGui::SetCursorScreenPos(ImVec2(0, 0));
  set_inside_frame(true);  // wake_after inside the frame function becomes a deadline for the host
  state_watch_reads(true);  // what it reads is what the window shows, for the ticks between frames
  if (app.frame) app.frame(root);
  state_watch_reads(false);
  set_inside_frame(false);
  layout_end_frame();
  ImGui::End();
  apply_clipboard_request();  // copy_to_clipboard() takes effect at the end of the frame

  draw_toasts();

  // Keep frames coming while outside work is outstanding.
  if (any_job_pending() || signin_listener_open()) repaint_within(kPendingWorkSeconds);

  // Frame budget of automated runs.
  ++run.frames_drawn;
  if (run.frame_budget == 0) return;
  if (!g_host.frame_shots.empty() && run.screenshot_path) {
    write_ppm(*run.screenshot_path, g_host.frame_shots.front());  // a failure is ignored
    request_window_close();
  } else if (run.frames_drawn >= run.frame_budget) {
    if (!run.screenshot_path) {
      request_window_close();
    } else if (!run.screenshot_requested) {
      run.screenshot_requested = true;
      g_host.capture_wanted = true;
    }
  }
  repaint_within(0);
}

void app_update(StudioApp& app) {
  UiDriver& driver = app.driver;
  if (!driver.screenshot_queue.empty() && !g_host.frame_shots.empty()) {
    const std::string path = std::move(driver.screenshot_queue.front());
    driver.screenshot_queue.pop_front();
    write_ppm(path, g_host.frame_shots.front());  // a failure is ignored; the queue still advances
  }
  run_frame(app);
  if (!driver.script) return;
  label_turnover();
  if (driver.steps.empty() && driver.wait == 0 && driver.screenshot_queue.empty()) {
    if (driver.idle < kIdleFramesBeforeClose) ++driver.idle;
    // With ZOVR_UI_FRAMES set (even to an unusable value) the budget decides instead.
    if (driver.idle >= kIdleFramesBeforeClose && !env_text("ZOVR_UI_FRAMES")) request_window_close();
  }
  repaint_within(0);
}

Screenshot capture_back_buffer() {
  Screenshot shot;
  SDL_GL_GetDrawableSize(g_host.window, &shot.width, &shot.height);
  if (shot.width <= 0 || shot.height <= 0) return shot;
  const size_t row = size_t(shot.width) * 4;
  std::vector<uint8_t> upside_down(row * size_t(shot.height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, shot.width, shot.height, GL_RGBA, GL_UNSIGNED_BYTE, upside_down.data());
  shot.rgba.resize(upside_down.size());
  for (int y = 0; y < shot.height; ++y) {
    std::copy_n(upside_down.data() + size_t(shot.height - 1 - y) * row, row, shot.rgba.data() + size_t(y) * row);
  }
  return shot;
}

void first_frame_setup(StudioApp& app) {
  // The fonts were built while the window opened, for a scale of 1; rebuild for another.
  const float density = ImGui::GetIO().DisplayFramebufferScale.x;
  if (baked_density() != density) install_fonts(density);
  ImGui::GetIO().FontDefault = font_for(TextStyle::Body);
  apply_theme();
  create_renderer_objects();
  g_host.startup.renderer_ready = clock();
  app.run.setup_done = true;
  set_repaint_hook(repaint_hook);
  set_terminal_repaint_request(repaint_hook);  // a program's output and its end are drawn at once
  set_terminal_end_request(program_ended_hook);
}

// The input step: the script's events, the display's size and time, the toolkit's new frame,
// and what was held for it.
void take_input(StudioApp& app, std::optional<double> scripted_time) {
  platform_new_frame(scripted_time);
  if (!app.run.setup_done) first_frame_setup(app);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  g_host.frame_clock = clock();
  g_host.blink_drawn = Blink{};  // each step's draw lists start empty
  platform_input_taken();
}

// The build step. The toolkit takes its queue a step at a time (a key's second change, text
// after a key, a button's release wait for the next step), so input that came together would
// otherwise take a frame for each step. In runs without a script, every input that came before
// the frame is taken by steps of its own, each built but not drawn, until `until`.
// Returns the seconds those extra steps took: taking input that waits is not drawing, so the
// pacing leaves them out.
double build_frame(StudioApp& app, double until) {
  app_update(app);
  const double steps_from = clock();
  while (!app.driver.script && platform_input_waiting() && clock() < until) {
    ImGui::EndFrame();
    take_input(app, std::nullopt);
    app_update(app);
  }
  const double step_seconds = clock() - steps_from;
  ImGui::Render();
  if (g_host.startup.first_frame_built == 0) g_host.startup.first_frame_built = clock();
  return step_seconds;
}

// timers_after inside a frame or the tick: the tick comes that soon (a frame where there is none).
void take_timers_request() {
  const auto due = take_timers_deadline();
  if (!due) return;
  const double delay = std::chrono::duration<double>(*due - std::chrono::steady_clock::now()).count();
  if (g_host.tick == nullptr) {
    repaint_within(delay);
  } else {
    g_host.next_tick_at = std::min(g_host.next_tick_at, clock() + std::max(delay, 0.0));
  }
}

// What asks for the next frame: requests made while drawing, wake_after inside the frame,
// input still queued in the toolkit, then the frames owed to the last input or wake-up, a
// change to the state store made after the frame began drawing (the next frame draws it), the
// toolkit's own follow-ups. (A text cursor asks for the frame in which it blinks itself.)
void schedule_next(uint64_t state_before) {
  if (const auto wake = take_wake_deadline()) {
    const double delay = std::chrono::duration<double>(*wake - std::chrono::steady_clock::now()).count();
    repaint_within(delay);
  }
  take_timers_request();
  g_host.input_waiting = platform_input_waiting();
  if (g_host.input_waiting) {
    repaint_within(0);
  } else if (g_host.frames_owed > 0 && --g_host.frames_owed > 0) {
    repaint_within(0);
  }
  if (state_changes() != take_changes_at_first_claim().value_or(state_before)) repaint_within(0);
  repaint_within(toolkit_follow_up_delay());
}

void draw_frame(StudioApp& app, double input_seconds = kInputStepsSeconds) {
  Host& h = g_host;
  const double started_at = clock();
  h.next_frame_at = kNever;
  const bool answers_input = h.input_waiting || h.ended_waiting;
  h.ended_waiting = false;
  const uint64_t state_before = state_changes();
  const double cpu_start = this_thread_cpu_seconds();
  const double driver_cpu_start = h.driver_threads.cpu_seconds();
  h.frame_shots = std::move(h.captured);
  h.captured.clear();

  // Input.
  RawInput input;
  if (ui_script_step(app.driver, input, previous_labels())) h.capture_wanted = true;
  feed_script_input(input);
  take_input(app, input.time);

  // Build.
  const double input_step_seconds = build_frame(app, started_at + input_seconds);

  // Render.
  ImDrawData* const data = ImGui::GetDrawData();
  grow_atlas_texture(data);
  const DrawDigest drawing = draw_digest(*data);
  const bool changed = drawing != h.on_screen;
  h.on_screen = drawing;
  const Showing showing = render_frame(data, changed, h.capture_wanted);
  keep_blink(*data);
  if (showing.any() && h.startup.first_frame_rendered == 0) h.startup.first_frame_rendered = clock();
  if (h.capture_wanted && showing.any()) {
    h.capture_wanted = false;
    h.captured.push_back(capture_back_buffer());
  }
  platform_update_cursor();
  const double cpu_seconds = this_thread_cpu_seconds() - cpu_start;

  // Present.
  present_frame(showing);
  if (showing.any() && h.startup.first_frame_swapped == 0) h.startup.first_frame_swapped = clock();
  if (!h.own_pixels_paths.empty()) {
    const Screenshot shot = own_pixels(data);
    for (const std::string& path : h.own_pixels_paths) write_ppm(path, shot);  // a failure is ignored
    h.own_pixels_paths.clear();
  }

  const double ended_at = clock();
  h.heap_used = true;
  if (h.tick != nullptr) h.next_tick_at = ended_at + h.tick_period;
  if (h.paced) {
    const double frame_cpu = this_thread_cpu_seconds() - cpu_start + h.driver_threads.cpu_seconds() - driver_cpu_start;
    const double cost = std::max(ended_at - started_at, frame_cpu) - input_step_seconds;
    h.not_before = next_frame_not_before(started_at, cost, kDrawingShare);
    h.not_before_input = next_input_frame_not_before(started_at, cost, answers_input, h.not_before_input);
  }
  if (h.observer != nullptr) h.observer({++h.frames_reported, ended_at, cpu_seconds, showing.any()});
  schedule_next(state_before);
}

// [SECTION] Window and loop

bool fail_to_open(const char* what) {
  std::string line = "Zovra Studio: couldn't open the window: ";
  line += what;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return false;
}

SDL_Surface* icon_surface(std::vector<uint8_t>& pixels) {
  const std::optional<std::span<const unsigned char>> png = app_icon_bytes();
  if (!png) return nullptr;
  int w = 0, h = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(png->data(), int(png->size()), &w, &h, &channels, 4);
  if (decoded == nullptr) return nullptr;  // the window simply has no icon
  pixels.assign(decoded, decoded + size_t(w) * size_t(h) * 4);
  stbi_image_free(decoded);
  return SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
}

// The heap keeps what is freed below its top, and each thread's arena what is freed in it: after
// start-up, a file opened or a request built, megabytes that no one uses. When the window is about
// to wait a while and that much more lies free than after the last time, it goes back to the system.
void give_back_free_heap() {
  static size_t free_after_trim = 0;
  const size_t free_bytes = mallinfo2().fordblks;
  free_after_trim = std::min(free_after_trim, free_bytes);
  if (free_bytes - free_after_trim < kTrimFreeBytes) return;
  malloc_trim(0);
  free_after_trim = free_bytes;  // still counted as free: only their pages went back
}

// The tick between frames. wake_after inside it asks for a frame as it would inside one; a notice
// it queued is drawn at once.
void run_tick() {
  g_host.next_tick_at = clock() + g_host.tick_period;
  if (clock() >= g_host.heap_look_after_ticks) g_host.heap_used = true;
  const uint64_t shown_before = state_shown_changes();
  const uint64_t toasts_before = toasts_queued();
  set_inside_frame(true);
  g_host.tick();
  set_inside_frame(false);
  if (const auto wake = take_wake_deadline()) {
    repaint_within(std::chrono::duration<double>(*wake - std::chrono::steady_clock::now()).count());
  }
  take_timers_request();
  if (state_shown_changes() != shown_before || toasts_queued() != toasts_before) repaint_within(0);
}

// Blocks until the next event, the frame's deadline or the tick's; returns whether a frame is
// due. Events are taken in as they come; the frame they ask for waits for the pacing's earliest
// start.
bool wait_and_handle_events() {
  Host& h = g_host;
  bool frame_due = false;
  auto handle = [&](const SDL_Event& event) {
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
      h.close_asked = true;  // decided once the input that came before it is taken
    } else if (event.type == h.repaint_event) {
      // A job's result is filed: the frame that reads it may change what the next one draws.
      frame_due = true;
      h.frames_owed = kFramesAfterWaking;
      // Output that ended holds nothing back any more: its last frame comes as input's would.
      if (event.user.code == kProgramEnded) h.ended_waiting = true;
    } else if (platform_event(event)) {
      // After any change to the window itself its contents may be gone: show them whole.
      if (event.type == SDL_WINDOWEVENT) h.presenter.whole_due = true;
      h.input_waiting = true;
      frame_due = true;
      h.frames_owed = kFramesAfterWaking;
    }
  };
  SDL_Event event;
  const auto not_before = [&] { return h.input_waiting || h.ended_waiting ? h.not_before_input : h.not_before; };
  double wake_at = std::min(std::max(h.next_frame_at, not_before()), h.next_tick_at);
  // A frame asked for no later than the cursor's turn draws the cursor as the turn has it.
  if (h.blink.set && h.blink.turn_at < h.next_frame_at) wake_at = std::min(wake_at, h.blink.turn_at);
  const double wait = wake_at - clock();
  if (wait >= kIdleBeforeTrim) {
    release_shader_compiler();
    // Only a frame or a tick frees much, a tick seldom: a cursor's turn leaves the heap as it was.
    if (std::exchange(h.heap_used, false)) {
      give_back_free_heap();
      h.heap_look_after_ticks = clock() + kTicksBetweenHeapLooks;
    }
  }
  if (wait > 0) {
    const bool got = std::isinf(wait) ? SDL_WaitEvent(&event) != 0
                                      : SDL_WaitEventTimeout(&event, int(std::min(std::ceil(wait * 1000), 1e9))) != 0;
    if (got) handle(event);
  }
  while (SDL_PollEvent(&event)) handle(event);
  if (frame_due) repaint_within(0);
  return clock() >= std::max(h.next_frame_at, not_before());
}

// The user's request to close: every input that came before it reaches the application first
// (in frames of its own, for a second at most), which may then keep the window open to ask.
// Returns whether the window closes.
bool decide_close(StudioApp& app) {
  Host& h = g_host;
  h.close_asked = false;
  if (!app.driver.script) {
    const double until = clock() + kInputBeforeCloseSeconds;
    while (platform_input_waiting() && clock() < until && !g_close_requested.load()) {
      draw_frame(app, until - clock());
    }
  }
  if (h.close_request_handler == nullptr || h.close_request_handler()) return true;
  h.frames_owed = kFramesAfterWaking;
  repaint_within(0);
  return false;
}

}  // namespace

bool launch_window(FrameFunction frame) {
  // Fixed thresholds: blocks of a quarter megabyte and more (a file's buffer, the atlas's pixels)
  // are mapped on their own and go back to the system when freed; with the default, adaptive
  // threshold they would stay in the heap once one such block had been freed. The heap keeps up
  // to 2 MB free at its top, so that a frame's short-lived blocks don't shrink and grow it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
  Host& h = g_host;
  StudioApp app;
  app.frame = std::move(frame);
  h.app = &app;

  // Automated runs: read once, before the window options.
  app.run.frame_budget = parse_frame_budget(std::getenv("ZOVR_UI_FRAMES"));
  app.run.screenshot_path = env_text("ZOVR_UI_SHOT");
  app.driver.steps = ui_script_from_environment();
  if (!app.driver.steps.empty()) {
    set_script_active();
    app.driver.script = true;
  }

  // Reading (or, without the baked atlas, rasterising) the fonts goes on while the window opens.
  ImFontAtlas* atlas = new ImFontAtlas();  // lives until exit, like the toolkit context
  std::thread font_builder([atlas] {
    g_host.startup.fonts_started = clock();
    if (!load_baked_fonts(atlas)) build_fonts(atlas, 1.0f);
    g_host.startup.fonts_ready = clock();
  });
  struct JoinOnReturn {
    std::thread& thread;
    ~JoinOnReturn() {
      if (thread.joinable()) thread.join();
    }
  } join_fonts{font_builder};

  const std::vector<std::string> threads_before_driver = DriverThreads::current();
  SDL_SetHint(SDL_HINT_APP_NAME, "Zovra Studio");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail_to_open(SDL_GetError());
  g_host.startup.video_ready = clock();
  g_host.repaint_event = SDL_RegisterEvents(1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  g_host.window = SDL_CreateWindow("Zovra Studio", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (g_host.window == nullptr) {
    const bool result = fail_to_open(SDL_GetError());
    SDL_Quit();
    return result;
  }
  g_host.startup.window_created = clock();
  SDL_SetWindowMinimumSize(g_host.window, kMinWidth, kMinHeight);
  // No answer can come once the display is gone: a question asked then would wait forever.
  end_when_display_lost(g_host.window, finish_program);
  {
    // The window system keeps its own copy of the icon: its pixels need not live on for the run.
    std::vector<uint8_t> icon_pixels;
    if (SDL_Surface* icon = icon_surface(icon_pixels)) {
      SDL_SetWindowIcon(g_host.window, icon);
      SDL_FreeSurface(icon);
    }
  }
  SDL_GLContext gl = SDL_GL_CreateContext(g_host.window);
  if (gl == nullptr) {
    const bool result = fail_to_open(SDL_GetError());
    SDL_DestroyWindow(g_host.window);
    SDL_Quit();
    return result;
  }
  SDL_GL_MakeCurrent(g_host.window, gl);
  SDL_GL_SetSwapInterval(app.run.frame_budget != 0 ? 0 : 1);
  g_host.startup.context_ready = clock();

  IMGUI_CHECKVERSION();
  font_builder.join();
  ImGui::CreateContext(atlas);
  g_host.startup.fonts_joined = clock();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the toolkit would write a settings file into the working folder
  io.LogFilename = nullptr;
  platform_init(g_host.window);
  if (!ImGui_ImplOpenGL3_Init("#version 130")) {
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(g_host.window);
    SDL_Quit();
    return fail_to_open("OpenGL 3 is not available");
  }
  g_host.driver_threads.follow_started_since(threads_before_driver);

  // Automated runs draw back to back; windows people use keep to the pacing.
  h.paced = app.run.frame_budget == 0 && !app.driver.script;
  h.next_frame_at = 0;  // the first frame at once
  while (!g_close_requested.load()) {
    const bool frame_due = wait_and_handle_events();
    if (h.close_asked) {
      if (decide_close(app)) break;
      continue;
    }
    if (!frame_due) {
      const bool turned = h.blink.set && clock() >= h.blink.turn_at;
      if (turned && !turn_blink()) repaint_within(0);
      // A tick due before the cursor's next turn comes with this one: one wake-up for both, and
      // from then on the ticks keep to every other turn.
      if (h.tick != nullptr && (clock() >= h.next_tick_at || (turned && h.next_tick_at < h.blink.turn_at))) run_tick();
      continue;
    }
    if (g_close_requested.load()) break;
    draw_frame(app);
  }
  h.app = nullptr;

  release_kept_image(h.presenter);
  ImGui_ImplOpenGL3_Shutdown();
  platform_shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(g_host.window);
  g_host.window = nullptr;
  SDL_Quit();
  return true;
}

void run_program(FrameFunction frame) {
  install_runtime_error_report();
  app_icon();
  if (!launch_window(std::move(frame))) {
    std::fflush(stdout);
    _exit(1);
  }
  finish_program();
}

}  // namespace zv
