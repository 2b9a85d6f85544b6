// window/platform.h — the SDL side of the window (internal to window/): turning SDL events and
// UI-script events into toolkit input, the mouse cursor and the clipboard.
#pragma once

#include <SDL.h>

#include "window/toolkit.h"
#include "window/ui_script.h"

namespace zv {

// Installs the clipboard and platform names into the toolkit's IO.
void platform_init(SDL_Window* window);
void platform_shutdown();
// Feeds one SDL event to the toolkit, or holds it for a later frame when the toolkit would take
// it together with keys before it. Returns true when it is input, a window change or held: each
// should be answered with a frame.
bool platform_event(const SDL_Event& event);
// Called after the toolkit took its input for a frame: feeds what was held for it.
void platform_input_taken();
// Whether input waits for the toolkit to take it: held here or queued in the toolkit.
bool platform_input_waiting();
// Display size, framebuffer scale and frame time for the coming frame. `scripted_time` (the
// simulated clock) replaces the real clock when set. A minimised window keeps the size it had.
void platform_new_frame(std::optional<double> scripted_time);
// Whether the window is minimised: its frames are built but show nothing.
bool platform_minimised();
// Feeds the UI script's events of this frame.
void feed_script_input(const RawInput& input);
// Follows the toolkit's wanted mouse cursor.
void platform_update_cursor();
// The toolkit's key for ours (ImGuiKey_None when the toolkit has no such key).
ImGuiKey toolkit_key(Key key) noexcept;

}  // namespace zv
