// tests/support/headless.h — a toolkit context without a window, for tests of the layout layer:
// frames are built (and rendered to draw lists) but never shown.
#pragma once

#include "window/layout.h"
#include "window/toolkit.h"

namespace zv::testing_support {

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
  }
  ~Headless() { ImGui::DestroyContext(context_); }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // One frame with a root area over the whole display, as the host makes it.
  template <class F>
  void frame(F&& body, Rect root_rect = {0, 0, 1440, 900}) {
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
    with_ui(root, body);
    layout_end_frame();
    ImGui::End();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_;
};

}  // namespace zv::testing_support
