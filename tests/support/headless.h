// tests/support/headless.h — a toolkit context without a window, for tests of the layout layer:
// frames are built (and rendered to draw lists) but never shown; the text they drew, and taps on
// the widgets they labelled.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "runtime/text.h"
#include "window/labels.h"
#include "window/layout.h"
#include "window/toolkit.h"

namespace zv::test {

class Headless {
 public:
  explicit Headless(bool real_fonts = false) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1440, 900);
    if (real_fonts) {
      install_fonts(1.0f);
    } else {
      io.Fonts->AddFontDefault();
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    apply_theme();
    // Labels an earlier context's frames recorded are none of this one's.
    label_turnover();
    label_turnover();
  }
  ~Headless() {
    ImGui::SetCurrentContext(context_);
    forget_fonts(ImGui::GetIO().Fonts);  // the context frees its atlas
    ImGui::DestroyContext(context_);
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // One frame with a root area over the whole display, as the host makes it.
  template <class F>
  void frame(F&& body, Rect root_rect = {0, 0, 1440, 900}) {
    host_frame([&](Area& root) { with_ui(root, body); }, root_rect);
  }

  // One frame of a host's frame function, handed the root area as the window host hands it.
  template <class F>
  void host_frame(F&& frame_function, Rect root_rect = {0, 0, 1440, 900}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##root", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    Area root(root_rect, Direction::TopDown, Align::Min);
    ImGui::SetCursorScreenPos(ImVec2(root_rect.left, root_rect.top));
    frame_function(root);
    layout_end_frame();
    ImGui::End();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_;
};

// The glyphs the last rendered frame drew with their top-left corner inside `within`, in drawing
// order, as UTF-8. Spaces draw nothing, so they are missing. A glyph is told by its place in the
// font atlas: each drawn glyph is a quad whose texture corners are those of one atlas glyph.
inline std::string drawn_text(Rect within) {
  using Corners = std::tuple<float, float, float, float>;
  std::map<Corners, char32_t> glyphs;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    for (const ImFontGlyph& g : font->Glyphs) {
      if (g.Visible) glyphs.emplace(Corners{g.U0, g.V0, g.U1, g.V1}, glyph_code(g.Codepoint));
    }
  }
  std::string text;
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists) {
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
      // A quad's corners go top-left, top-right, bottom-right, bottom-left.
      const ImVec2 a = v[i].uv, c = v[i + 2].uv;
      if (v[i + 1].uv.x != c.x || v[i + 1].uv.y != a.y || v[i + 3].uv.x != a.x || v[i + 3].uv.y != c.y) continue;
      auto found = glyphs.find(Corners{a.x, a.y, c.x, c.y});
      if (found == glyphs.end()) continue;
      const ImVec2 at = v[i].pos;
      if (at.x < within.left || at.x >= within.right || at.y < within.top || at.y >= within.bottom) continue;
      append_utf8(text, found->second);
      i += 3;
    }
  }
  return text;
}

// How tap() tells a widget by its label: the label is the text, or holds it.
enum class LabelMatch { whole, part };

// Presses and releases the nth widget (from 0) whose label the last frame recorded matches the
// text, with one frame drawn by `draw` (which ends in label_turnover()) after each of the two
// events; false when fewer widgets show it.
template <class Draw>
bool tap(std::string_view label, size_t nth, Draw&& draw, LabelMatch match = LabelMatch::whole) {
  std::optional<Vec2> at;
  for (const LabelEntry& entry : previous_labels()) {
    const bool shows = match == LabelMatch::whole ? entry.text == label : entry.text.find(label) != std::string::npos;
    if (shows && nth-- == 0) {
      at = entry.rect.centre();
      break;
    }
  }
  if (!at) return false;
  for (bool down : {true, false}) {
    ImGui::GetIO().AddMousePosEvent(at->x, at->y);
    ImGui::GetIO().AddMouseButtonEvent(0, down);
    draw();
  }
  return true;
}

}  // namespace zv::test
