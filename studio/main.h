// studio/main.h — the Studio's frame function, start-up and main screen.
#pragma once

#include <string_view>

#include "window/layout.h"

namespace zv {

// Called by the window host once per redraw.
void frame(Area& root);
void boot_studio();
void studio_frame();
// What the main screen does before it draws its panels: the wake-up, saving and reloading, the
// periodic steps, the service replies and the shortcuts (inside a frame).
void studio_steps();
// Whether ZOVR_STUDIO_DEMO_FILE may be opened: a root-relative path, not absolute and without a
// ".." part, so the variable can't reach outside the studio folder.
bool demo_file_allowed(std::string_view path);

// The main screen's panels and dialogs.
void top_bar();
void status_bar();
void central_view();
void explorer_panel();
void prompt_dialogs();

// The shell's service replies, polled once a frame.
void poll_advances();
void poll_version();
void poll_publish_check();
void poll_space_list();

}  // namespace zv
