// window/icons.h — named pictograms of the icon font, and the logo (the application icon).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/error.h"
#include "runtime/text.h"

namespace zv {

struct IconName {
  std::string_view name;
  char32_t glyph;  // in the private-use area of the icon font
};

inline constexpr char32_t kIconFallback = 0xE3E8;
// Glyphs of the icon font that widgets use by code point (no name of their own).
inline constexpr char32_t kIconExtraGlyphs[] = {0xE68E, 0xE5DC, 0xE2DC, 0xE18A};

// A one-character text with the icon's glyph, or the fallback glyph for any other name (exact,
// case-sensitive match). Pure and allocation-free: callable on any thread.
StrValue icon(std::string_view name) noexcept;
// The whole name table (79 names).
std::span<const IconName> icon_table() noexcept;

// Draws the application icon as an image of size × size points at the current layout position.
// Checks the frame guard first; the icon must have been stored with app_icon().
void logo(double size, CodeLocation where = {});

}  // namespace zv
