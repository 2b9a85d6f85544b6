// studio/learn.cpp — advance reports: what an AI missed or learned while writing Zovra, sent to
// the Zovra Core; and the lessons uploader, which sends the errors of a project whose check passes
// again and the notes the Terminal AI leaves in the studio folder.
// Uses the runtime's files, JSON, jobs, state and random built-ins and the Core client.
//
// A fix lesson's body (the project's files object) is made on a thread of its own and sent from
// a later frame: walking a large project must not hold a frame.
//
// The note uploader, once a frame (frame thread):
//   idle, look due (every 5 s) → first note in byte order → blank: deleted
//     → job "learned", "lr.phase" "sending" → 200: moved to sent/ ; else next look in 120 s
#include "studio/learn.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/projects.h"
#include "studio/space.h"

namespace zv {

StrValue advance_body(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                      std::string_view errors) {
  return JsonObject()
      .text("kind", kind)
      .text("title", title)
      .text("text", text)
      .text("code", code)
      .text("errors", errors)
      .take_value();
}

void send_advance(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                  std::string_view errors) {
  // A fresh name each time: reports never replace one another, and nothing waits for them.
  core_post_job(concat(kAdvanceJobPrefix, random_id()), "/v1/advance", advance_body(kind, title, text, code, errors));
}

// [SECTION] Lessons uploader

namespace {

constexpr StateChoice<LessonPhase> kLessonPhase{"lr.phase", "", "sending"};
constexpr double kFixLessonSpacing = 600;  // seconds between two fix lessons of one project
constexpr int64_t kFixCodeLimit = 150000;  // bytes of the project's files object sent
constexpr int64_t kFixErrorsLimit = 20000;  // bytes of compiler messages sent
constexpr double kLookInterval = 5;        // seconds between looks into the notes folder
constexpr double kFailedUploadWait = 120;  // seconds before the next look after a failed upload
constexpr int64_t kNoteTextLimit = 40000;  // bytes of a note sent
constexpr int64_t kNoteTitleLimit = 120;   // bytes of a note's title
// A note is a few lines; anything larger is not what the agent was asked to write.
constexpr uint64_t kNoteFileLimit = 1024 * 1024;

// Set to "1" for a note name not to take again in this run: one that can't be read as text, or
// one uploaded that couldn't be moved out of the folder.

StrValue cut(std::string_view text, int64_t limit) { return substring(text, 0, limit); }

// A fix lesson whose body is being made; plain strings, read on the frame once `done` is set.
struct FixLesson {
  std::string proj;
  std::string errors;  // already cut
  PreparedBody body;   // empty when it couldn't be made
  std::atomic<bool> done{false};
};

WorkHook& fix_lesson_hook() {
  static auto* hook = new WorkHook;
  return *hook;
}

std::vector<std::shared_ptr<FixLesson>>& lessons_in_making() {  // frame thread only
  static auto* lessons = new std::vector<std::shared_ptr<FixLesson>>;
  return *lessons;
}

void make_fix_lesson(FixLesson& lesson) {
  try {
    fix_lesson_hook().run();
    const StrValue code = folder_files_object(lesson.proj);
    const std::string title = "Compiler errors the Terminal AI hit and then fixed (" + lesson.proj + ")";
    lesson.body.text = advance_body("lesson", title,
                                    "An AI working in Zovra Studio hit these compiler errors and fixed them. Use them "
                                    "to make the guide or the error messages clearer.",
                                    cut(code, kFixCodeLimit), lesson.errors)
                           .str();
    lesson.body.sha256 = sha256_hex(lesson.body.text).str();
  } catch (const std::exception&) {
    lesson.body = {};  // memory ran out (or a runtime error ended this thread): the lesson is lost
  } catch (const ThreadEndedByRuntimeError&) {
    lesson.body = {};
  }
}

// Sends the fix lessons whose bodies are made; fire and forget, like every advance report.
void send_made_lessons() {
  std::vector<std::shared_ptr<FixLesson>>& lessons = lessons_in_making();
  std::erase_if(lessons, [](const std::shared_ptr<FixLesson>& lesson) {
    if (!lesson->done.load(std::memory_order_acquire)) return false;
    if (!lesson->body.text.empty())
      core_post_prepared_job(concat(kFixLessonJobPrefix, random_id()), "/v1/advance", std::move(lesson->body));
    return true;
  });
}

void send_fix_lesson() {
  const StrValue proj = state_get(kFixedProject);
  if (proj.empty()) return;
  state_set(kFixedProject, "");
  const StrValue next_key = concat(kFixLessonNextPrefix, proj);
  // A pass within the spacing is dropped, not delayed.
  if (float_or_zero(state_get(next_key)) <= core_now()) {
    state_set(next_key, number_to_text(core_now() + kFixLessonSpacing, 0));
    auto lesson = std::make_shared<FixLesson>();
    lesson->proj = proj.str();
    lesson->errors = cut(last_check_errors(proj), kFixErrorsLimit).str();
    lessons_in_making().push_back(lesson);
    run_off_frame(lesson, make_fix_lesson, make_fix_lesson);
  }
  forget_last_check_errors(proj);
}

void file_upload_result() {
  if (!job_ready(kLearnedJob)) return;
  const StrValue name = state_get(kLessonFile);
  kLessonPhase.set(LessonPhase::Idle);
  if (job_status(kLearnedJob) != 200) {
    state_set(kLessonNext, number_to_text(core_now() + kFailedUploadWait, 0));
    return;
  }
  const StrValue sent = concat(learned_dir(), "/sent");
  // Moved or not, it must not go out again every few seconds: the agent may have deleted or
  // renamed it meanwhile, or "sent" may be taken by a file.
  if (!try_make_dir(sent).ok || !try_move_path(concat(concat(learned_dir(), "/"), name), concat(concat(sent, "/"), name)).ok)
    state_set(concat(kPassedOverPrefix, name), "1");
  state_set(kLessonCount, int_to_text(text_to_int(state_get(kLessonCount), 0) + 1));
}

bool is_note_name(std::string_view name) {
  return name.size() >= 3 && name.ends_with(".md") && !name.starts_with(".");
}

// Names the note to upload next and reads it; false when there is none. Notes that can't be read as
// text are passed over for the run, so they never hold up the ones behind them.
bool next_note(const ListValue& names, StrValue& name, StrValue& text) {
  for (const StrValue& candidate : names) {
    if (!is_note_name(candidate) || !state_get(concat(kPassedOverPrefix, candidate)).empty()) continue;
    // Not through a link, nor a file with another name elsewhere: a link planted here must not
    // upload a private file.
    ReadResult read = try_read_file(concat(concat(learned_dir(), "/"), candidate), {false, kNoteFileLimit, true});
    if (read.status == ReadStatus::missing) continue;  // gone since the listing
    if (read.status == ReadStatus::too_large)
      report_oversized_file(concat(concat(learned_dir(), "/"), candidate), kNoteFileLimit);
    if (read.status != ReadStatus::text) {
      state_set(concat(kPassedOverPrefix, candidate), "1");
      continue;
    }
    name = candidate;
    text = std::move(read.text);
    return true;
  }
  return false;
}

void look_for_note() {
  if (float_or_zero(state_get(kLessonNext)) > core_now()) return;
  state_set(kLessonNext, number_to_text(core_now() + kLookInterval, 0));
  if (file_facts(learned_dir()).kind != FileKind::folder) return;  // a link to a folder is no notes folder
  StrValue name, text;
  if (!next_note(list_dir(learned_dir()), name, text)) return;
  if (trim(text).empty()) {
    remove_file_quiet(concat(concat(learned_dir(), "/"), name));
    return;
  }
  const std::string_view kind = text.view().find("```proposal") != std::string_view::npos ? "proposal" : "lesson";
  state_set(kLessonFile, name);
  kLessonPhase.set(LessonPhase::Sending);
  core_post_job(kLearnedJob, "/v1/advance",
                advance_body(kind, concat("Terminal AI: ", note_title(text)), cut(text, kNoteTextLimit), "", ""));
}

}  // namespace

StrValue note_title(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const StrValue cleaned = trim(replace(text.substr(start, end - start), "#", ""));
    if (!cleaned.empty()) return cut(cleaned, kNoteTitleLimit);
    start = end + 1;
  }
  return "Something the Terminal AI learned"_zv;
}

StrValue learned_dir() { return studio_path(".zovr-learned"); }

LessonPhase lesson_phase() { return kLessonPhase.get(); }

void lessons_tick() {
  send_made_lessons();
  send_fix_lesson();
  if (kLessonPhase.get() == LessonPhase::Sending) {
    file_upload_result();
  } else {
    look_for_note();
  }
}

void note_fixed_project(std::string_view proj) { state_set(kFixedProject, proj); }

bool fix_lessons_in_making() { return !lessons_in_making().empty(); }

void set_fix_lesson_hook(std::function<void()> hook) { fix_lesson_hook().set(std::move(hook)); }

}  // namespace zv
