// window/chat.h — the widget built-ins of a chat: a speaker's name, prose, a block of code, small
// buttons and the multi-line input whose Enter sends. Window thread, inside the frame function.
// No toolkit types here: the Studio includes this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/error.h"
#include "window/layout.h"
#include "window/theme.h"

namespace zv {

// Runs the body with the widgets' automatic identities scoped by n, so that the n-th message's
// buttons keep theirs whatever the messages around it show.
void numbered_scope(int64_t n, Body body, CodeLocation where = {});

// A speaker's name: size 12 in the colour, registered for UI scripts.
void name_label(std::string_view text, ThemeColor color, CodeLocation where = {});
// Text of size 13.5 wrapping at the available width, in the muted or the plain text colour.
void prose_label(std::string_view text, bool muted, CodeLocation where = {});
// Code as wide as the available width, wrapped at it: coloured as Zovra source when highlighted,
// else plain monospace of size 12.5. A block is laid out once per text, width and theme.
void code_view(std::string_view code, bool highlighted, CodeLocation where = {});
// A standard button with text of size 12.5.
bool small_button(std::string_view text, CodeLocation where = {});

// What chat_input_field saw in this frame.
struct ChatInputReport {
  bool focused = false;  // the field had the keyboard when the frame began
  bool enter = false;    // a plain Enter (no modifier) was pressed in it and kept from the field
};
// A multi-line field editing the value of key, as wide as the available width and `height` tall,
// with the hint while empty; its identity comes from ("zovr-chat", key), so the focus survives
// any layout. Shift+Enter inserts a line break; Enter alone is reported instead. The text is
// written back to the key every frame.
ChatInputReport chat_input_field(std::string_view key, std::string_view hint, double height, CodeLocation where = {});
// Whether the field of that key has the keyboard (to draw its frame before the field).
bool chat_input_focused(std::string_view key) noexcept;

}  // namespace zv
