// studio/deskapp.h — desktop apps: building a published project for this computer and placing it.
//
// Call flow (frame thread):
//   start_app_build(proj, source, v) → main.zv there? → phase busy: request kept in "app.queued"
//                                     → else job "appbuild" (/v1/compile), phase "compiling"
//   app_build_tick() → idle with a queued request: start it
//                    → "appbuild" done: place_desktop_app(program), phase "placing"
//                    → "appplace" done: the outcome appended to "output", phase ""
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// The desktop-app build's phase (state "app.phase", its texts in studio/deskapp.cpp).
enum class AppPhase : uint8_t { Idle, Compiling, Placing, Count };
AppPhase app_phase();
// State keys of the desktop-app build.
inline constexpr std::string_view kAppProject = "app.proj";   // the project being built
inline constexpr std::string_view kAppVersion = "app.v";      // the version being built
inline constexpr std::string_view kAppWindowed = "app.win";   // "1" when the program opens a window
inline constexpr std::string_view kAppFresh = "app.fresh";    // "1" when no app folder was there before
inline constexpr std::string_view kAppQueued = "app.queued";  // the waiting build: proj, source, v a line each

// Builds the project's source folder (root-relative) as version v's desktop app; a request made
// while a build runs waits in the one-slot queue. Nothing happens without a main.zv there.
void start_app_build(std::string_view proj, std::string_view source, int64_t v);
// The same with the source folder's files object already read (off the frame, by publishing).
void start_app_build(std::string_view proj, std::string_view source, int64_t v, std::optional<StrValue> files);
// The desktop-app build's per-frame step.
void app_build_tick();
// Whether a build runs or waits in the queue.
bool app_build_under_way();
// Writes the built program (standard base64) into the project's "Desktop app" folder, writes
// its menu entry and starts the job "appplace" that puts the entry on the Desktop. A failure
// ends the build with one sentence in "output".
void place_desktop_app(std::string_view program);
// "app.proj" without control characters, quotes, "$", "`", "\" and ":", trimmed; "Zovra app"
// when nothing (or only "." or "..") is left.
StrValue desktop_app_name();

// The fixed script of "appplace": $1 the Desktop copy, $2 the menu entry. A failing mkdir, cp or
// chmod gives a non-zero status; only gio's (marking the copy trusted) is ignored.
extern const std::string_view kPlaceScript;

// The desktop entry of an app named name whose program is exe and which starts in folder; with
// an Icon line when icon is not empty. Every value is escaped for the entry format.
StrValue desktop_entry_text(std::string_view name, std::string_view exe, std::string_view folder, bool window,
                            std::string_view icon);

}  // namespace zv
