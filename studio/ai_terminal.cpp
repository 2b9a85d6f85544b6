// studio/ai_terminal.cpp — the Terminal AI: the coding agent run in the embedded terminal with the
// studio folder as its working folder, the files the Studio keeps there for it (the guide, the
// instructions, what the user looks at now) and the card shown when the program isn't installed.
// Uses the runtime's files and state, the window's widgets and terminal, and the guide.
//
// Each frame of the view (frame thread):
//   find_claude_cli → none: install card
//   → once per run ("cc.ready"): .zovr/ZOVR_FOR_AI.md, .claude/CLAUDE.md, old copies removed
//   → focus.md when its text changed → header row with Restart → terminal_widget("terminal-ai")

#include <string>

#include "runtime/files.h"
#include "runtime/process.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/core_client.h"
#include "studio/projects.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/terminal/terminal_session.h"
#include "window/terminal/terminal_widget.h"
#include "window/widgets.h"

#ifndef ZOVRA_CLAUDE_CODE_INSTALL_URL
#define ZOVRA_CLAUDE_CODE_INSTALL_URL "https://www.anthropic.com/claude-code"
#endif

namespace zv {

namespace {

constexpr std::string_view kInstallUrl = ZOVRA_CLAUDE_CODE_INSTALL_URL;
constexpr std::string_view kSessionName = "terminal-ai";
constexpr double kWorkspaceRetryWait = 5;  // seconds between tries after a failed workspace write

// What an old Studio left in the studio folder itself carries this; the user's own file doesn't.
constexpr std::string_view kOwnMarker = "Zovra Studio workspace";

constexpr std::string_view kInstructions =
    "# Zovra Studio workspace\n"
    "Each folder here is a Zovra project (the program starts in its main.zv).\n"
    "- BEFORE EVERY REQUEST read .zovr/focus.md: it says which project, folder and file the user has selected in "
    "Zovra Studio right now. Unless they name another one, that is the project they mean — work only inside it.\n"
    "- Read .zovr/ZOVR_FOR_AI.md first and write Zovra only (.zv files, and .zvp pages).\n"
    "- You can't run the compiler yourself, but Zovra Studio re-checks the selected project automatically about 10 "
    "seconds after any .zv file changes and writes the result to <project>/.zovr/problems.md. After every change, "
    "wait ~10 s and read it; keep fixing until it says None. The user runs the program with Preview.\n"
    "- Share what you learn so Zovra improves for everyone: whenever Zovra lacks something you needed, you had to "
    "invent a workaround, you found what makes an app faster or lighter, or an error message/the guide misled you, "
    "write ONE short new file into .zovr-learned/ (e.g. .zovr-learned/sort-two-keys.md): a title line, what "
    "happened, a minimal Zovra example, and — for a missing feature — a ```proposal block (name, inputs, output, "
    "one test). Zovra Studio sends these to Zovra's advancer, which adopts what passes every test. Never put "
    "secrets or the user's private data in them.\n"
    "- Never edit anything in .zovr folders (only read them), and never touch anything outside this folder "
    "(.zovr-learned/ is the one place you may add files outside a project).\n";

// The first failure of a round of workspace writes; the later steps of the round still run.
struct WriteRound {
  std::string problem;
  void take(const FileResult& result) {
    if (!result.ok && problem.empty()) problem = result.error;
  }
};

// Writes the guide unless it is empty: a guide the service couldn't give never replaces one that
// an earlier run wrote. The view never waits for its fetch: the workspace is written without it,
// and the guide in a frame after it comes.
void write_guide(WriteRound& round) {
  const StrValue guide = guide_or_fetch();
  if (guide.empty()) return;
  const FileResult written = try_write_file(studio_path(".zovr/ZOVR_FOR_AI.md"), guide);
  round.take(written);
  if (written.ok) state_set(kGuideWritten, "1");
}

// Copies that older Studios wrote directly into the studio folder, where the agent would read them
// before the ones kept here.
void remove_old_copies() {
  const StrValue instructions = studio_path("CLAUDE.md");
  if (exists(instructions) &&
      read_small_file(instructions, kInstructionFileLimit).view().find(kOwnMarker) != std::string_view::npos)
    remove_file_quiet(instructions);
  const StrValue guide = studio_path("ZOVR_FOR_AI.md");
  if (exists(guide)) remove_file_quiet(guide);
}

void write_once_per_run(WriteRound& round) {
  round.take(try_make_dir(studio_path(".zovr")));
  round.take(try_make_dir(studio_path(".claude")));
  write_guide(round);
  remove_old_copies();
  round.take(try_write_file(studio_path(".claude/CLAUDE.md"), kInstructions));
  if (round.problem.empty()) state_set(kWorkspaceReady, "1");
}

// A name synced from a peer must not start a line of its own in a file the agent takes orders from.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const unsigned char third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F, NEL among them
      out += ' ';
      ++i;
    } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {  // U+2028, U+2029
      out += ' ';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void focus_item(std::string& text, std::string_view caption, std::string_view value, std::string_view none) {
  text += caption;
  text += value.empty() ? std::string(none) : without_line_breaks(value);
  text += '\n';
}

StrValue focus_text() {
  std::string text = "# What the user is looking at in Zovra Studio right now\n\n";
  // The open file's project, as the assistant's: clicking another project's row leaves the file open.
  const StrValue file = state_get(kCurrentFile);
  focus_item(text, "- Project: ", file.empty() ? state_get(kCurrentProject) : split_path(file), "(none selected)");
  focus_item(text, "- Selected in the library: ", state_get(kSelectedPath), "(nothing)");
  focus_item(text, "- Open file in the editor: ", file, "(none)");
  return value_from_string(std::move(text));
}

void write_focus(WriteRound& round, const StrValue& focus) {
  round.take(try_make_dir(studio_path(".zovr")));
  const FileResult written = try_write_file(studio_path(".zovr/focus.md"), focus);
  round.take(written);
  if (written.ok) state_set(kFocusLast, focus);
}

// Keeps the workspace files; after a failure nothing is tried again for a few seconds.
void keep_workspace_files() {
  const StrValue focus = focus_text();
  const bool once_due = state_get(kWorkspaceReady).empty();
  // guide_or_fetch waits between its own tries while the service is away.
  const bool guide_due = !once_due && state_get(kGuideWritten).empty();
  const bool focus_due = focus != state_get(kFocusLast);
  if (!once_due && !guide_due && !focus_due) return;
  const StrValue retry_at = state_get(kWorkspaceRetryAt);
  if (!retry_at.empty() && core_now() < float_or_zero(retry_at)) return;

  WriteRound round;
  if (once_due) write_once_per_run(round);
  if (guide_due) write_guide(round);
  if (focus_due) write_focus(round, focus);
  state_set(kWorkspaceProblem, round.problem);
  state_set(kWorkspaceRetryAt, round.problem.empty() ? StrValue() : number_to_text(core_now() + kWorkspaceRetryWait, 3));
}

void header_row() {
  StrValue target = state_get(kCurrentFile);
  if (target.empty()) target = state_get(kCurrentProject);
  if (target.empty()) target = "all projects"_zv;
  row_start();
  secondary_label(icon("terminal").str() + "  Working on " + target.str());
  bar_start();
  if (icon_button(icon("redo"), "Restart Terminal AI")) terminal_close(StrValue(kSessionName));
  row_end();
  row_end();
}

}  // namespace

void claude_code_missing_card() {
  heading("Terminal AI needs Claude Code");
  secondary_label(
      "Claude Code is Anthropic's coding agent. Install it once, then come back here — it signs in with your own "
      "Claude account.");
  if (button(icon("arrow-right").str() + "  How to install")) open_url(kInstallUrl);
}

void terminal_ai_panel() {
  const StrValue program = find_claude_cli();
  if (program.empty()) {
    card(claude_code_missing_card);
    return;
  }
  keep_workspace_files();
  header_row();
  if (const StrValue problem = state_get(kWorkspaceProblem); !problem.empty())
    secondary_label("Couldn't write the Terminal AI's files: " + problem.str());
  terminal_widget(StrValue(kSessionName), studio_root(), program);
}

}  // namespace zv
