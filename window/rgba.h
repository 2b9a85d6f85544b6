// window/rgba.h — an 8-bit-per-channel colour with straight (not premultiplied) alpha, the form
// the renderer blends. Used by the syntax colouring and the terminal palette.
#pragma once

#include <cstdint>

namespace zv {

struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 255;

  // From 0xRRGGBB, opaque.
  static constexpr Rgba8 hex(uint32_t rgb) noexcept {
    return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
  }
  static constexpr Rgba8 transparent() noexcept { return {0, 0, 0, 0}; }
  friend constexpr bool operator==(Rgba8, Rgba8) noexcept = default;
};

}  // namespace zv
