// window/terminal/terminal_widget.h — the embedded terminal widget: shows the named terminal session
// (window/terminal_session.h), starting it on first use, keeps its size matched to the widget,
// sends keys, typed text and pastes while focused, and scrolls the scroll-back with the wheel.
// Window thread, inside the frame function only. No toolkit types here: the Studio includes it.
#pragma once

#include "runtime/error.h"
#include "runtime/text.h"

namespace zv {

// Takes the rest of the current area (at least 120 points high). The program runs with no
// arguments in `folder`; a session already running under `name` is shown as it is.
void terminal_widget(const StrValue& name, const StrValue& folder, const StrValue& program, CodeLocation where = {});
// The same with an argument list, which must be empty (programs take no arguments here).
void terminal_widget(const StrValue& name, const StrValue& folder, const StrValue& program, const ListValue& arguments,
                     CodeLocation where = {});

}  // namespace zv
