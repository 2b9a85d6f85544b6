// studio/ai_loop.cpp — the assistant's per-frame step: the AI's answer is recorded, its code is
// checked by the Zovra compiler and sent back for fixing (three rounds at most), its page is
// offered, its proposal is reported.
// Uses the runtime's jobs, JSON, files and state built-ins, the Core client and the shell's paths.
#include <algorithm>
#include <any>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "runtime/text.h"
#include "studio/ai.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/learn.h"
#include "studio/projects.h"

namespace zv {
namespace {

constexpr StateChoice<AiPhase> kAiPhase{"ai.phase", "", "asking", "checking"};
constexpr int64_t kFixRounds = 3;
constexpr std::string_view kFence = "```";
constexpr std::string_view kNoProjectNote =
    "Pick a project on the left first: the Zovra compiler checks code inside a project.";
constexpr std::string_view kChatTooLongNote =
    "\nThis chat is now longer than the model can read: start a New chat (the + above) to go on.";

void end_loop() { kAiPhase.set(AiPhase::Idle); }

// [SECTION] The answer

StrValue asked_engine() {
  StrValue engine = state_get(kAiAskedEngine);
  return engine.empty() ? ai_engine() : engine;
}

// The text of the answer; "" for every shape that isn't the engine's.
StrValue answer_text(const JsonDoc& reply, std::string_view engine) {
  if (engine == "GPT") return reply.string_text("choices[0].message.content").value_or(StrValue());
  std::string text;
  for (const JsonDoc& item : member_list(reply, "content")) {
    if (item.string_text("type") != "text") continue;
    if (std::optional<StrValue> piece = item.string_text("text")) text += *piece;
  }
  return value_from_string(std::move(text));
}

AiAnswer answer_of(std::string_view text, std::string_view engine) {
  AiAnswer answer;
  if (!trim_view(text).empty()) answer.message = msg_object("assistant", text);
  answer.entry = chat_entry(engine, text);
  answer.who = StrValue(engine);
  answer.text = StrValue(text);
  answer.source = code_block(text, "zv");
  answer.page = code_block(text, "zvp");
  answer.proposal = code_block(text, "proposal");
  return answer;
}

// Both APIs refuse every request of a chat that outgrew the model's context window, and a body
// past their size limit, so the refusal says what the user can do about it.
bool too_long(int64_t status, const std::optional<JsonDoc>& error) {
  if (status == 413) return true;
  if (!error) return false;
  if (error->string_text("error.code") == "context_length_exceeded") return true;
  if (error->string_text("error.type") == "request_too_large") return true;
  const std::optional<StrValue> message = error->string_text("error.message");
  return message && (message->view().starts_with("prompt is too long") ||
                     message->view().find("exceed context limit") != std::string_view::npos);
}

// A New chat sends the question with the open file again: when that file is most of what was
// sent, it is what the model can't take.
StrValue too_long_note() {
  const double file = float_or_zero(state_get(kAiContextSize));
  const double sent = double(state_get(kAiMessages).size() + state_get(kGuide).size());
  if (file * 2 < sent) return StrValue(kChatTooLongNote);
  return concat(concat("\nThe open file ", base_name(state_get(kAiFile))),
                " alone is longer than the model can read: close it, or ask from another file.");
}

StrValue service_error_note(const ServiceReply& reply) {
  std::string note = "The AI service answered " + std::to_string(reply.status);
  const std::optional<JsonDoc> error = parse_json_document(reply.body);
  if (std::optional<StrValue> message = error ? error->string_text("error.message") : std::nullopt) {
    note += ": ";
    note += *message;
  }
  if (too_long(reply.status, error)) {
    note += too_long_note();
    state_set(kAiRefused, state_get(kAiRequest));
  }
  return value_from_string(std::move(note));
}

// The program the answer's code is for, in the project the message was sent from.
StrValue asked_program() { return program_target(state_get(kAiFile).view(), state_get(kAiProject).view()); }

// [SECTION] The check

// The project-relative path the check puts the AI's code at.
StrValue override_path() {
  const StrValue program = asked_program();
  return StrValue(program.view().substr(state_get(kAiProject).size() + 1));
}

// Whether the files object has the member. Every quote inside a JSON string is escaped, so an
// unescaped quote after "{" or "," can only open a member name.
bool has_member(std::string_view object, std::string_view quoted_name) {
  for (size_t at = object.find(quoted_name); at != std::string_view::npos; at = object.find(quoted_name, at + 1)) {
    const bool opens_member = at > 0 && (object[at - 1] == '{' || object[at - 1] == ',');
    if (opens_member && object.substr(at + quoted_name.size()).starts_with(':')) return true;
  }
  return false;
}

// The project of sending time, the AI's code in place of the target or, when the target isn't
// there yet, added under its name. Any thread.
std::string files_for_check(const std::string& proj, const std::string& source, const std::string& target) {
  std::string object = "{" + files_entries(proj, "", source, target).str() + "}";
  if (!has_member(object, json_quote(target))) {
    object.pop_back();
    if (object.size() > 1) object += ',';
    object += json_pair(target, source);
    object += '}';
  }
  return object;
}

// The check's body being made on a thread of its own, as Check's is, with the stamp "ai.phase"
// had then (a phase set since drops it). Frame thread only.
PhaseRequest g_check_body;

void start_ai_check(const StrValue& source) {
  state_set(kAiCode, source);
  // Without a project the files object would hold every project of the studio folder.
  if (state_get(kAiProject).empty()) {
    end_loop();
    chat_log_append("system", kNoProjectNote);
    return;
  }
  kAiPhase.set(AiPhase::Checking);
  const StrValue target = override_path();
  set_override_path(target);
  const std::string proj = state_get(kAiProject).str();
  auto files = [proj, code = source.str(), path = target.str()] {
    return value_from_string(files_for_check(proj, code, path));
  };
  g_check_body.start(kAiPhase.stamp(), start_project_request(proj, "", std::move(files)));
}

// Sends the check once its body is made; true while it is still being made.
bool check_body_still_building() {
  if (g_check_body.building(kAiPhase.stamp())) return true;
  const std::shared_ptr<ProjectRequest> check = g_check_body.take(kAiPhase.stamp());
  if (!check) return false;
  if (check->failed) {
    end_loop();
    chat_log_append("error", kNoMemoryForFiles);
    return true;
  }
  core_post_prepared_job(kAiCheckJob, "/v1/check", std::move(check->body));
  return false;
}

// [SECTION] The two phases

void handle_answer() {
  const ServiceReply reply = job_reply(kAiJob);
  if (reply.status != 200) {
    end_loop();
    chat_log_append("error", service_error_note(reply));
    return;
  }
  if (reply.json && reply.json->string_text("stop_reason") == "refusal") {
    end_loop();
    chat_log_append("error", "Claude declined this request.");
    return;
  }
  // Made ready on the reply's thread; a reply filed without a preparer is read here.
  std::optional<AiAnswer> ready = take_job_prepared_as<AiAnswer>(kAiJob);
  const StrValue engine = asked_engine();
  const AiAnswer answer = ready                ? std::move(*ready)
                          : reply.json         ? read_ai_answer(*reply.json, engine)
                                               : answer_of("", engine);
  // The Messages API refuses an assistant turn that is empty or only blanks, which would break
  // every later request.
  if (!answer.message.empty()) append_msg_object(answer.message);
  chat_log_append_decoded(answer.entry, answer.who, answer.text);

  const StrValue& source = answer.source;
  const StrValue& page = answer.page;
  const StrValue& proposal = answer.proposal;
  if (!proposal.empty()) {
    send_advance("proposal", state_get(kAiRequest), proposal, source, "");
    chat_log_append("system",
                    "Sent the AI's idea for a new Zovra feature to Zovra's advancer. If it passes every test, Zovra "
                    "gets it — and you'll get the credit.");
  }
  if (!source.empty()) {
    start_ai_check(source);
  } else if (!page.empty()) {
    end_loop();
    state_set(kAiCode, page);
    const StrValue target = page_target(state_get(kAiFile).view(), state_get(kAiProject).view());
    state_set(kAiPageTarget, target);
    if (target.empty()) {
      chat_log_append("system", "✓ Page ready. Pick a project on the left first, then press “Use in editor”.");
    } else {
      chat_log_append("system",
                      concat(concat("✓ Page ready. Press “Use in editor” to put it in ", base_name(target)), "."));
    }
  } else {
    end_loop();
  }
}

void report_pass(int64_t tries) {
  end_loop();
  std::string note = "✓ This code passes the Zovra compiler";
  if (tries >= 1) note += " (fixed in " + std::to_string(tries) + (tries == 1 ? " round)" : " rounds)");
  note += ". Press “Use in editor” to put it in ";
  note += base_name(asked_program());
  note += '.';
  chat_log_append("system", note);
  if (tries >= 1)
    send_advance("lesson", state_get(kAiRequest),
                 "Compiler errors an AI hit and then fixed. Use them to make the guide or the error messages clearer.",
                 state_get(kAiCode), state_get(kAiErrors));
}

void start_fix_round(int64_t tries, const StrValue& report) {
  const int64_t round = tries + 1;
  state_set(kAiErrors, concat(state_get(kAiErrors), "\n--- round " + std::to_string(round) + "\n" + report.str()));
  if (tries >= kFixRounds) {
    end_loop();
    chat_log_append("error", concat("The compiler still finds problems after 3 rounds:\n", report));
    send_advance("bug", state_get(kAiRequest),
                 "An AI failed 3 rounds on this. Either the guide is unclear or Zovra lacks something.",
                 state_get(kAiCode), state_get(kAiErrors));
    return;
  }
  state_set(kAiTries, int_to_text(round));
  chat_log_append("system", "The compiler found a problem — " + ai_engine().str() + " is fixing it (round " +
                                std::to_string(round) + " of 3)…");
  append_msg("user", "The Zovra compiler reported:\n" + report.str() +
                         "\nFix it and send the complete file again in one ```zv block.");
  ai_request();
}

// The source files other than the answer's that the compiler's lines name ("lib/util.zv:3: …"),
// each once; none when a line names the answer's own file or no line names a file.
std::vector<std::string> only_other_files(std::string_view report, std::string_view own) {
  std::vector<std::string> others;
  for (std::string_view rest = report; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t colon = line.find(".zv:");
    if (colon == std::string_view::npos) continue;
    const std::string_view path = line.substr(0, colon + 3);
    std::string_view after = line.substr(colon + 4);
    const size_t digits = std::min(after.find_first_not_of("0123456789"), after.size());
    if (digits > 0 ? !after.substr(digits).starts_with(':') : !after.starts_with(' ')) continue;
    if (path == own) return {};
    if (std::find(others.begin(), others.end(), path) == others.end()) others.emplace_back(path);
  }
  return others;
}

// The AI can't mend a file it never saw, and its code isn't at fault: the loop stops here.
void report_broken_files(const std::vector<std::string>& broken, const StrValue& report) {
  end_loop();
  std::string names;
  for (const std::string& name : broken) names += (names.empty() ? "" : ", ") + name;
  const bool one = broken.size() == 1;
  chat_log_append("error", "The AI's code for " + state_get(kOverridePath).str() + " can't be checked while " + names +
                               (one ? " has" : " have") + " problems of its own — fix " +
                               (one ? "that file" : "those files") + ", then ask again:\n" + report.str());
}

void handle_check() {
  const CompilerReply reply = compiler_reply(kAiCheckJob);
  const int64_t tries = text_to_int(state_get(kAiTries), 0);
  switch (reply.kind) {
    case CompilerReply::Kind::NoAnswer:
      end_loop();
      chat_log_append("error", reply.text);
      return;
    case CompilerReply::Kind::Accepted:
      report_pass(tries);
      return;
    case CompilerReply::Kind::Problems:
      if (const std::vector<std::string> broken = only_other_files(reply.text.view(), state_get(kOverridePath).view());
          !broken.empty()) {
        report_broken_files(broken, reply.text);
        return;
      }
      start_fix_round(tries, reply.text);
      return;
  }
}

// Whether the path is inside the project's folder.
bool in_project(std::string_view path, std::string_view project) {
  return !project.empty() && path.size() > project.size() + 1 && path.starts_with(project) &&
         path[project.size()] == '/';
}

}  // namespace

AiAnswer read_ai_answer(const JsonDoc& reply, std::string_view engine) {
  return answer_of(answer_text(reply, engine), engine);
}

ReplyPreparer ai_answer_preparer(std::string_view engine) {
  return [engine = std::string(engine)](const JsonDoc& reply) { return std::any(read_ai_answer(reply, engine)); };
}

StrValue program_target(std::string_view file, std::string_view project) {
  if (project.empty()) return StrValue();
  if (in_project(file, project) && file.ends_with(".zv")) return StrValue(file);
  return concat(project, "/main.zv");
}

StrValue page_target(std::string_view file, std::string_view project) {
  if (project.empty()) return StrValue();
  if (!in_project(file, project)) file = {};
  if (file.ends_with(".zvp")) return StrValue(file);
  const std::string prefix = (file.empty() ? StrValue(project) : parent_folder(file)).str() + "/";
  std::string candidate = prefix + "page.zvp";
  for (int n = 2; exists(studio_path(candidate)); ++n) candidate = prefix + "page " + std::to_string(n) + ".zvp";
  return StrValue(candidate);
}

StrValue code_block(std::string_view text, std::string_view tag) {
  // Pieces between fences alternate prose and fence insides; only the insides are looked at.
  for (size_t fence = text.find(kFence); fence != std::string_view::npos;) {
    const size_t start = fence + kFence.size();
    const size_t end = text.find(kFence, start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.size() > tag.size() && piece.starts_with(tag) && piece[tag.size()] == '\n') {
      std::string body(piece.substr(tag.size() + 1));
      body += '\n';
      return value_from_string(std::move(body));
    }
    if (end == std::string_view::npos) break;
    fence = text.find(kFence, end + kFence.size());
  }
  return StrValue();
}

AiPhase ai_phase() { return kAiPhase.get(); }

void set_ai_phase(AiPhase phase) { kAiPhase.set(phase); }

void ai_tick() {
  const AiPhase phase = kAiPhase.get();
  if (phase == AiPhase::Idle) return;
  if (phase == AiPhase::Asking) {
    if (!ai_request_held() && job_ready(kAiJob)) handle_answer();
  } else if (phase == AiPhase::Checking) {
    if (!check_body_still_building() && job_ready(kAiCheckJob)) handle_check();
  }
}

}  // namespace zv
