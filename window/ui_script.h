// window/ui_script.h — the UI-script driver of automated runs: the launch settings
// (ZOVR_UI_FRAMES, ZOVR_UI_SHOT, ZOVR_UI_SCRIPT), the script parser, the per-frame step that turns
// steps into synthetic input, label lookup, and screenshots as binary PPM. No toolkit types here;
// the host feeds the resulting input to the toolkit. Problems go to standard error only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/keys.h"
#include "window/labels.h"
#include "window/layout.h"

namespace zv {

enum class PointerButton : uint8_t { Primary, Secondary };

// One synthetic input event (positions and deltas in points, window coordinates).
struct ScriptEvent {
  enum class Kind : uint8_t { PointerMoved, PointerButton, Key, Text, Paste, Copy, Cut, Wheel };
  Kind kind = Kind::PointerMoved;
  Vec2 pos;                                      // PointerMoved, PointerButton
  PointerButton button = PointerButton::Primary;  // PointerButton
  bool pressed = false;                          // PointerButton, Key
  Key key = Key::A;                              // Key
  Modifiers modifiers;                           // Key
  std::string text;                              // Text, Paste
  Vec2 delta;                                    // Wheel
  // Copy and cut that follow cmd+c / cmd+x: the toolkit already acts on the key itself.
  bool echoes_shortcut = false;
};

struct UiScriptStep {
  enum class Kind : uint8_t { InputEvents, WaitFrames, Screenshot, ChooserAnswer, FastClock, PauseMillis, LabelledPointer };
  Kind kind = Kind::InputEvents;
  std::vector<ScriptEvent> events;  // InputEvents
  uint32_t count = 0;               // WaitFrames
  std::string text;                 // Screenshot: path; ChooserAnswer: answer; LabelledPointer: label
  bool on = false;                  // FastClock
  uint64_t millis = 0;              // PauseMillis
  uint64_t index = 1;               // LabelledPointer: 0 and 1 both mean the first match
  uint32_t retries = 0;             // LabelledPointer
  PointerButton button = PointerButton::Primary;  // LabelledPointer

  friend bool operator==(const UiScriptStep&, const UiScriptStep&) = default;
};

// [SECTION] Launch settings

// ZOVR_UI_FRAMES: an unsigned 64-bit decimal with one optional leading "+"; anything else
// (nullptr, empty, a lone sign, "-", other characters, overflow, invalid UTF-8) gives 0.
uint64_t parse_frame_budget(const char* value) noexcept;
// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// [SECTION] Parsing

// The script text itself (not a file name) to steps. Each step that is not understood is
// reported once on standard error ("ZOVR_UI_SCRIPT: don't understand "…"") and left out.
std::deque<UiScriptStep> ui_script_parse(std::string_view script);
// The steps of ZOVR_UI_SCRIPT; none when it is unset, and none, said on standard error, when it
// is not UTF-8 text.
std::deque<UiScriptStep> ui_script_from_environment();
// The quoted form used in messages: in double quotes, with \" \\ \t \r \n \0 and \u{hex} for
// characters that don't print.
std::string quoted(std::string_view text);
// The numbers of a step's arguments: each white-space separated part that reads as a 32-bit
// float; parts that don't read are skipped.
std::vector<float> script_numbers(std::string_view rest);

// [SECTION] Running

// The input of the coming frame, as the driver may change it.
struct RawInput {
  std::vector<ScriptEvent> events;
  std::optional<double> time;  // seconds of the simulated clock, when it is running
  bool focused = false;
};

struct UiDriver {
  std::deque<UiScriptStep> steps;
  std::deque<std::string> screenshot_queue;  // paths of requested screenshots not yet written
  double clock = 0;                           // simulated seconds
  uint32_t wait = 0;
  uint32_t idle = 0;  // frames drawn since the script ran out
  bool script = false;
  bool fast_clock = false;
};

// Runs before every frame. Returns true when it asks the toolkit for a screenshot of the window.
bool ui_script_step(UiDriver& driver, RawInput& input, const std::vector<LabelEntry>& labels);
// The centre of the index-th (1-based; 0 means 1) widget registered with this label in the
// previous frame: exact matches first, loose ones only when there is no exact one.
std::optional<Vec2> find_labelled(std::string_view label, uint64_t index, const std::vector<LabelEntry>& labels);
// Drops the registered text's leading white space and private-use glyphs, then compares both
// sides lower-cased.
bool loose_label_match(std::string_view registered, std::string_view label);

// Answers queued by "choose" steps, process-wide (nothing reads them yet).
void chooser_answer_push(std::string answer);
std::optional<std::string> chooser_answer_take();

// [SECTION] Screenshots

struct Screenshot {
  int width = 0;   // physical pixels
  int height = 0;
  std::vector<uint8_t> rgba;  // rows from the top
};

// Writes "P6\n<w> <h>\n255\n" and the RGB bytes to a temporary file beside path, then renames it
// over path, so a reader never sees half a file. Returns false on any failure.
bool write_ppm(const std::string& path, const Screenshot& shot);

}  // namespace zv
