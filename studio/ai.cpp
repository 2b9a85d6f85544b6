// studio/ai.cpp — the assistant's conversation (chat log, message list, engine) and the search
// for the Terminal AI program.
// Uses the runtime's files, JSON, text and state built-ins.

#include "studio/ai.h"

#include <string>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"

namespace zv {

void chat_log_append(std::string_view who, std::string_view text) {
  std::string chat = state_get("chat").str();
  if (!chat.empty()) chat += ',';
  chat += '{';
  chat += json_pair("who", who).view();
  chat += ',';
  chat += json_pair("text", text).view();
  chat += '}';
  state_set("chat", chat);
}

StrValue msg_object(std::string_view role, std::string_view content) {
  std::string message = "{";
  message += json_pair("role", role);
  message += ',';
  message += json_pair("content", content);
  message += '}';
  return value_from_string(std::move(message));
}

void append_msg(std::string_view role, std::string_view content) {
  std::string msgs = state_get("ai.msgs").str();
  if (!msgs.empty()) msgs += ',';
  msgs += msg_object(role, content);
  state_set("ai.msgs", msgs);
}

StrValue ai_engine() {
  StrValue engine = state_get("ai.engine");
  if (engine.empty()) return "Claude"_zv;
  if (engine == "Claude Code") return "Terminal AI"_zv;
  return engine;
}

StrValue find_claude_cli() {
  StrValue chosen = env_var("ZOVR_STUDIO_CC");
  if (!chosen.empty()) return chosen;
  std::string home = home_dir().str();
  const std::string places[] = {
      home + "/.local/bin/claude",      home + "/.claude/local/claude",
      "/opt/homebrew/bin/claude",       "/usr/local/bin/claude",
      "/usr/bin/claude",                home + "/.local/bin/claude.exe",
      home + "/AppData/Roaming/npm/claude.cmd",
  };
  for (const std::string& place : places) {
    if (exists(place)) return StrValue(place);
  }
  return StrValue();
}

}  // namespace zv
