// studio/main_output.h — the Output panel's text, which the pipeline, publishing, the Desktop app
// build and the settings write; the main screen draws it. Below studio/main.h so its writers
// need nothing else of the main screen.
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace zv {

inline constexpr std::string_view kOutputText = "output";  // the Output panel's text; "" shows the hint

// The Output panel's text now.
StrValue output_text();
// Replaces the Output panel's text.
void set_output(std::string_view text);
// Adds text at the end of the Output panel's text.
void append_output(std::string_view text);

}  // namespace zv
