// window/editor/editor_tabs.h — one tab of the editor's tab strip, drawn by hand: file glyph, name, a
// close box that shows an unsaved mark, the selected tab's accent line. No toolkit types here:
// the Studio includes this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/error.h"

namespace zv {

// What editor_tab() returns.
inline constexpr int64_t kTabNone = 0, kTabOpen = 1, kTabClose = 2;

// A tab (name width + 58) by 34 points in the current area. A primary click inside the close box
// (bounds included) or a middle click anywhere on it is kTabClose; another primary click kTabOpen.
// `id_text` gives the tab its identity (the file's path), separate from the shown name.
int64_t editor_tab(std::string_view id_text, std::string_view name, bool selected, bool dirty, CodeLocation where = {});

}  // namespace zv
