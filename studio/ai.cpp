// studio/ai.cpp — the assistant's conversation (chat log, message list, engine) and the search
// for the Terminal AI program.
// Uses the runtime's files, JSON, text and state built-ins.

#include "studio/ai.h"

#include <memory>
#include <string>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"

namespace zv {

namespace {

// Adds the item to the inside of a JSON array held by the key. The text grows in place, so a
// long conversation costs what the new item is long, not what the whole of it is.
void append_item(std::string_view key, std::string_view item) {
  std::shared_ptr<const std::string> list = state_share(key);
  std::string bytes;
  bytes.reserve(item.size() + 1);
  if (!list->empty()) bytes += ',';
  bytes += item;
  state_splice(key, list, list->size(), 0, bytes);
}

}  // namespace

StrValue chat_entry(std::string_view who, std::string_view text) {
  return JsonObject(who.size() + text.size() + 16).text("who", who).text("text", text).take_value();
}

void chat_log_append_entry(std::string_view entry) { append_item(kChatLog, entry); }

void chat_log_append(std::string_view who, std::string_view text) { chat_log_append_entry(chat_entry(who, text)); }

StrValue msg_object(std::string_view role, std::string_view content) {
  return JsonObject(role.size() + content.size() + 16).text("role", role).text("content", content).take_value();
}

void append_msg_object(std::string_view message) { append_item(kAiMessages, message); }

void append_msg(std::string_view role, std::string_view content) { append_msg_object(msg_object(role, content)); }

StrValue ai_engine() {
  StrValue engine = state_get(kAiEngine);
  if (engine.empty()) return "Claude"_zv;
  if (engine == "Claude Code") return "Terminal AI"_zv;
  return engine;
}

void pick_ai_engine(std::string_view engine) { state_set(kAiEngine, engine); }

void start_new_chat() {
  for (std::string_view key : {kChatLog, kAiMessages, kAiPhase}) state_set(key, "");
  const StrValue refused = state_get(kAiRefused);
  state_set(kAiRefused, "");
  if (!refused.empty() && trim_view(state_get(kChatBox).view()).empty()) state_set(kChatBox, refused);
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
