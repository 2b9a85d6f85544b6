// window/host.h — the program's main sequence, the single window and its frame loop. Frames are
// drawn only on demand: input, a repaint from a job thread, wake_after, a tick that changed what
// the window shows, and the host's own timed requests (1 s while jobs are pending or the sign-in
// listener is open, 0.5 s while toasts show).
// Each of those brings the frames that show what it changed: a frame after input or a wake-up,
// after a frame that changed the state store, while a popup measures itself, and when a hover
// delay is due. Automated runs (ZOVR_UI_FRAMES / ZOVR_UI_SHOT / ZOVR_UI_SCRIPT) draw continuously.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "window/layout.h"

namespace zv {

// Draws the whole window once; receives the root panel's area and makes it current itself
// (with_ui(root, ...)).
using FrameFunction = std::function<void(Area& root)>;

// The program's entry: records the start instant, installs the runtime error report, stores the
// application icon, runs the window until it closes, then takes the normal exit path (status 0).
// A window that cannot be opened is reported on stderr and ends the process with status 1.
[[noreturn]] void run_program(FrameFunction frame);

// Runs the window until it is closed. Returns false after printing "Zovra Studio: couldn't open
// the window: <reason>" on stderr when no window could be opened. A display that goes away while
// it runs ends the process through the exit path (finish_program).
bool launch_window(FrameFunction frame);

// Asks the window to close after the current frame; callable from any thread.
void request_window_close() noexcept;
// Decides what the user's request to close the window (its close button, the desktop's quit) does:
// called on the window thread, between frames, for each one. True closes the window; false keeps
// it open and draws a frame, in which the application may ask and then call request_window_close.
// Without a handler every request closes. Set once; later calls are ignored.
void set_close_request_handler(bool (*handler)()) noexcept;

// The application's timers and polls, run every `period` seconds while no frame is drawn: between
// frames, outside the frame function, which runs the same steps itself. A frame follows only when
// the tick changed what the last frame showed (state_shown_changes) or asked for one (wake_after,
// a job's repaint), so an idle window whose timers find nothing new draws nothing. Set once;
// later calls are ignored.
void set_tick(double period, void (*tick)()) noexcept;

// Writes the pixels of the frame being drawn, drawn whole on their own, to `path` as binary PPM
// once the frame is presented (tests compare them with what the screen shows). Called from the
// frame function.
void capture_frame(std::string path);

// What one drawn frame cost, for benchmarks.
struct FrameReport {
  uint64_t index;         // 1 for the first frame
  double presented_at;    // zv::clock() seconds when the frame ended (was handed to the display)
  double cpu_seconds;     // window-thread CPU time to build and render it (swap not included)
  bool presented;         // false: it drew exactly what was on screen, so it was not rendered
};
// Called on the window thread after every frame (nullptr: none).
void set_frame_observer(void (*observer)(const FrameReport&)) noexcept;

// When the window's start-up passed each step, in zv::clock() seconds (0: not yet), for
// benchmarks. The fonts are read on a thread of their own while the window opens.
struct StartupTimes {
  double video_ready = 0;        // the window system is connected
  double window_created = 0;     // the window exists, without its GL context
  double context_ready = 0;      // the GL context is current
  double fonts_started = 0;      // font thread: reading or building the atlas began
  double fonts_ready = 0;        // font thread: the atlas is ready
  double fonts_joined = 0;       // the window thread has the atlas and the toolkit context
  double renderer_ready = 0;     // the renderer's shaders and buffers and the atlas texture exist
  double first_frame_built = 0;  // the first frame's draw data is complete
  double first_frame_rendered = 0;  // and handed to GL
  double first_frame_swapped = 0;   // and presented
};
const StartupTimes& startup_times() noexcept;

}  // namespace zv
