// window/editor/code_editor.h — the code editor widget: a multi-line editor bound to a state key, with
// line numbers, Zovra syntax colouring and soft wrap at its width. The text lives in the state
// store; the editor keeps only its cursor, selection, undo history and scroll position per key.
// Window thread, inside the frame function only. No toolkit types here: the Studio includes it.
#pragma once

#include "runtime/error.h"
#include "runtime/text.h"

namespace zv {

// Edits the text under `key` (created with the empty text when absent), filling the rest of the
// current area. Returns the text after this frame's edits; the key holds it afterwards (written
// every frame, changed or not). A text set under the key between frames (a file reloaded, a pull)
// came from outside: it is no undo step, and the cursor, the selection and the scroll stay on the
// text they were on.
StrValue code_editor(const StrValue& key, CodeLocation where = {});
// The same without the returned text, which is a copy of the whole buffer: for callers that read
// the key only when they need it.
void show_code_editor(const StrValue& key, CodeLocation where = {});
// Sets the text under `key` as a change the Studio makes to an open editor's text: the editor of
// that key takes it as one undo step (Ctrl+Z gives back exactly the text the key held, Ctrl+Shift+Z
// the new one), also when it has not been drawn yet. Window thread.
void replace_editor_text(std::string_view key, std::string_view text);

}  // namespace zv
