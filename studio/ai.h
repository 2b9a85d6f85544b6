// studio/ai.h — the AI assistant: the conversation, the requests to the two AI services, the
// per-frame reply loop that checks the AI's code with the Zovra compiler, and the Terminal AI
// program.
//
// One message (frame thread):
//   ai_send(text) → "you" entry, key present? → "user" turn with its context → ai_request
//   ai_request → "ai.phase" "asking", job "ai" (Messages API, or chat completions for "GPT")
//   ai_tick → answer recorded → zv block: job "aicheck", "checking" → fails: fix round (≤ 3)
//                             → zvp block: "Page ready"; proposal block: advance report
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/http.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "window/theme.h"

namespace zv {

// [SECTION] Conversation

// Appends {"who":…,"text":…} (chat_entry) to state "chat", which holds the inside of a JSON array.
void chat_log_append(std::string_view who, std::string_view text);
StrValue chat_entry(std::string_view who, std::string_view text);
void chat_log_append_entry(std::string_view entry);
// An entry of the chat log with its texts decoded, and the size of its JSON in the log.
struct DecodedEntry {
  StrValue who;
  StrValue text;
  size_t json_size = 0;
};
// Appends the entry, its who and text already decoded (an answer, on its reply's thread), so the
// chat view takes them (take_decoded_entry) rather than decoding a long text on the frame.
void chat_log_append_decoded(const StrValue& entry, const StrValue& who, const StrValue& text);
// True when "chat" has changed only by appends since it had the stamp (state_stamp).
bool chat_log_only_appended(uint64_t since);
// The decoded texts of the entry that chat_log_append_decoded put at byte `at` of the log, when
// the log still holds it there; each handed over once. Frame thread.
std::optional<DecodedEntry> take_decoded_entry(std::string_view log, size_t at);
// {"role":…,"content":…}
StrValue msg_object(std::string_view role, std::string_view content);
// Appends msg_object(role, content) to state "ai.msgs", the inside of a JSON array.
void append_msg(std::string_view role, std::string_view content);
void append_msg_object(std::string_view message);
// State "ai.engine": "" reads as "Claude", the older "Claude Code" as "Terminal AI".
StrValue ai_engine();
// The engine the panel uses from now on. Called by the panel's engine strip and by the main
// screen's demo.
void pick_ai_engine(std::string_view engine);
// "New chat": the chat log, the conversation and the phase emptied; a message refused as too long
// goes back into an empty chat box, to be sent again.
void start_new_chat();

// [SECTION] Requests

// The environment variables that point the assistant at other AI services (the local ones).
inline constexpr const char* kAnthropicUrlVariable = "ZOVR_ANTHROPIC_URL";
inline constexpr const char* kOpenAiUrlVariable = "ZOVR_OPENAI_URL";
// The Messages API's and the chat-completions API's origins: the override when acceptable, else
// the build's setting.
StrValue anthropic_base_url();
StrValue openai_base_url();

// State "guide" when set; else "", with the guide's fetch started as the job "guide" unless one
// is under way or a failed one is being waited out (60 s). Never blocks; a finished fetch is
// taken in by the next call.
StrValue guide_or_fetch();
// True from the start of such a fetch until a call of guide_or_fetch has taken in its reply.
bool guide_fetching();
// The instructions, the page format, "\n\n" and the guide as guide_or_fetch has it.
StrValue system_prompt();

// What ai_request starts: the endpoint, the body and the header lines. The key is read from the
// key store here and is in the header lines only.
struct AiHttpRequest {
  StrValue url;
  StrValue body;
  ListValue headers;
};
// The request for the engine: "GPT" speaks chat completions, every other name the Messages API.
AiHttpRequest build_ai_request(std::string_view engine);

// The chat box's submit: records the message, attaches what the user works on and asks.
void ai_send(std::string_view text);
// "ai.phase" "asking" and job "ai" with the whole conversation, for the engine in use; while the
// guide is being fetched, the job waits for it (ai_request_held).
void ai_request();
// True while the request of "asking" waits for the guide's fetch; once that has ended, starts the
// job "ai" (with the guide, or without it when the fetch failed) and is false.
bool ai_request_held();

// [SECTION] Reply loop

// State key of the engine the running request was sent with; its reply is read by that engine.
inline constexpr std::string_view kAiAskedEngine = "ai.asked";
// State key of the page "Use in editor" writes a zvp block to: page_target when a page is ready,
// "" when the answer had no project.
inline constexpr std::string_view kAiPageTarget = "ai.page";
// State keys of the assistant.
inline constexpr std::string_view kAiEngine = "ai.engine";           // the engine picked in the panel; "" Claude
inline constexpr std::string_view kAiFile = "ai.file";               // the file the request was about
inline constexpr std::string_view kAiProject = "ai.proj";            // the project the request was about
inline constexpr std::string_view kAiMessages = "ai.msgs";           // the conversation sent, JSON items
inline constexpr std::string_view kAiCode = "ai.code";               // the answer's code being checked
inline constexpr std::string_view kAiErrors = "ai.errors";           // the check's problems over the rounds
inline constexpr std::string_view kAiRequest = "ai.request";         // the user's message
inline constexpr std::string_view kAiContextSize = "ai.context";     // bytes of the open file sent with it
inline constexpr std::string_view kAiRefused = "ai.refused";         // a message refused as too long; "" none
inline constexpr std::string_view kAiTries = "ai.tries";             // fix rounds so far
inline constexpr std::string_view kChatLog = "chat";                 // the chat's lines, JSON items
inline constexpr std::string_view kChatBox = "chat.box";             // the chat box's field
inline constexpr std::string_view kGuide = "guide";                  // the language guide fetched this run
inline constexpr std::string_view kGuideRetryAt = "guide.retry_at";  // no fetch is tried before (core_now)
inline constexpr std::string_view kGuideFetching = "guide.asked";    // "1" while a fetch's reply is to be taken in
inline constexpr std::string_view kAiGuideWait = "ai.guide_wait";    // "1" while the request waits for the guide
// The assistant's phase (state "ai.phase", its texts in studio/ai_loop.cpp): the AI service is
// asked, then the answer's code is checked.
enum class AiPhase : uint8_t { Idle, Asking, Checking, Count };
AiPhase ai_phase();
void set_ai_phase(AiPhase phase);
// State keys of the assistant's terminal workspace.
inline constexpr std::string_view kWorkspaceReady = "cc.ready";       // "1" once the once-per-run files are written
inline constexpr std::string_view kGuideWritten = "cc.guide";         // "1" once a non-empty guide is in the file
inline constexpr std::string_view kFocusLast = "focus.last";          // focus text last written in this run
inline constexpr std::string_view kWorkspaceProblem = "cc.problem";   // the last failed write's sentence
inline constexpr std::string_view kWorkspaceRetryAt = "cc.retry_at";  // no write is tried before (core_now)

// Where a zv block goes: the file asked about when it is a program of the project, else the
// project's main.zv (a page or any other file is never overwritten with a program); "" without
// a project.
StrValue program_target(std::string_view file, std::string_view project);
// Where a zvp block goes: the file asked about when it is a page of the project, else the first
// free "page.zvp", "page 2.zvp", … beside it (or at the project's top); "" without a project.
StrValue page_target(std::string_view file, std::string_view project);

// The body of the first fenced block whose first line is exactly `tag`, plus one line feed;
// "" when there is none.
StrValue code_block(std::string_view text, std::string_view tag);
// An answer of the AI made ready for the frame that handles it: the items it adds to the
// conversation and the chat log, and its code blocks. Pure: the reply's job thread makes it.
struct AiAnswer {
  StrValue message;  // msg_object("assistant", text); "" when the text is only blanks
  StrValue entry;    // chat_entry(engine, text)
  StrValue who;      // the engine and the text, decoded, for the chat view
  StrValue text;
  StrValue source;   // code_block(text, "zv"), "zvp" and "proposal"
  StrValue page;
  StrValue proposal;
};
// The answer a reply of the engine holds ("" for every shape that isn't the engine's).
AiAnswer read_ai_answer(const JsonDoc& reply, std::string_view engine);
// read_ai_answer on the job's thread of a request asked of the engine.
ReplyPreparer ai_answer_preparer(std::string_view engine);
// Handles a finished "ai" or "aicheck" job of the current phase; else costs one state read.
void ai_tick();

// [SECTION] Terminal AI

// The Claude Code program: ZOVR_STUDIO_CC when set, else the first of the usual install places
// that exists; empty when none does.
StrValue find_claude_cli();
// The Terminal AI view, for the assistant panel's engine "Terminal AI": the agent in the terminal
// session "terminal-ai" with the studio folder as its working folder, and the files kept there for
// it (.zovr/ZOVR_FOR_AI.md and .claude/CLAUDE.md once a run, .zovr/focus.md on every change of
// "proj", "selected" or "file"). Without a program, a card with claude_code_missing_card.
void terminal_ai_panel();
// Tells that the program is missing and opens the install page (ZOVRA_CLAUDE_CODE_INSTALL_URL).
void claude_code_missing_card();

// [SECTION] Panel

// The assistant's side panel: engine picker, "Working on", the chat and the chat box.
void ai_panel();
// The chat column: the empty state or one box per log entry, then the status line.
void assistant_panel();
// One message box's content: the name, its prose and its code blocks; `clicked` is set when a
// "Use in editor" under one of them is pressed.
void chat_message_body(const StrValue& who, const StrValue& name, ThemeColor name_color, std::string_view text,
                       bool& clicked);
// A fence's code: coloured when the fence's tag begins with "zv".
void chat_code_view(std::string_view piece, std::string_view code);
// "Use in editor" (sets clicked) and "Copy" (the code to the clipboard).
void chat_code_actions(bool& clicked, std::string_view code);
// The chat input with its footer: Enter or the send button hands the trimmed text to ai_send
// unless a request is under way.
void chat_box();
}  // namespace zv
