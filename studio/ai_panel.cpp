// studio/ai_panel.cpp — the assistant's side panel: the engine picker, what the assistant works
// on, the chat drawn from the log as message boxes with their code blocks, and the chat box whose
// Enter sends. Everything is drawn anew from the state store each frame.
// Uses the runtime's state and JSON, the window's containers and chat widgets, the shell's tabs
// and the assistant's conversation.

#include <optional>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "window/chat.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr std::string_view kTerminalAi = "Terminal AI";
constexpr std::string_view kUseInEditor = "\xEE\x97\x9C  Use in editor";  // U+E5DC
constexpr double kChatInputHeight = 120;
constexpr double kChatFieldHeight = 52;

// Colours (light / dark).
constexpr ThemeColor kAccent = kAccentColor;
constexpr ThemeColor kMuted = kMutedText;
constexpr ThemeColor kProblemName = kFailureText;
// Premultiplied (31, 8, 8, 36) in both themes.
constexpr ThemeColor kProblemFill{hex_alpha(0xDC3939, 36), hex_alpha(0xDC3939, 36)};
constexpr ThemeColor kEngineName{Color::hex(0x7AA2F7), Color::hex(0x7AA2F7)};
constexpr ThemeColor kNone{kTransparent, kTransparent};

constexpr BoxLook kCodeBox{10, 10, 8, kFieldFill, kContainerBorder, 1};

// How one speaker's messages look.
struct SpeakerLook {
  StrValue name;
  ThemeColor name_color;
  BoxLook box;
};

SpeakerLook speaker_look(const StrValue& who) {
  if (who == "you") return {"You"_zv, kAccent, {12, 10, 12, kAccentTint, kNone, 0}};
  if (who == "system") return {"Zovra"_zv, kMuted, {12, 10, 12, kNone, kNone, 0}};
  if (who == "error") return {"Problem"_zv, kProblemName, {12, 10, 12, kProblemFill, kContainerBorder, 1}};
  return {who, kEngineName, {12, 10, 12, kCardFill, kContainerBorder, 1}};
}

bool is_zovra_fence(std::string_view piece) { return piece.size() >= 2 && piece.starts_with("zv"); }

// [SECTION] The log

// One message of the chat log, its texts decoded.
struct ChatEntry {
  StrValue who;
  StrValue text;
};

// Appends the entries of a part of the log (the inside of a JSON array) to `entries`.
void decode_entries(std::string_view part, std::vector<ChatEntry>& entries) {
  const std::optional<JsonDoc> log = parse_json_document(concat(concat("[", part), "]").view());
  const size_t n = log ? log->array_size().value_or(0) : 0;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<JsonDoc> entry = log->item(i);
    entries.push_back({entry ? entry->string_text("who").value_or(StrValue()) : StrValue(),
                       entry ? entry->string_text("text").value_or(StrValue()) : StrValue()});
  }
}

// The chat log's messages, decoded again only when "chat" was set since, and then only the
// entries appended to what was decoded before: a long answer is decoded once, on its reply's
// thread when it came with its texts (take_decoded_entry).
const std::vector<ChatEntry>& chat_entries() {
  thread_local uint64_t t_stamp = 0;
  thread_local size_t t_size = 0;  // bytes of the log decoded
  thread_local std::vector<ChatEntry> t_entries;
  const uint64_t stamp = state_stamp(kChatLog);
  if (t_stamp != 0 && stamp == t_stamp) return t_entries;
  const StrValue log = state_get(kChatLog);
  const std::string_view text = log.view();
  size_t at = 0;
  if (chat_log_only_appended(t_stamp) && text.size() > t_size) {
    at = t_size == 0 ? 0 : t_size + 1;  // past the comma
  } else {
    t_entries.clear();
  }
  t_stamp = stamp;
  t_size = text.size();
  while (at < text.size()) {
    std::optional<DecodedEntry> decoded = take_decoded_entry(text, at);
    if (!decoded) {
      decode_entries(text.substr(at), t_entries);
      break;
    }
    t_entries.push_back({std::move(decoded->who), std::move(decoded->text)});
    at += decoded->json_size + 1;
  }
  return t_entries;
}

// [SECTION] Use in editor

// What an answer was about: the file and the project its message was sent from (the open file's
// project, as the check's). A message sent with neither leaves an earlier file in "ai.file"; it
// was not checked against that file, so only the project open now counts.
struct AnswerPlace {
  StrValue file;
  StrValue project;
};
AnswerPlace answer_place() {
  const StrValue asked = state_get(kAiProject);
  if (asked.empty()) return {StrValue(), state_get(kCurrentProject)};
  return {state_get(kAiFile), asked};
}

void use_in_editor(std::string_view text) {
  // A program wins over a page; a page only ever goes into the page its note named.
  const AnswerPlace place = answer_place();
  StrValue code = code_block(text, "zv");
  StrValue target = code.empty() ? StrValue() : program_target(place.file.view(), place.project.view());
  if (code.empty()) {
    code = code_block(text, "zvp");
    target = state_get(kAiPageTarget);
    if (target.empty()) target = page_target(place.file.view(), place.project.view());
  }
  if (code.empty()) {
    toast("There's no code in this answer to use.");
    return;
  }
  if (target.empty()) {
    toast("Pick a project on the left first");
    return;
  }
  // The question is about the tab's edits: the code in their place would go where they were
  // meant to (a copy beside the file), and the edits nowhere.
  if (save_waits_for_answer(target)) {
    toast(concat(concat("Answer the question about ", base_name(target)), " first, then use the code"));
    return;
  }
  open_tab(target);
  if (state_get(kCurrentFile) != target) return;  // refused; open_tab said why
  change_tab_text(target, code.view());  // Ctrl+Z brings the old text back
  save_tab(target);
  wait_for_saves(split_path(target));  // the toast tells of a write that happened
  if (is_dirty(target)) return;        // the save failed and said so
  toast(concat("Put the AI's code in ", base_name(target)));
}

