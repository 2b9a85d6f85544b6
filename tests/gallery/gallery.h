// tests/gallery/gallery.h — the gallery: a frame function that uses every container of the
// window layer and prints what was clicked, for the UI tests and the window benchmark.
#pragma once

#include <string_view>

#include "window/layout.h"

namespace zv::gallery {

// GALLERY_CASE picks a variant: "" (the gallery), "outside", "row_end", "next_column",
// "columns_end" (misuse that must stop the program), "geometry" (prints container geometry),
// "wake" (another thread asks for a frame 1 s ahead), "job" (a 3 s shell job), "toast" (a
// thread queues a toast at start), "tick" (a timer between frames, which changes what the frame
// shows once), "tick_toast" (the same timer, which queues a notice once).
void frame(Area& root);

// The widget pages (gallery_widgets.cpp): "widgets" (every widget built-in), "on_demand" (a
// menu, a tooltip and a job, saying when each shows), "boxes" (framed boxes, progress bars,
// section headings, callout rows), "chat" (the chat built-ins: names, prose, code views, small
// buttons and the chat field), "prompt", and
// "prompt_same_frame" / "prompt_ok_click" (the dialog with OK clicked by the gallery itself, with
// and without Escape in the same frame). Returns false for other variants.
bool widget_page(std::string_view variant);

// The editor and terminal pages (gallery_editor.cpp): "editor" (a code editor on "buf:demo.zv",
// its text from GALLERY_EDITOR_TEXT when set) and "terminal" (GALLERY_TERM_PROGRAM in
// GALLERY_TERM_FOLDER). Returns false for other variants.
bool editor_page(std::string_view variant);

// The frames drawn so far (1 during the first frame).
unsigned long long frames();
// Quiet: print nothing (for the benchmark).
void set_quiet(bool quiet);

}  // namespace zv::gallery
