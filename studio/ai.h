// studio/ai.h — the AI assistant: its chat log and the Terminal AI program.
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace zv {

// Appends {"who":…,"text":…} to state "chat", which holds the inside of a JSON array.
void chat_log_append(std::string_view who, std::string_view text);
// The Claude Code program: ZOVR_STUDIO_CC when set, else the first of the usual install places
// that exists; empty when none does.
StrValue find_claude_cli();

// The assistant's side panel, its chat column and its per-frame step.
void ai_panel();
void assistant_panel();
void ai_tick();
}  // namespace zv
