// studio/canvas.h — pages (.zvp): the renderer of the page view.
#pragma once

namespace zv {

// Draws the current file ("file") as a page from its buffer.
void render_page();

}  // namespace zv