// [SECTION] The chat box

void send_from_box(bool busy) {
  const StrValue text = trim(state_get(kChatBox));
  if (text.empty() || busy) return;
  state_set(kChatBox, "");
  ai_send(text);
}

StrValue working_on() {
  StrValue what = state_get(kCurrentFile);
  if (what.empty()) what = state_get(kCurrentProject);
  if (what.empty()) what = "all projects"_zv;
  return concat(concat(icon("file"), "  Working on "), what);
}

}  // namespace

// [SECTION] Message boxes

void chat_code_view(std::string_view piece, std::string_view code) { code_view(code, is_zovra_fence(piece)); }

void chat_code_actions(bool& clicked, std::string_view code) {
  row_start();
  if (small_button(kUseInEditor)) clicked = true;
  if (small_button(concat(icon("copy"), "  Copy"))) copy_to_clipboard(code);
  row_end();
}

void chat_message_body(const StrValue& who, const StrValue& name, ThemeColor name_color, std::string_view text,
                       bool& clicked) {
  name_label(name, name_color);
  // Pieces between fences alternate prose and fence insides; a fence left open runs to the end.
  size_t start = 0;
  for (size_t piece_index = 0;; ++piece_index) {
    const size_t fence = text.find("```", start);
    const std::string_view piece = text.substr(start, fence == std::string_view::npos ? fence : fence - start);
    if (piece_index % 2 == 0) {
      const std::string_view prose = trim_view(piece);
      if (!prose.empty()) prose_label(prose, who == "system");
    } else {
      const size_t line_end = piece.find('\n');
      const std::string_view code = line_end == std::string_view::npos ? std::string_view() : piece.substr(line_end + 1);
      framed_box(kCodeBox, [&] { chat_code_view(piece, code); });
      if (is_zovra_fence(piece) && who != "you") chat_code_actions(clicked, code);
    }
    if (fence == std::string_view::npos) break;
    start = fence + 3;
  }
}

void assistant_panel() {
  // A copy: "Use in editor" below may change the log.
  const std::vector<ChatEntry> entries = chat_entries();
  const size_t n = entries.size();
  if (n == 0) {
    vertical_space(20);
    heading("Assistant");
    secondary_label(
        "Ask for a program, a fix, or an explanation. Code it writes is checked by the Zovra compiler before you use it.");
    vertical_space(8);
    secondary_label("Try: “Make a window with a button that counts clicks” or “Why is my loop slow?”");
  }
  for (size_t i = 0; i < n; ++i) {
    const StrValue& who = entries[i].who;
    const StrValue& text = entries[i].text;
    const SpeakerLook look = speaker_look(who);
    bool clicked = false;
    numbered_scope(int64_t(i), [&] {
      framed_box(look.box, [&] { chat_message_body(who, look.name, look.name_color, text, clicked); });
    });
    vertical_space(4);
    if (clicked) use_in_editor(text);
  }
  const AiPhase phase = ai_phase();
  if (phase == AiPhase::Idle) return;
  row_start();
  spinner();
  secondary_label(
      concat(ai_engine(), phase == AiPhase::Asking ? " is thinking…" : " — checking with the Zovra compiler…"));
  row_end();
}

void chat_box() {
  const bool busy = ai_phase() != AiPhase::Idle;
  const StrValue hint = concat(concat("Ask ", ai_engine()), " anything…");
  const bool focused = chat_input_focused(kChatBox);
  ChatInputReport report;
  framed_box({8, 8, 10, kFieldFill, focused ? kAccent : kContainerBorder, 1},
             [&] { report = chat_input_field(kChatBox, hint, kChatFieldHeight); });
  if (report.enter) send_from_box(busy);
  row_start();
  // The hint gives way in a narrow panel, so the send button stays inside it.
  const StrValue hint_line = concat(icon("lock"), "  Enter to send  ·  Shift+Enter for a new line");
  const StrValue send = icon("send");
  if (caption_width(hint_line) + 2 * row_gap() + accent_button_width(send) <= available_width()) caption(hint_line);
  bar_start();
  if (accent_button(send)) send_from_box(busy);
  row_end();
  row_end();
}

void ai_panel() {
  const ListValue engines{"Claude"_zv, "GPT"_zv, StrValue(kTerminalAi)};
  const StrValue plus = icon("plus");
  // In a narrow panel the "+" takes a row of its own rather than the strip's end.
  const bool plus_beside = segmented_width(engines) + row_gap() + icon_button_width(plus) <= available_width();
  row_start();
  const StrValue engine = segmented(engines, ai_engine());
  pick_ai_engine(engine);
  if (!plus_beside && engine != kTerminalAi) {
    row_end();
    row_start();
  }
  bar_start();
  if (engine != kTerminalAi && icon_button(plus, "New chat")) start_new_chat();
  row_end();
  row_end();
  vertical_space(6);
  if (engine == kTerminalAi) {
    terminal_ai_panel();
    return;
  }
  secondary_label(working_on());
  vertical_space(4);
  bottom_panel("chat-input", kChatInputHeight, chat_box);
  central_panel(chat_area);
}

}  // namespace zv
