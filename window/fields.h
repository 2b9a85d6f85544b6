// window/fields.h — single-line text fields bound to state keys, and the centred prompt dialog.
// The text lives in the state store (runtime/state.h): a field reads its key at the start of the
// call and writes it back at the end, every frame. Window thread, inside the frame function only.
// No toolkit types here: the Studio includes this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/error.h"
#include "runtime/text.h"

namespace zv {

// Edits the value of key (default when the key is absent; a present empty value stays empty);
// the key is the hint shown while the field is empty. Returns the text after this frame's edits.
StrValue text_input(std::string_view key, std::string_view fallback, CodeLocation where = {});
// As text_input with an empty default, the characters masked.
StrValue password_input(std::string_view key, CodeLocation where = {});

// The state key of the prompt dialog's field.
inline constexpr std::string_view kPromptDialogText = "dialog.text";
// What prompt_dialog() returns.
inline constexpr int64_t kPromptOpen = 0, kPromptOk = 1, kPromptCancel = 2;

// A window centred on the screen with the title, the message, a field editing "dialog.text",
// and OK and Cancel. Returns kPromptOk for OK or Enter in the field, kPromptCancel for Cancel or
// Escape (Escape wins over OK in the same frame), else kPromptOpen.
int64_t prompt_dialog(std::string_view title, std::string_view message, CodeLocation where = {});

}  // namespace zv
