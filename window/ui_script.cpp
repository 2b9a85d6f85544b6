// window/ui_script.cpp — the UI-script driver: launch settings, the parser, the per-frame step,
// label lookup, the chooser answer queue and PPM screenshots. No toolkit calls: the host feeds
// the input this produces to the toolkit. Window thread, except the chooser queue.
//
// [SECTION] Text helpers
// [SECTION] Launch settings
// [SECTION] Parsing
// [SECTION] Running
// [SECTION] Label lookup
// [SECTION] Screenshots

#include "window/ui_script.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "runtime/text.h"

namespace zv {

namespace {

constexpr uint32_t kTapRetries = 20;     // a missing label is tried 21 times in all
constexpr uint64_t kDefaultPauseMs = 100;
constexpr int kDragMoves = 8;            // moves between the ends of a drag

// [SECTION] Text helpers

// Decodes one code point at text[i] and moves i past it; invalid bytes read as U+FFFD.
char32_t next_code_point(std::string_view text, size_t& i) noexcept {
  // Bytes are read as unsigned because char may be signed, and the comparisons with 0x80 and above
  // would then fail. i must be below text.size() on entry, which the loops calling this check.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 1;
  char32_t c = lead;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // The lead byte gives the sequence's length and the code point's top bits; the loop below
    // shifts in six bits from each later byte. For C3 A9, c starts as 0x03 and becomes (0x03 << 6)
    // | 0x29 = 0xE9.
    c = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0x80) {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text uses up one byte, not its full length, so i still
  // moves forward and never passes the end.
  if (i + length > text.size()) {
    ++i;
    return length == 1 ? c : 0xFFFD;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2
      // 41 reads as U+FFFD and then 'A'.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += length;
  return c;
}

bool prints_as_is(char32_t c) noexcept {
  // The plain space belongs to U_SPACE_SEPARATOR, which the switch refuses, so it has to be let
  // through first. Other spaces, such as U+00A0, are escaped by quoted() and so stay visible in a
  // message.
  if (c == U' ') return true;
  switch (u_charType(UChar32(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return !u_hasBinaryProperty(UChar32(c), UCHAR_GRAPHEME_EXTEND);
  }
}

// Splits at Unicode white space, dropping empty parts.
std::vector<std::string_view> split_white(std::string_view text) {
  // The parts are views into text, so they are valid only as long as its bytes are.
  std::vector<std::string_view> parts;
  size_t i = 0, start = 0;
  bool in_part = false;
  while (i < text.size()) {
    const size_t here = i;
    const char32_t c = next_code_point(text, i);
    if (is_unicode_space(c)) {
      // here is the offset from before the white space was decoded, so the part ends ahead of it
      // even when that space takes several bytes.
      if (in_part) parts.push_back(text.substr(start, here - start));
      in_part = false;
    } else if (!in_part) {
      start = here;
      in_part = true;
    }
  }
  if (in_part) parts.push_back(text.substr(start));
  return parts;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A 32-bit float as the script grammar has it: sign, digits with an optional fraction, an
// optional exponent, or inf / infinity / nan in any case. No hex, no "nan(...)".
std::optional<float> read_f32(std::string_view part) {
  // The sign is taken off by hand because std::from_chars refuses a leading '+'; a minus is
  // applied to the finished value.
  std::string_view body = part;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equal_ignoring_ascii_case(body, "inf") || equal_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (equal_ignoring_ascii_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // Digits on both sides of the point count together, so "5." and ".5" are numbers while "." is
  // not. The whole part must fit the grammar before it is converted: "1e" and "12px" give nothing,
  // not 1 and 12.
  size_t i = 0, digits = 0;
  auto is_digit = [&](size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
  while (is_digit(i)) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (is_digit(i)) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!is_digit(i)) return std::nullopt;
    while (is_digit(i)) ++i;
  }
  if (i != body.size()) return std::nullopt;
  float value = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero, as the grammar's rounding says.
    const std::string copy(body);
    // std::from_chars reports the same error for both directions and leaves value at 0; strtof
    // tells them apart, 1e99 giving infinity and 1e-99 giving 0. It needs a terminated string,
    // hence the copy.
    value = std::strtof(copy.c_str(), nullptr);
  } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Float to unsigned integer, saturating: negative and NaN give 0, too large gives the maximum.
template <class Unsigned>
Unsigned saturate(float value) noexcept {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here.
  if (!(value > 0)) return 0;
  constexpr double top = double(std::numeric_limits<Unsigned>::max());
  // Converting a float beyond the type's range is undefined, so the limit is checked first. For
  // uint64_t the maximum rounds up to 2^64 as a double, and >= catches that value too. In range,
  // the fraction is cut off: 2.9 gives 2.
  if (double(value) >= top) return std::numeric_limits<Unsigned>::max();
  return Unsigned(value);
}

// Decimal digits with an optional leading '+'. A number too large for 64 bits gives nothing and is
// not clamped, so the tap verb then keeps it as part of the label.
std::optional<uint64_t> read_unsigned(std::string_view text) noexcept {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

void report(std::string_view line) {
  // The line and its line break go out in a single write, then are flushed, so the message shows
  // even if the process ends abruptly afterwards.
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string replace_escapes(std::string_view rest) {
  // ui_script_parse splits the script at real line breaks, so this two-character form is how typed
  // or pasted text gets one. A backslash has no escape of its own: a literal backslash followed by
  // n always turns into a line break.
  const StrValue tabs = replace(rest, "\\t", "\t");
  return replace(tabs.view(), "\\n", "\n").str();
}

}  // namespace

std::string quoted(std::string_view raw) {
  // Invalid bytes would reach the message as they are; they read as U+FFFD instead.
  const std::string clean = utf8_lossy(raw);
  const std::string_view text = clean;
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t c = next_code_point(text, i);
    // Each continue resumes the while loop, so a character with a short escape skips the general
    // handling below the switch.
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (prints_as_is(c)) {
      out += text.substr(start, i - start);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof(hex), "\\u{%x}", unsigned(c));
      out += hex;
    }
  }
  out += '"';
  return out;
}

// [SECTION] Launch settings

uint64_t parse_frame_budget(const char* value) noexcept {
  // Whatever is not a plain decimal number gives 0: unset, empty, not UTF-8, a minus sign, stray
  // characters or more than 64 bits. "+300" gives 300.
  if (value == nullptr) return 0;
  std::string_view text(value);
  if (!utf8_valid(text)) return 0;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t budget = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), budget);
  return result.ec == std::errc() ? budget : 0;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and one that is not UTF-8 look the same to the caller; one set to nothing
  // gives an empty string instead.
  if (value == nullptr || !utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

// [SECTION] Parsing

std::vector<float> script_numbers(std::string_view rest) {
  std::vector<float> numbers;
  for (std::string_view part : split_white(rest)) {
    // Parts that don't read are skipped, not refused: "10 , 20" gives 10 and 20, but "10,20" is a
    // single unreadable part and gives no number. Infinities and NaN are kept here, for callers to
    // filter.
    if (const std::optional<float> n = read_f32(part)) numbers.push_back(*n);
  }
  return numbers;
}

namespace {

// The events of one step all reach the input in the same ui_script_step call; events that must be
// seen in separate frames need separate steps.
UiScriptStep events_step(std::vector<ScriptEvent> events) {
  UiScriptStep step;
  step.kind = UiScriptStep::Kind::InputEvents;
  step.events = std::move(events);
  return step;
}

ScriptEvent moved(Vec2 p) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::PointerMoved;
  e.pos = p;
  return e;
}

ScriptEvent button_event(Vec2 p, PointerButton button, bool pressed) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::PointerButton;
  e.pos = p;
  e.button = button;
  e.pressed = pressed;
  return e;
}

ScriptEvent simple(ScriptEvent::Kind kind, std::string text = {}) {
  ScriptEvent e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

UiScriptStep fast_clock(bool on) {
  UiScriptStep step;
  step.kind = UiScriptStep::Kind::FastClock;
  step.on = on;
  return step;
}

// One piece of the script to its steps; false when it is not understood.
bool parse_piece(std::string_view piece, Vec2& pointer, std::deque<UiScriptStep>& out) {
  // The verb ends at the first plain space; a tab does not end it, so "move\t1 2" has an unknown
  // verb. Every false return comes before anything is pushed, so a refused piece leaves no
  // half-finished gesture behind.
  const size_t space = piece.find(' ');
  const std::string_view verb = piece.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : trim_view(piece.substr(space + 1));
  const std::vector<float> numbers = script_numbers(rest);
  // Coordinates must be finite: infinities and NaN are skipped like parts that don't read.
  std::vector<float> coords;
  for (float n : numbers) {
    if (std::isfinite(n)) coords.push_back(n);
  }
  using Kind = ScriptEvent::Kind;
  auto push = [&](UiScriptStep step) { out.push_back(std::move(step)); };
  // Each event gets a step, and so a ui_script_step call, of its own: a click takes three, for the
  // move, the press and the release.
  auto push_event = [&](ScriptEvent e) { push(events_step({std::move(e)})); };

  if (verb == "move") {
    if (coords.size() < 2) return false;
    pointer = {coords[0], coords[1]};
    push_event(moved(pointer));
  } else if (verb == "down" || verb == "up" || verb == "rdown" || verb == "rup") {
    const PointerButton button = verb[0] == 'r' ? PointerButton::Secondary : PointerButton::Primary;
    // These verbs take no coordinates and act where the last move, click, dblclick or drag left
    // the pointer, or at 0,0 before any. A tap does not change that place, since its position is
    // known only when it runs.
    push_event(button_event(pointer, button, verb.ends_with("down")));
  } else if (verb == "click") {
    if (coords.size() < 2) return false;
    pointer = {coords[0], coords[1]};
    push_event(moved(pointer));
    push_event(button_event(pointer, PointerButton::Primary, true));
    push_event(button_event(pointer, PointerButton::Primary, false));
  } else if (verb == "dblclick") {
    if (coords.size() < 2) return false;
    pointer = {coords[0], coords[1]};
    push_event(moved(pointer));
    // On a scripted clock the two presses come 0.1 s apart instead of 0.2 s, because each of the
    // four button steps advances it by 0.05 s. The speed is put back afterwards, or the rest of
    // the script would run on the fast clock.
    push(fast_clock(true));
    for (int i = 0; i < 2; ++i) {
      push_event(button_event(pointer, PointerButton::Primary, true));
      push_event(button_event(pointer, PointerButton::Primary, false));
    }
    push(fast_clock(false));
  } else if (verb == "drag") {
    if (coords.size() < 4) return false;
    const Vec2 from{coords[0], coords[1]}, to{coords[2], coords[3]};
    push_event(moved(from));
    push_event(button_event(from, PointerButton::Primary, true));
    // t runs from 1/8 to 8/8, so the last move already reaches the end before the button is
    // released. "drag 0 0 80 40" moves through 10,5 and 20,10 up to 80,40.
    for (int i = 1; i <= kDragMoves; ++i) {
      const float t = float(i) / kDragMoves;
      push_event(moved({from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)}));
    }
    push_event(button_event(to, PointerButton::Primary, false));
    pointer = to;
  } else if (verb == "scroll") {
    if (coords.empty()) return false;
    ScriptEvent e = simple(Kind::Wheel);
    // The sign is turned round: "scroll 120" sends a vertical delta of -120. Numbers after the
    // first are ignored.
    e.delta = {0, -coords[0]};
    push_event(std::move(e));
  } else if (verb == "tap" || verb == "rtap") {
    if (rest.empty()) return false;
    UiScriptStep step;
    step.kind = UiScriptStep::Kind::LabelledPointer;
    step.button = verb == "tap" ? PointerButton::Primary : PointerButton::Secondary;
    std::string_view label = rest;
    step.index = 1;
    // Only a readable number after the last " #" is an index: "tap Save #2" means the second Save,
    // while "tap Issue #abc" keeps the whole text as its label. Quotes protect a label that ends
    // like an index: in "tap "Item #2"" the closing quote makes the number unreadable, and the
    // label becomes Item #2 once the quotes are stripped.
    const size_t mark = rest.rfind(" #");
    if (mark != std::string_view::npos) {
      if (const std::optional<uint64_t> index = read_unsigned(rest.substr(mark + 2))) {
        label = trim_view(rest.substr(0, mark));
        step.index = *index;
      }
    }
    while (!label.empty() && label.front() == '"') label.remove_prefix(1);
    while (!label.empty() && label.back() == '"') label.remove_suffix(1);
    step.text = std::string(label);
    push(std::move(step));
  } else if (verb == "type") {
    push_event(simple(Kind::Text, replace_escapes(rest)));
  } else if (verb == "paste") {
    push_event(simple(Kind::Paste, replace_escapes(rest)));
  } else if (verb == "copy") {
    push_event(simple(Kind::Copy));
  } else if (verb == "cut") {
    push_event(simple(Kind::Cut));
  } else if (verb == "key") {
    const KeyCombo combo = parse_key_combo(rest);
    if (!combo.key) return true;  // names no key: nothing, and no message
    std::vector<ScriptEvent> events;
    // Press and release share one step, so both reach the input in the same call, in this order.
    for (bool pressed : {true, false}) {
      ScriptEvent e = simple(Kind::Key);
      e.key = *combo.key;
      e.pressed = pressed;
      e.modifiers = combo.modifiers;
      events.push_back(std::move(e));
    }
    // With the command modifier, C and X also send the Copy or Cut event in the same step, marked
    // echoes_shortcut to tell it from the one the copy and cut verbs send alone.
    if (combo.modifiers.command && (*combo.key == Key::C || *combo.key == Key::X)) {
      ScriptEvent e = simple(*combo.key == Key::C ? Kind::Copy : Kind::Cut);
      e.echoes_shortcut = true;
      events.push_back(std::move(e));
    }
    push(events_step(std::move(events)));
  } else if (verb == "wait") {
    UiScriptStep step;
    step.kind = UiScriptStep::Kind::WaitFrames;
    // Uses numbers, not coords, so a non-finite count is saturated instead of skipped: "wait inf"
    // gives the largest count, "wait -3" and "wait nan" give 0.
    step.count = numbers.empty() ? 1 : saturate<uint32_t>(numbers[0]);
    push(std::move(step));
  } else if (verb == "pause") {
    UiScriptStep step;
    step.kind = UiScriptStep::Kind::PauseMillis;
    step.millis = numbers.empty() ? kDefaultPauseMs : saturate<uint64_t>(numbers[0]);
    push(std::move(step));
  } else if (verb == "shot") {
    UiScriptStep step;
    step.kind = UiScriptStep::Kind::Screenshot;
    step.text = std::string(rest);
    push(std::move(step));
  } else if (verb == "choose") {
    UiScriptStep step;
    step.kind = UiScriptStep::Kind::ChooserAnswer;
    // A bare "choose" and "choose cancel" both queue an empty answer.
    step.text = rest == "cancel" ? std::string() : std::string(rest);
    push(std::move(step));
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::deque<UiScriptStep> ui_script_from_environment() {
  const char* const script = std::getenv("ZOVR_UI_SCRIPT");
  if (script == nullptr) return {};
  // The whole script is dropped with a message, not just the piece holding the invalid bytes.
  if (!utf8_valid(script)) {
    report("ZOVR_UI_SCRIPT: not UTF-8 text; no step of it runs");
    return {};
  }
  return ui_script_parse(script);
}

std::deque<UiScriptStep> ui_script_parse(std::string_view script) {
  std::deque<UiScriptStep> steps;
  Vec2 pointer{0, 0};
  size_t start = 0;
  // start equals the size after a trailing separator or for an empty script; substr accepts that
  // and yields an empty piece, which is skipped. A piece that isn't understood is reported and the
  // ones after it still run.
  while (start <= script.size()) {
    const size_t end = script.find_first_of(";\n", start);
    const std::string_view piece = trim_view(script.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty() && !parse_piece(piece, pointer, steps)) {
      report("ZOVR_UI_SCRIPT: don't understand " + quoted(piece));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return steps;
}

// [SECTION] Running

bool ui_script_step(UiDriver& driver, RawInput& input, const std::vector<LabelEntry>& labels) {
  // Each call runs at most one step. In a scripted run the time comes from the driver's own
  // counter, so time-dependent behaviour follows the number of calls and not the machine's speed.
  if (driver.script) {
    input.focused = true;
    driver.clock += driver.fast_clock ? 0.05 : 0.1;
    input.time = driver.clock;
  }
  if (driver.wait > 0) {
    --driver.wait;
    return false;
  }
  // Later steps are held until the queued screenshot has been taken off the queue, so their input
  // can't change what it shows.
  if (!driver.screenshot_queue.empty()) return false;
  if (driver.steps.empty()) return false;
  // The step leaves the queue before it runs, because a tap puts its follow-up steps, or itself,
  // back at the front.
  UiScriptStep step = std::move(driver.steps.front());
  driver.steps.pop_front();

  switch (step.kind) {
    case UiScriptStep::Kind::InputEvents:
      for (ScriptEvent& e : step.events) input.events.push_back(std::move(e));
      return false;
    case UiScriptStep::Kind::WaitFrames:
      // The call that takes this step counts as the first frame: after "wait 3", this call and the
      // next two run nothing else, and the one after them takes the next step. Zero is guarded
      // because count - 1 would wrap round.
      driver.wait = step.count == 0 ? 0 : step.count - 1;
      return false;
    case UiScriptStep::Kind::Screenshot:
      driver.screenshot_queue.push_back(std::move(step.text));
      return true;
    case UiScriptStep::Kind::ChooserAnswer:
      chooser_answer_push(std::move(step.text));
      return false;
    case UiScriptStep::Kind::FastClock:
      driver.fast_clock = step.on;
      return false;
    case UiScriptStep::Kind::PauseMillis: {
      // Long pauses sleep in slices so the duration never overflows the clock's type.
      uint64_t left = step.millis;
      constexpr uint64_t kSlice = 3'600'000;
      while (left > 0) {
        const uint64_t now = std::min(left, kSlice);
        std::this_thread::sleep_for(std::chrono::milliseconds(now));
        left -= now;
      }
      // The sleep is added to the script's clock so that the toolkit sees the time pass.
      // input.time was set at the top of this call and has to be written again.
      driver.clock += double(step.millis) / 1000.0;
      input.time = driver.clock;
      return false;
    }
    case UiScriptStep::Kind::LabelledPointer: {
      const std::optional<Vec2> centre = find_labelled(step.text, step.index, labels);
      if (centre) {
        input.events.push_back(moved(*centre));
        // Pushed in reverse, so the press runs on the next call and the release on the one after,
        // both ahead of the rest of the script. They use the centre found now; the label is not
        // looked up again.
        driver.steps.push_front(events_step({button_event(*centre, step.button, false)}));
        driver.steps.push_front(events_step({button_event(*centre, step.button, true)}));
      } else if (step.retries < kTapRetries) {
        ++step.retries;
        // Back at the front, the tap holds up the steps behind it and is tried once per call,
        // which gives a label time to appear. When the tries run out it is reported and the script
        // goes on.
        driver.steps.push_front(std::move(step));
      } else {
        report("ZOVR_UI_SCRIPT: tap: nothing labelled " + quoted(step.text) + " on screen");
      }
      return false;
    }
  }
  return false;
}

// [SECTION] Label lookup

bool loose_label_match(std::string_view registered, std::string_view label) {
  // Skips leading white space and private-use characters of the registered text only, so U+E001
  // followed by " Save" matches "save". The label itself is compared as given, apart from case.
  size_t i = 0;
  while (i < registered.size()) {
    size_t next = i;
    const char32_t c = next_code_point(registered, next);
    if (!is_unicode_space(c) && !(c >= 0xE000 && c <= 0xF8FF)) break;
    i = next;
  }
  return lower_case(registered.substr(i)) == lower_case(label).view();
}

std::optional<Vec2> find_labelled(std::string_view label, uint64_t index, const std::vector<LabelEntry>& labels) {
  const uint64_t wanted = index == 0 ? 1 : index;
  uint64_t seen = 0;
  bool any_exact = false;
  for (const LabelEntry& entry : labels) {
    if (entry.text != label) continue;
    any_exact = true;
    if (++seen == wanted) return entry.rect.centre();
  }
  // Exact matches rule out loose ones even when there are too few of them: with "Save" and "save"
  // registered, "save" #2 finds nothing, while "SAVE" #2 has no exact match and finds the second.
  // It also means seen is still 0 when the loose count starts.
  if (any_exact) return std::nullopt;
  for (const LabelEntry& entry : labels) {
    if (loose_label_match(entry.text, label) && ++seen == wanted) return entry.rect.centre();
  }
  return std::nullopt;
}

// [SECTION] Chooser answers

namespace {

struct ChooserQueue {
  std::mutex lock;
  std::deque<std::string> answers;
};

ChooserQueue& chooser_queue() {
  // Never destroyed, so a thread still using the queue while the program exits finds a live mutex.
  static ChooserQueue* leaked = new ChooserQueue();  // lives until exit
  return *leaked;
}

}  // namespace

void chooser_answer_push(std::string answer) {
  ChooserQueue& queue = chooser_queue();
  std::lock_guard<std::mutex> hold(queue.lock);
  queue.answers.push_back(std::move(answer));
}

std::optional<std::string> chooser_answer_take() {
  ChooserQueue& queue = chooser_queue();
  std::lock_guard<std::mutex> hold(queue.lock);
  // Doesn't wait for an answer. No value means the queue is empty, which differs from an answer
  // that is an empty string. Answers come out in the order they were pushed.
  if (queue.answers.empty()) return std::nullopt;
  std::string answer = std::move(queue.answers.front());
  queue.answers.pop_front();
  return answer;
}

// [SECTION] Screenshots

namespace {

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, or the loop could spin
    // without progress.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

std::atomic<uint64_t> g_temp_counter{0};

}  // namespace

bool write_ppm(const std::string& path, const Screenshot& shot) {
  if (path.empty() || shot.width <= 0 || shot.height <= 0) return false;
  // Both sides are widened before multiplying, since the product of two ints could overflow.
  const size_t pixels = size_t(shot.width) * size_t(shot.height);
  if (shot.rgba.size() < pixels * 4) return false;
  std::string body = "P6\n" + std::to_string(shot.width) + " " + std::to_string(shot.height) + "\n255\n";
  const size_t header = body.size();
  // PPM has no alpha, so four bytes in become three out. A 2 by 1 picture has an 11-byte header
  // and 6 bytes of pixels, 17 in all.
  body.resize(header + pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    body[header + 3 * i] = char(shot.rgba[4 * i]);
    body[header + 3 * i + 1] = char(shot.rgba[4 * i + 1]);
    body[header + 3 * i + 2] = char(shot.rgba[4 * i + 2]);
  }
  // The process id and the counter keep apart writers in different processes and threads. The
  // temporary file lies beside the target, so the rename stays within one directory and replaces
  // the old file in one step.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data is forced to disk before the rename, so the final name isn't given to a file whose
  // contents may still be lost.
  const bool written = write_all(fd, body.data(), body.size()) && ::fsync(fd) == 0;
  // Closed in a statement of its own so that the descriptor is released even when writing failed.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace zv
