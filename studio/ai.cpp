// studio/ai.cpp — the assistant's conversation (chat log, message list, engine) and the search
// for the Terminal AI program.
// Uses the runtime's files, JSON, text and state built-ins.

#include "studio/ai.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"

namespace zv {

namespace {

// Adds the item to the inside of a JSON array held by the key. The text grows in place, so a
// long conversation costs what the new item is long, not what the whole of it is. Gives the
// item's offset in the text.
size_t append_item(std::string_view key, std::string_view item) {
  std::shared_ptr<const std::string> list = state_share(key);
  std::string bytes;
  bytes.reserve(item.size() + 1);
  if (!list->empty()) bytes += ',';
  bytes += item;
  const size_t end = list->size();
  state_splice(key, list, end, 0, bytes);
  return end == 0 ? 0 : end + 1;
}

// Entries appended with their texts already decoded, the newest last; a few at most, since the
// chat view takes each in the frame after it is appended. Frame thread only.
struct PendingEntry {
  size_t at;
  StrValue json;
  DecodedEntry decoded;
};
constexpr size_t kPendingEntriesKept = 4;
std::vector<PendingEntry>& pending_entries() {
  static std::vector<PendingEntry>* const entries = new std::vector<PendingEntry>();  // leaked: outlives exit
  return *entries;
}

// The stamps of "chat" between which every change was an append: the one before the first
// append of the latest run of them, and the one after its last. Frame thread only.
uint64_t g_appends_from = 0;
uint64_t g_appends_to = 0;

size_t append_chat_item(std::string_view entry) {
  const uint64_t before = state_stamp(kChatLog);
  const size_t at = append_item(kChatLog, entry);
  const uint64_t after = state_stamp(kChatLog);
  // A key that wasn't there (a fresh state) starts a run of its own.
  if (before == 0 || before != g_appends_to) g_appends_from = before == 0 ? after : before;
  g_appends_to = after;
  return at;
}

}  // namespace

StrValue chat_entry(std::string_view who, std::string_view text) {
  return JsonObject(who.size() + text.size() + 16).text("who", who).text("text", text).take_value();
}

void chat_log_append_entry(std::string_view entry) { append_chat_item(entry); }

bool chat_log_only_appended(uint64_t since) {
  return since != 0 && state_stamp(kChatLog) == g_appends_to && g_appends_from <= since && since <= g_appends_to;
}

void chat_log_append_decoded(const StrValue& entry, const StrValue& who, const StrValue& text) {
  const size_t at = append_chat_item(entry);
  std::vector<PendingEntry>& pending = pending_entries();
  if (pending.size() >= kPendingEntriesKept) pending.erase(pending.begin());
  pending.push_back({at, entry, {who, text, entry.size()}});
}

std::optional<DecodedEntry> take_decoded_entry(std::string_view log, size_t at) {
  std::vector<PendingEntry>& pending = pending_entries();
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    const size_t end = at + it->json.size();
    // The same bytes, ending where an item ends: the log wasn't emptied and refilled since.
    if (it->at != at || end > log.size() || log.substr(at, it->json.size()) != it->json.view() ||
        (end < log.size() && log[end] != ','))
      continue;
    DecodedEntry decoded = std::move(it->decoded);
    pending.erase(pending.begin(), it + 1);
    return decoded;
  }
  return std::nullopt;
}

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
  for (std::string_view key : {kChatLog, kAiMessages}) state_set(key, "");
  set_ai_phase(AiPhase::Idle);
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
