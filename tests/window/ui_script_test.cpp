// Tests of the UI-script driver without a window: launch settings, parsing and its messages, the
// per-frame step, label lookup and the PPM writer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "window/ui_script.h"

namespace zv {
namespace {

using Kind = UiScriptStep::Kind;
using EventKind = ScriptEvent::Kind;

// Parses a script while standard error is captured, so a test can compare the exact messages and
// its own output stays free of them. GoogleTest allows one capture of standard error at a time, so
// don't call this while another capture is open.
std::deque<UiScriptStep> parse_quietly(std::string_view script, std::string* messages = nullptr) {
  testing::internal::CaptureStderr();
  std::deque<UiScriptStep> steps = ui_script_parse(script);
  const std::string err = testing::internal::GetCapturedStderr();
  if (messages) *messages = err;
  return steps;
}

// Zero is the answer for text that is not a plain count, so a refused value can't be told from a
// written "0". Overflow is refused too, not clamped: 18446744073709551615 is the largest 64-bit
// value and reads as itself, one more gives 0.
TEST(FrameBudget, ReadsOneOptionalPlusAndDigitsOnly) {
  struct Case {
    const char* value;
    uint64_t budget;
  } cases[] = {
      {"+3", 3}, {"3", 3}, {"0", 0}, {"18446744073709551615", 18446744073709551615ull},
      {"-3", 0}, {"3x", 0}, {"", 0}, {"+", 0}, {"-", 0}, {"++3", 0}, {" 3", 0},
      {"18446744073709551616", 0}, {"99999999999999999999", 0}, {"\xff" "3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_frame_budget(c.value), c.budget) << '"' << c.value << '"';
  // A null pointer is what getenv returns for an unset variable; it counts as 0 like empty text.
  EXPECT_EQ(parse_frame_budget(nullptr), 0u);
}

// A part between blanks counts only if all of it reads as a float, and a bad part is dropped
// without ending the list: "10 a 20" still gives two numbers.
TEST(ScriptNumbers, SkipPartsThatDoNotReadAsFloats) {
  EXPECT_EQ(script_numbers("10 a 20"), (std::vector<float>{10, 20}));
  EXPECT_EQ(script_numbers("+1.5 -2 .5 5. 1e3 2E-1"), (std::vector<float>{1.5f, -2, 0.5f, 5, 1000, 0.2f}));
  // A comma does not separate numbers, so "1,5" is one unreadable part, not 1 and 5.
  EXPECT_EQ(script_numbers(". e5 1e 0x10 nan(1) 1,5 --1 +-1"), std::vector<float>{});
  // Infinities and NaN do count as numbers at this level; what a verb does with them is checked in
  // the parser tests below. 1e-50 lies below the smallest 32-bit float and becomes 0 instead of
  // being dropped.
  const std::vector<float> special = script_numbers("inf -Infinity NaN 1e40 1e-50");
  ASSERT_EQ(special.size(), 5u);
  EXPECT_TRUE(std::isinf(special[0]) && special[0] > 0);
  EXPECT_TRUE(std::isinf(special[1]) && special[1] < 0);
  EXPECT_TRUE(std::isnan(special[2]));
  EXPECT_TRUE(std::isinf(special[3]));  // too large for 32 bits
  EXPECT_EQ(special[4], 0.0f);
}

TEST(Quoted, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(quoted("tap Save"), "\"tap Save\"");
  EXPECT_EQ(quoted("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
  // The length is given because a view made from the bare literal would stop at the zero byte.
  EXPECT_EQ(quoted(std::string_view("x\0y", 3)), "\"x\\0y\"");
  EXPECT_EQ(quoted("\x1b"), "\"\\u{1b}\"");
  EXPECT_EQ(quoted("\xEE\x89\xB2 gear"), "\"\\u{e272} gear\"");           // private use
  // The literal is split because "b" is a hex digit and would otherwise be taken into the escape
  // before it.
  EXPECT_EQ(quoted("no\xC2\xA0" "break"), "\"no\\u{a0}break\"");           // a space other than U+0020
  EXPECT_EQ(quoted("e\xCC\x81"), "\"e\\u{301}\"");                         // combining mark
  EXPECT_EQ(quoted("zw\xE2\x80\x8Bsp"), "\"zw\\u{200b}sp\"");              // format character
  EXPECT_EQ(quoted("caf\xC3\xA9 \xE2\x8C\x98 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xE2\x8C\x98 \xF0\x9F\x98\x80\"");
}

// Invalid UTF-8 reads as one U+FFFD per maximal invalid subpart, so the message stays text.
TEST(Quoted, InvalidBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<std::string_view, std::string> cases[] = {
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                    // a cut-off sequence is one subpart
      {"\xE2\x82x", r + "x"},
      {"\xF0\x80\x80", r + r + r},         // F0 80 can start nothing
      {"\xED\xA0\x80", r + r + r},         // a surrogate
      {"\xC0\xAF", r + r},                 // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF5\x80", r + r},
  };
  for (const auto& [bytes, inside] : cases) EXPECT_EQ(quoted(bytes), "\"" + inside + "\"") << ::testing::PrintToString(bytes);

  std::string messages;
  // Only the unknown verb is reported: the parser itself accepts a tap label with a broken byte.
  // Refusing a whole script for its encoding happens in ui_script_from_environment, tested next.
  parse_quietly("frob\xC3 \xE2\x82; tap \xFF", &messages);
  EXPECT_EQ(messages, "ZOVR_UI_SCRIPT: don't understand \"frob" + r + " " + r + "\"\n");
}

// One broken byte discards the entire script, including the valid "up" before it, and says so on
// standard error. An unset variable gives no steps and no message.
TEST(Parse, TheScriptOfTheEnvironmentIsNeverDroppedUnsaid) {
  struct Case {
    const char* value;  // nullptr: unset
    size_t steps;
    const char* said;
  };
  const Case cases[] = {
      {nullptr, 0, ""},
      {"up; down", 2, ""},
      {"up; tap Caf\xC3", 0, "ZOVR_UI_SCRIPT: not UTF-8 text; no step of it runs\n"},
      {"\xFF", 0, "ZOVR_UI_SCRIPT: not UTF-8 text; no step of it runs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // The 1 makes setenv replace the value the previous case left.
    if (c.value) setenv("ZOVR_UI_SCRIPT", c.value, 1);
    else unsetenv("ZOVR_UI_SCRIPT");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ui_script_from_environment().size(), c.steps);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
  }
  // The environment belongs to the whole process, so the variable is removed again for the tests
  // that run after this one.
  unsetenv("ZOVR_UI_SCRIPT");
}

TEST(Parse, PointerVerbsProduceTheirStepsAndTrackThePointer) {
  const std::deque<UiScriptStep> steps = parse_quietly("click 10 20 30; up; rdown; move 5 6; down; dblclick 1 2; up");
  // One term per verb, in script order: click takes steps 0 to 2, up 3, rdown 4, move 5, down 6,
  // dblclick 7 to 13 and the last up 14. The third number of "click 10 20 30" is ignored.
  ASSERT_EQ(steps.size(), 3u + 1 + 1 + 1 + 1 + 7 + 1);
  // ASSERT macros can't be used in a lambda that returns a value, so at() guards the access: on an
  // empty list it throws, where [] would be undefined.
  auto only_event = [&](size_t i) {
    EXPECT_EQ(steps[i].kind, Kind::InputEvents);
    EXPECT_EQ(steps[i].events.size(), 1u);
    return steps[i].events.at(0);
  };
  EXPECT_EQ(only_event(0).kind, EventKind::PointerMoved);
  EXPECT_EQ(only_event(0).pos.x, 10);
  EXPECT_EQ(only_event(0).pos.y, 20);
  EXPECT_TRUE(only_event(1).pressed);
  EXPECT_FALSE(only_event(2).pressed);
  // "up" right after the click releases where the click left the pointer.
  EXPECT_EQ(only_event(3).kind, EventKind::PointerButton);
  EXPECT_FALSE(only_event(3).pressed);
  EXPECT_EQ(only_event(3).pos.x, 10);
  EXPECT_EQ(only_event(4).button, PointerButton::Secondary);
  EXPECT_TRUE(only_event(4).pressed);
  EXPECT_EQ(only_event(6).pos.x, 5);  // "down" after "move 5 6"
  // dblclick: moved, fast clock on, press, release, press, release, fast clock off.
  EXPECT_EQ(steps[8].kind, Kind::FastClock);
  EXPECT_TRUE(steps[8].on);
  EXPECT_EQ(steps[13].kind, Kind::FastClock);
  EXPECT_FALSE(steps[13].on);
  // The final "up" has no coordinates of its own and takes those of the dblclick before it.
  EXPECT_EQ(only_event(14).pos.x, 1);
}

// The press is step 1, the moves are steps 2 to 9 and the release is step 10. Each move covers an
// eighth of the way, here 80 / 8 = 10 across and 16 / 8 = 2 down, so the eighth already reaches
// the end point.
TEST(Parse, DragMovesInEightEvenSteps) {
  const std::deque<UiScriptStep> steps = parse_quietly("drag 0 0 80 16");
  ASSERT_EQ(steps.size(), 11u);
  EXPECT_TRUE(steps[1].events[0].pressed);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(steps[1 + i].events[0].kind, EventKind::PointerMoved);
    EXPECT_FLOAT_EQ(steps[1 + i].events[0].pos.x, 10.0f * i);
    EXPECT_FLOAT_EQ(steps[1 + i].events[0].pos.y, 2.0f * i);
  }
  EXPECT_FALSE(steps[10].events[0].pressed);
  EXPECT_EQ(steps[10].events[0].pos.x, 80);
}

// Only a last part of "#" and a number that fits 64 bits is taken as the index; otherwise it stays
// in the label and the index is 1. In "a #1 #2" the label therefore keeps "#1". Quotes and blanks
// are stripped at the ends, while the two blanks inside "New  file" stay.
TEST(Parse, TapLabelsIndexesAndQuotes) {
  struct Case {
    const char* script;
    const char* label;
    uint64_t index;
  } cases[] = {
      {"tap Save", "Save", 1},          {"tap Save #2", "Save", 2},   {"tap Save #0", "Save", 0},
      {"tap Save #x", "Save #x", 1},    {"tap Save #+3", "Save", 3},  {"tap a #1 #2", "a #1", 2},
      {"tap \"Save\"", "Save", 1},      {"tap \"\"Save\" #2", "Save", 2},
      {"tap Save #99999999999999999999", "Save #99999999999999999999", 1},
      {"tap  New  file  ", "New  file", 1},
  };
  for (const Case& c : cases) {
    const std::deque<UiScriptStep> steps = parse_quietly(c.script);
    ASSERT_EQ(steps.size(), 1u) << c.script;
    EXPECT_EQ(steps[0].kind, Kind::LabelledPointer);
    EXPECT_EQ(steps[0].text, c.label) << c.script;
    EXPECT_EQ(steps[0].index, c.index) << c.script;
    // The count starts at 0 and ui_script_step raises it for each frame in which the label is not
    // found.
    EXPECT_EQ(steps[0].retries, 0u);
    EXPECT_EQ(steps[0].button, PointerButton::Primary);
  }
  EXPECT_EQ(parse_quietly("rtap Menu")[0].button, PointerButton::Secondary);
}

TEST(Parse, TextKeyWaitPauseShotChoose) {
  const std::deque<UiScriptStep> steps = parse_quietly(
      "type a\\nb\\tc; type \"quoted\"; paste x\\ny; copy; cut; key cmd+c; key shift+F5; wait; wait 0; wait 4;"
      "wait -2; wait nan; wait 1e20; pause; pause 250; pause -1; shot /tmp/a.ppm; shot; choose cancel; choose /tmp/x");
  ASSERT_EQ(steps.size(), 20u);
  EXPECT_EQ(steps[0].events[0].kind, EventKind::Text);
  // The script holds a backslash and a letter here, which the parser turns into a real newline and
  // tab.
  EXPECT_EQ(steps[0].events[0].text, "a\nb\tc");
  // Unlike a tap label, typed text keeps its quotes.
  EXPECT_EQ(steps[1].events[0].text, "\"quoted\"");
  EXPECT_EQ(steps[2].events[0].kind, EventKind::Paste);
  EXPECT_EQ(steps[2].events[0].text, "x\ny");
  EXPECT_EQ(steps[3].events[0].kind, EventKind::Copy);
  EXPECT_EQ(steps[4].events[0].kind, EventKind::Cut);
  // key cmd+c: press and release with the command modifier, then the copy event it stands for.
  ASSERT_EQ(steps[5].events.size(), 3u);
  // All events of a combination sit in one step, so they reach the toolkit in one frame, whereas a
  // click spreads its events over several steps.
  EXPECT_EQ(steps[5].events[0].key, Key::C);
  EXPECT_TRUE(steps[5].events[0].pressed && steps[5].events[0].modifiers.command);
  EXPECT_FALSE(steps[5].events[1].pressed);
  EXPECT_EQ(steps[5].events[2].kind, EventKind::Copy);
  ASSERT_EQ(steps[6].events.size(), 2u);
  EXPECT_EQ(steps[6].events[0].key, Key::F5);
  EXPECT_TRUE(steps[6].events[0].modifiers.shift);
  // In script order: no number means 1, then 0 and 4 as written, -2 and NaN become 0, and 1e20 is
  // held at the largest 32-bit count.
  const uint32_t waits[] = {1, 0, 4, 0, 0, std::numeric_limits<uint32_t>::max()};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(steps[7 + i].kind, Kind::WaitFrames);
    EXPECT_EQ(steps[7 + i].count, waits[i]) << i;
  }
  // A pause without a number lasts 100 milliseconds, and a negative one becomes 0.
  EXPECT_EQ(steps[13].millis, 100u);
  EXPECT_EQ(steps[14].millis, 250u);
  EXPECT_EQ(steps[15].millis, 0u);
  EXPECT_EQ(steps[16].text, "/tmp/a.ppm");
  EXPECT_EQ(steps[17].kind, Kind::Screenshot);
  EXPECT_EQ(steps[17].text, "");
  // Cancelling is stored as an empty path.
  EXPECT_EQ(steps[18].text, "");
  EXPECT_EQ(steps[19].text, "/tmp/x");
}

// Steps are split at semicolons and newlines, and blank ones are passed over silently. Verbs are
// case-sensitive, so "Click" is refused. "key cmd" and "key nosuchkey" give neither a step nor a
// message. Infinity is not usable as a coordinate: "move inf 3" is refused although script_numbers
// reads two numbers from it.
TEST(Parse, StepsNotUnderstoodAreReportedOnceAndLeftOut) {
  std::string messages;
  const std::deque<UiScriptStep> steps = parse_quietly(
      "frobnicate; click 10; click 10 a 20; move inf 3; move 1 nan 2; scroll; scroll 3; drag 1 2 3; tap;"
      " \t ;;\n\nkey cmd; key nosuchkey; Click 1 2; wait\tx",
      &messages);
  EXPECT_EQ(messages,
            "ZOVR_UI_SCRIPT: don't understand \"frobnicate\"\n"
            "ZOVR_UI_SCRIPT: don't understand \"click 10\"\n"
            "ZOVR_UI_SCRIPT: don't understand \"move inf 3\"\n"
            "ZOVR_UI_SCRIPT: don't understand \"scroll\"\n"
            "ZOVR_UI_SCRIPT: don't understand \"drag 1 2 3\"\n"
            "ZOVR_UI_SCRIPT: don't understand \"tap\"\n"
            "ZOVR_UI_SCRIPT: don't understand \"Click 1 2\"\n"
            "ZOVR_UI_SCRIPT: don't understand \"wait\\tx\"\n");
  // click 10 a 20 (3 steps), move 1 nan 2 (1: the NaN is skipped), scroll 3 (1).
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[2].events[0].pos.x, 10);
  EXPECT_EQ(steps[2].events[0].pos.y, 20);
  EXPECT_EQ(steps[3].events[0].pos.x, 1);
  EXPECT_EQ(steps[3].events[0].pos.y, 2);
  EXPECT_EQ(steps[4].events[0].kind, EventKind::Wheel);
  // The sign turns over: a positive scroll amount becomes a negative wheel delta.
  EXPECT_EQ(steps[4].events[0].delta.y, -3);
}

// [SECTION] Running

struct Driver {
  // Everything that lasts from frame to frame is in here: the remaining steps, the clock and its
  // speed, and the screenshots waiting to be written.
  UiDriver d;
  // Plays the part of the labels on screen; a test fills it before the frame that looks one up.
  std::vector<LabelEntry> labels;
  // Collects the messages of all frames run through frame(), so a test can also check that nothing
  // was said until a certain frame.
  std::string err;

  explicit Driver(std::string_view script) {
    d.steps = parse_quietly(script);
    d.script = true;
  }
  // Runs one frame of the driver. The input starts out empty each time, so the events returned are
  // those of this frame alone.
  RawInput frame() {
    RawInput input;
    testing::internal::CaptureStderr();
    ui_script_step(d, input, labels);
    err += testing::internal::GetCapturedStderr();
    return input;
  }
};

TEST(Step, TapMovesThenPressesThenReleasesAtTheCentre) {
  Driver run("tap Save; wait 3; key cmd+s");
  // The rectangle is left, top, right, bottom, so its centre is (10 + 30) / 2 = 20 across and (20
  // + 40) / 2 = 30 down.
  run.labels = {{"Save", {10, 20, 30, 40}}};
  RawInput f1 = run.frame();
  ASSERT_EQ(f1.events.size(), 1u);
  EXPECT_EQ(f1.events[0].kind, EventKind::PointerMoved);
  EXPECT_EQ(f1.events[0].pos.x, 20);
  EXPECT_EQ(f1.events[0].pos.y, 30);
  RawInput f2 = run.frame();
  ASSERT_EQ(f2.events.size(), 1u);
  EXPECT_TRUE(f2.events[0].pressed);
  RawInput f3 = run.frame();
  ASSERT_EQ(f3.events.size(), 1u);
  EXPECT_FALSE(f3.events[0].pressed);
  EXPECT_TRUE(run.frame().events.empty());  // the wait step
  EXPECT_TRUE(run.frame().events.empty());
  EXPECT_TRUE(run.frame().events.empty());
  RawInput key = run.frame();  // three frames after the wait step
  ASSERT_EQ(key.events.size(), 2u);
  EXPECT_EQ(key.events[0].key, Key::S);
  EXPECT_TRUE(key.events[0].modifiers.command);
  EXPECT_TRUE(run.d.steps.empty());
  // Seven frames have run, three for the tap, three for the wait and one for the key, each adding
  // 0.1 seconds.
  EXPECT_DOUBLE_EQ(run.d.clock, 0.7);
  EXPECT_EQ(run.err, "");
}

// A failed lookup leaves the step at the head of the queue and raises its count, which gives a
// label time to appear. The 21st failure reports and removes it, and the next step waits for a
// later frame.
TEST(Step, AMissingLabelIsTried21TimesThenReportedAndSkipped) {
  Driver run("tap Nowhere; wait 1");
  for (int frame = 1; frame <= 20; ++frame) {
    run.frame();
    // This has to stop the test on failure, since front() on an empty queue is undefined.
    ASSERT_EQ(run.d.steps.size(), 2u) << frame;
    EXPECT_EQ(run.d.steps.front().retries, uint32_t(frame));
  }
  EXPECT_EQ(run.err, "");
  run.frame();
  EXPECT_EQ(run.err, "ZOVR_UI_SCRIPT: tap: nothing labelled \"Nowhere\" on screen\n");
  ASSERT_EQ(run.d.steps.size(), 1u);
  EXPECT_EQ(run.d.steps.front().kind, Kind::WaitFrames);
}

TEST(Step, ScreenshotsHoldTheQueueAndTheClockKeepsRunning) {
  Driver run("shot /tmp/x.ppm; dblclick 5 5; pause 20");
  run.d.fast_clock = false;
  // Calls the driver directly because frame() drops the return value, which is true for this
  // frame.
  EXPECT_TRUE([&] {
    RawInput input;
    return ui_script_step(run.d, input, run.labels);
  }());
  EXPECT_EQ(run.d.screenshot_queue.size(), 1u);
  // While a screenshot is queued no step is taken, yet the input still carries the focus and a
  // time.
  RawInput held = run.frame();
  EXPECT_TRUE(held.events.empty());
  EXPECT_TRUE(held.focused);
  ASSERT_TRUE(held.time.has_value());
  run.d.screenshot_queue.clear();  // the host wrote it
  run.frame();                     // moved
  run.frame();                     // fast clock on
  const double before = run.d.clock;
  run.frame();
  // The press comes while the fast clock is on, so this frame adds 0.05 seconds instead of 0.1.
  EXPECT_DOUBLE_EQ(run.d.clock - before, 0.05);
  for (int i = 0; i < 4; ++i) run.frame();  // release, press, release, fast clock off
  const double slow = run.d.clock;
  RawInput paused = run.frame();
  // The fast clock is off again: the frame adds its usual 0.1 seconds and the pause 20
  // milliseconds on top, both within the one frame.
  EXPECT_NEAR(run.d.clock - slow, 0.1 + 0.02, 1e-9);
  EXPECT_DOUBLE_EQ(*paused.time, run.d.clock);
}

// Answers come out in the order they were queued. An empty string means cancelled, while nullopt
// means no answer is waiting. The queue is not part of the Driver, so the test takes out all it
// put in.
TEST(Step, ChooseQueuesAnswers) {
  Driver run("choose cancel; choose /tmp/x");
  run.frame();
  run.frame();
  EXPECT_EQ(chooser_answer_take(), std::optional<std::string>(""));
  EXPECT_EQ(chooser_answer_take(), std::optional<std::string>("/tmp/x"));
  EXPECT_EQ(chooser_answer_take(), std::nullopt);
}

// [SECTION] Label lookup

TEST(FindLabelled, ExactMatchesFirstLooseOnlyWithoutThem) {
  const std::string gear = "\xEE\x89\xB2";  // U+E272
  const std::vector<LabelEntry> labels = {
      {"Save", {0, 0, 10, 10}},
      {gear + "  Settings", {100, 0, 120, 10}},
      {"Save", {20, 0, 30, 10}},
      {"Rename", {40, 0, 50, 10}},
      {gear + "  Rename", {60, 0, 70, 10}},
      {"Tools  " + gear, {80, 0, 90, 10}},
      {"\xC3\x89t\xC3\xA9", {130, 0, 140, 10}},
  };
  // Gives only the centre's x. The centres in the table all differ, so the number tells which
  // entry was found: 5 is the first "Save", 25 the second.
  auto x = [&](std::string_view label, uint64_t index) -> std::optional<float> {
    const std::optional<Vec2> c = find_labelled(label, index, labels);
    if (!c) return std::nullopt;
    return c->x;
  };
  EXPECT_EQ(x("Save", 1), 5);
  // Index 0 finds the first match, just as 1 does.
  EXPECT_EQ(x("Save", 0), 5);
  EXPECT_EQ(x("Save", 2), 25);
  // An index past the last match finds nothing; it neither wraps nor falls back to an earlier one.
  EXPECT_EQ(x("Save", 3), std::nullopt);
  EXPECT_EQ(x("settings", 1), 110);
  EXPECT_EQ(x("SETTINGS", 1), 110);
  EXPECT_EQ(x("Settings", 1), 110);
  EXPECT_EQ(x("Tools", 1), std::nullopt);   // only leading glyphs are dropped
  EXPECT_EQ(x("Rename", 2), std::nullopt);  // one exact match: loose ones don't count
  EXPECT_EQ(x("rename", 2), 65);            // no exact match: both loose ones do
  EXPECT_EQ(x("\xC3\xA9t\xC3\xA9", 1), 135);  // full Unicode lower-casing
  EXPECT_EQ(x("", 1), std::nullopt);
}

// Case is ignored and the leading part is dropped from the label on screen. Blanks at the end of
// the wanted text still count, so "save " does not match "Save".
TEST(LooseLabelMatch, DropsLeadingSpaceAndPrivateUseGlyphsOnly) {
  EXPECT_TRUE(loose_label_match("\xEE\x80\xB6\xEE\x89\x8A  src", "SRC"));
  EXPECT_TRUE(loose_label_match("\xE2\x80\x83Save", "save"));  // an em space
  EXPECT_FALSE(loose_label_match("\xF0\x9F\x98\x80 Save", "save"));  // an emoji is not a glyph of the icon font
  EXPECT_FALSE(loose_label_match("Save", "save "));
}

// [SECTION] Screenshots

TEST(WritePpm, HeaderPixelsAndAWholeFileOrNone) {
  // A writable array, because mkdtemp puts the name it chose in place of the X characters.
  char dir_template[] = "/tmp/zovr-ppm-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  Screenshot shot;
  shot.width = 1440;
  shot.height = 900;
  shot.rgba.assign(size_t(1440) * 900 * 4, 0);
  shot.rgba[0] = 1, shot.rgba[1] = 2, shot.rgba[2] = 3, shot.rgba[3] = 4;
  ASSERT_TRUE(write_ppm(dir + "/a.ppm", shot));
  std::ifstream in(dir + "/a.ppm", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 1440 × 900 pixels of 3 bytes are 3,888,000, plus the 16 bytes of the header.
  EXPECT_EQ(bytes.size(), 3888016u);
  EXPECT_EQ(bytes.substr(0, 16), "P6\n1440 900\n255\n");
  // The fourth byte is the red of the second pixel, 0; with alpha kept it would be 4. The length
  // is given because the text contains a zero byte.
  EXPECT_EQ(bytes.substr(16, 4), std::string("\x01\x02\x03\x00", 4));  // alpha dropped

  EXPECT_FALSE(write_ppm(dir + "/missing/b.ppm", shot));
  EXPECT_FALSE(write_ppm("", shot));
  // A folder under the target's name makes the last step, the rename, fail after the temporary
  // file has been written.
  ASSERT_EQ(mkdir((dir + "/c.ppm").c_str(), 0755), 0);
  EXPECT_FALSE(write_ppm(dir + "/c.ppm", shot));  // rename over a folder fails: nothing left behind
  // grep succeeds as soon as find prints a name, so a non-zero status means no temporary file is
  // left.
  std::string leftover = "find " + dir + " -name '*.tmp-*' | grep -q .";
  EXPECT_NE(std::system(leftover.c_str()), 0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace zv
