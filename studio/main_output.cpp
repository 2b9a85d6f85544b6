// studio/main_output.cpp — the Output panel's text in the state store.
// Uses the runtime's state only.

#include "studio/main_output.h"

#include "runtime/state.h"

namespace zv {

StrValue output_text() { return state_get(kOutputText); }

void set_output(std::string_view text) { state_set(kOutputText, text); }

void append_output(std::string_view text) { state_set(kOutputText, concat(state_get(kOutputText), text)); }

}  // namespace zv
