// tests/window/platform_input_test.cpp — SDL key events as the toolkit takes them, frame by frame:
// chords reach it whole however their presses and releases fall between frames.
#include "window/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace {

SDL_Event key_event(SDL_Keycode sym, bool down, Uint16 mods) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mods;
  return event;
}

// A step of a case: a key event as SDL delivers it (mods as they are after it), or "|" where the
// window draws a frame.
struct Step {
  SDL_Keycode sym;
  bool down;
  Uint16 mods;
};
constexpr Step kFrame{0, false, 0};

constexpr Step ctrl_down{SDLK_LCTRL, true, KMOD_LCTRL};
constexpr Step ctrl_up{SDLK_LCTRL, false, KMOD_NONE};
constexpr Step shift_down{SDLK_LSHIFT, true, KMOD_LSHIFT};
constexpr Step shift_up{SDLK_LSHIFT, false, KMOD_NONE};
constexpr Step a_down_ctrl{SDLK_a, true, KMOD_LCTRL};
constexpr Step a_up_ctrl{SDLK_a, false, KMOD_LCTRL};
constexpr Step a_up{SDLK_a, false, KMOD_NONE};
constexpr Step b_down{SDLK_b, true, KMOD_NONE};
constexpr Step b_up{SDLK_b, false, KMOD_NONE};
constexpr Step h_down_shift{SDLK_h, true, KMOD_LSHIFT};
constexpr Step h_up{SDLK_h, false, KMOD_NONE};

class PlatformInputTest : public ::testing::Test {
 protected:
  PlatformInputTest() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1440, 900);
    io.DeltaTime = 1.0f / 60;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~PlatformInputTest() override {
    platform_shutdown();
    ImGui::DestroyContext(context_);
  }

  // One frame as the host draws it; returns the keys pressed in it, with their modifiers.
  static std::string frame() {
    ImGui::NewFrame();
    platform_input_taken();
    std::string pressed;
    const ImGuiIO& io = ImGui::GetIO();
    for (const auto& [key, name] : {std::pair{ImGuiKey_A, "a"}, {ImGuiKey_B, "b"}, {ImGuiKey_H, "h"}}) {
      if (!ImGui::IsKeyPressed(key, false)) continue;
      if (!pressed.empty()) pressed += ' ';
      pressed += std::string(io.KeyCtrl ? "ctrl+" : "") + (io.KeyShift ? "shift+" : "") + name;
    }
    ImGui::EndFrame();
    return pressed;
  }

  // Runs the steps, then frames until no input waits; the keys pressed, frame by frame.
  static std::vector<std::string> presses(const std::vector<Step>& steps) {
    std::vector<std::string> seen;
    auto take = [&] {
      if (std::string pressed = frame(); !pressed.empty()) seen.push_back(pressed);
    };
    for (const Step& step : steps) {
      if (step.sym == 0) {
        take();
      } else {
        EXPECT_TRUE(platform_event(key_event(step.sym, step.down, step.mods)));
      }
    }
    for (int i = 0; i < 10 && platform_input_waiting(); ++i) take();
    EXPECT_FALSE(platform_input_waiting());
    take();
    return seen;
  }

 private:
  ImGuiContext* context_;
};

TEST_F(PlatformInputTest, ChordsArriveWholeHoweverTheirEventsFallBetweenFrames) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> pressed;
  };
  const std::vector<Case> cases = {
      {"in order, one frame", {ctrl_down, a_down_ctrl, a_up_ctrl, ctrl_up}, {"ctrl+a"}},
      {"Ctrl let go before the letter", {ctrl_down, a_down_ctrl, ctrl_up, a_up}, {"ctrl+a"}},
      // Ctrl's press taken in a frame of its own; the letter and Ctrl's release come together.
      {"Ctrl in the frame before", {ctrl_down, kFrame, a_down_ctrl, ctrl_up, a_up}, {"ctrl+a"}},
      {"a bare key after the chord", {ctrl_down, kFrame, a_down_ctrl, ctrl_up, a_up, b_down, b_up}, {"ctrl+a", "b"}},
      {"Shift", {shift_down, kFrame, h_down_shift, shift_up, h_up, b_down, b_up}, {"shift+h", "b"}},
      {"keys each in a frame", {ctrl_down, kFrame, a_down_ctrl, kFrame, ctrl_up, kFrame, a_up, b_down}, {"ctrl+a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presses(c.steps), c.pressed) << c.name;
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl || ImGui::GetIO().KeyShift) << c.name << ": a modifier stayed down";
  }
}

// Input behind a held modifier change keeps its order: the pointer's click after the chord comes
// after the chord, with Ctrl already let go.
TEST_F(PlatformInputTest, InputBehindAHeldChangeKeepsItsOrder) {
  EXPECT_TRUE(platform_event(key_event(SDLK_LCTRL, true, KMOD_LCTRL)));
  EXPECT_EQ(frame(), "");
  EXPECT_TRUE(platform_event(key_event(SDLK_a, true, KMOD_LCTRL)));
  EXPECT_TRUE(platform_event(key_event(SDLK_LCTRL, false, KMOD_NONE)));
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_LEFT;
  EXPECT_TRUE(platform_event(click));
  EXPECT_EQ(frame(), "ctrl+a");
  EXPECT_FALSE(ImGui::IsMouseDown(0));
  bool clicked = false;
  for (int i = 0; i < 4 && !clicked; ++i) {
    frame();
    clicked = ImGui::IsMouseDown(0);
    if (clicked) {
      EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
    }
  }
  EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace zv
