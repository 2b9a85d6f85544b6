// studio/learn.h — reports and lessons the Studio sends to the service so that the language, its
// guide and its compiler messages improve.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// State keys of the lessons uploader.
inline constexpr std::string_view kFixedProject = "lr.fixed";  // a project whose problems were just fixed
inline constexpr std::string_view kLessonFile = "lr.file";     // the note being uploaded
inline constexpr std::string_view kLessonNext = "lr.next";     // core_now of the next look
inline constexpr std::string_view kLessonCount = "lr.count";   // notes uploaded this run
// The uploader's phase (state "lr.phase", its texts in studio/learn.cpp): a note's upload is out.
enum class LessonPhase : uint8_t { Idle, Sending, Count };
LessonPhase lesson_phase();
// Key families: + a note's name, "1" when it is passed over; + a project, core_now of its next fix lesson.
inline constexpr std::string_view kPassedOverPrefix = "lr.skip:";
inline constexpr std::string_view kFixLessonNextPrefix = "lr.fix_next:";

// Hands the uploader a project whose problems were just fixed, for a fix lesson.
void note_fixed_project(std::string_view proj);

// {"kind":…,"title":…,"text":…,"code":…,"errors":…}, every member always present.
StrValue advance_body(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                      std::string_view errors);
// Posts advance_body to "/v1/advance" as a job "advance-" + random_id(); its reply is never read.
void send_advance(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                  std::string_view errors);

// The lessons uploader's per-frame step: a fix lesson when the automatic check hands over a
// project ("lr.fixed"), at most one per project every 600 s, its body made off the frame and sent
// from a later frame; and the next note of learned_dir(), looked for every 5 s (120 s after a
// failed upload), uploaded as job "learned" and moved to "sent/" after a 200. Times come from
// core_now.
void lessons_tick();
// Whether a fix lesson's body is still being made on its thread, or made and not sent yet (the
// next lessons_tick sends it).
bool fix_lessons_in_making();
// Test seam: runs on a fix lesson's thread before it walks the project, as a slow disk would. An
// empty function removes it.
void set_fix_lesson_hook(std::function<void()> hook);
// studio_root() + "/.zovr-learned", where the Terminal AI leaves its notes.
StrValue learned_dir();
// A note's first line that isn't blank once its "#" are removed, trimmed and cut to 120 bytes;
// "Something the Terminal AI learned" when there is none.
StrValue note_title(std::string_view text);

}  // namespace zv
