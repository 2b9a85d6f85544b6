// window/labels.h — the label registry: during a scripted run every labelled widget reports its
// text and rectangle, and UI scripts find widgets by the texts of the last completed frame.
// Outside scripted runs it records nothing. Window thread only (the lists are per thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "window/layout.h"

namespace zv {

struct LabelEntry {
  std::string text;  // trimmed of white space; glyphs kept
  Rect rect;         // points, window coordinates
};

// Set once at launch when the UI script has at least one step; only tests clear it.
bool script_active() noexcept;
void set_script_active(bool active = true) noexcept;  // false: for tests

// Records that a widget showing text occupies rect in this frame (only in scripted runs, and
// only for rectangles with a positive width and height).
void register_label(std::string_view text, Rect rect);
// End of a scripted frame: the current list becomes the previous one; the current one empties.
void label_turnover();
// What the last completed frame showed, in drawing order.
const std::vector<LabelEntry>& previous_labels() noexcept;

}  // namespace zv
