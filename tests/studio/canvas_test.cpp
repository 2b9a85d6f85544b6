// tests/studio/canvas_test.cpp — pages: the line format as one table of texts and the models they
// give, ticking a task line, and the renderer drawn in frames without a window (every kind in
// both themes, metric runs past twelve columns, clicks on task rows).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "runtime/state.h"
#include "studio/canvas.h"
#include "studio/projects.h"
#include "tests/support/eventually.h"
#include "tests/support/headless.h"
#include "tests/support/studio_fixture.h"
#include "window/labels.h"
#include "window/layout.h"
#include "window/theme.h"

namespace zv {
namespace {

using test::drawn_text;
using test::eventually;
using test::kWaitLimit;
using test::ticking;

// One token per line: a kind letter, 'shown', x when done, =value, ~fill, /run, @column inside a
// board.
std::string describe(const PageModel& page) {
  static constexpr const char* kLetters[] = {"T", "S", "K", "P", "M", "C", "D", "B", "p", "_", "E"};
  static_assert(std::size(kLetters) == size_t(PageLineKind::Count));
  std::string out;
  for (const PageLine& line : page.lines) {
    if (!out.empty()) out += ' ';
    out += kLetters[size_t(line.kind)];
    if (!page.shown(line).empty()) out += "'" + std::string(page.shown(line)) + "'";
    if (line.done) out += "x";
    if (!page.value(line).empty()) out += "=" + std::string(page.value(line));
    if (line.kind == PageLineKind::Progress) {
      char fill[32];
      std::snprintf(fill, sizeof fill, "~%g", page.fill(line));
      out += fill;
    }
    if (line.run > 0) out += "/" + std::to_string(line.run);
    if (line.in_board) out += "@" + std::to_string(line.column);
  }
  return out;
}

TEST(PageModel, LinesKindsAndShownTexts) {
  const std::pair<const char*, const char*> cases[] = {
      // Kinds and their shown texts.
      {"# Issue # 5", "T'Issue 5'"},
      {"## Plan ## B", "S'Plan B'"},
      {"- [ ] move - [x] notes", "K'move notes'"},
      {"  - [X] Ship it\r", "K'Ship it'x"},
      {"> Note > this", "C'Note this'"},
      {"---", "D"},
      {"Write anything here.", "p'Write anything here.'"},
      {"", "_"},
      // Only a prefix: the trimmed line lost the blank the prefix needs.
      {"# \n- [ ] \n> \n## ", "p'#' p'- [ ]' p'>' p'##'"},
      // Markers in a row all go, and the cuts never join into a new one.
      {"# # # a\n- [ ] - [x] - [ ] b\n> > > c\n## ## d", "T'a' K'b' C'c' S'd'"},
      {"- [ ] - [- [ ] ] x", "K'- [] x'"},
      // Near misses are paragraphs.
      {"#Title\n### Sub\n--- x\n:: end\nProgress: x\n- [x- [ ] ] a",
       "p'#Title' p'### Sub' p'--- x' p':: end' p'Progress: x' p'- [x- [ ] ] a'"},
      // Fields: the label before the first "|", the value after the last.
      {"progress: a | b | 0.5", "P'a'=50%~0.5"},
      {"metric: Build | b | 7 ", "M'Build'=7/1"},
      {"progress: Launch", "P'Launch'=0%~0"},
      {"metric: Launch", "M'Launch'/1"},
      {"progress:progress: x | 1", "P'x'=100%~1"},
      // Percentages: halves to even, before clamping.
      {"progress: Launch | 1.5", "P'Launch'=150%~1"},
      {"progress: Launch | -0.2", "P'Launch'=-20%~0"},
      {"progress: Launch | 0.125\nprogress: L | 0.375", "P'Launch'=12%~0.125 P'L'=38%~0.375"},
      {"progress: L | -0", "P'L'=0%~0"},
      // What no number can show: "—%" and an empty bar.
      {"progress: L | half\nprogress: L | 40%\nprogress: L | nan\nprogress: L | inf\nprogress: L | 1e300\n"
       "progress: L | 92233720368547758.08",
       "P'L'=—%~0 P'L'=—%~0 P'L'=—%~0 P'L'=—%~0 P'L'=—%~0 P'L'=—%~0"},
      // "auto" on a page without tasks.
      {"progress: Done | auto\nmetric: Tasks | auto", "P'Done'=0%~0 M'Tasks'=0 / 0/1"},
      // Counts over every line, boards included; "- [X] " is done.
      {"- [ ] a\n:: board\n- [X] b\n:: end\nprogress: p | auto\nmetric: m | auto",
       "K'a' B/1 K'b'x@0 E P'p'=50%~0.5 M'm'=1 / 2/1"},
      // Metric runs: a blank line splits them.
      {"metric: a | 1\nmetric: b | 2\nmetric: c | 3\n\nmetric: d | 4", "M'a'=1/3 M'b'=2 M'c'=3 _ M'd'=4/1"},
      // Boards: columns from the "## " lines; lines before the first heading go to column 0.
      {":: board\n- [ ] a\n## To do\n- [ ] b\n## Done\n- [x] c\n:: end",
       "B/2 K'a'@0 S'To do'@0 K'b'@0 S'Done'@1 K'c'x@1 E"},
      {":: board\n- [ ] a\n\n:: end\n- [ ] b", "B/1 K'a'@0 _@0 E K'b'"},
      // Without ":: end" a board takes the rest; no other kind is read inside it.
      {":: board\n## A\n# t\nprogress: x | 0.5\nmetric: m | 1\n> c\n---\n:: board",
       "B/1 S'A'@0 p'# t'@0 p'progress: x | 0.5'@0 p'metric: m | 1'@0 p'> c'@0 p'---'@0 p':: board'@0"},
      {":: board\n:: end\n:: end", "B/1 E p':: end'"},
      // "\r\n" ends; a text ending in "\n" has an empty last line.
      {"# T\r\n- [ ] a\r\n", "T'T' K'a' _"},
      // Unicode white space is trimmed (NBSP, U+2028); U+200B and a BOM are not white space.
      {"\u00A0# T\u00A0\n\u2028## S\u2028\n\u200B# T\n\xEF\xBB\xBF# T",
       "T'T' S'S' p'\u200B# T' p'\xEF\xBB\xBF# T'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(page_model(text)), expected) << text;
}

TEST(PageModel, ThirteenMetricsAreOneRun) {
  std::string text;
  for (int i = 0; i < 13; ++i) text += "metric: m | " + std::to_string(i) + "\n";
  const PageModel page = page_model(text);
  EXPECT_EQ(page.lines[0].run, 13u);
  EXPECT_EQ(page.lines[12].column, 12u);
  EXPECT_EQ(page.lines[13].kind, PageLineKind::Blank);
}

TEST(PageModel, Counts) {
  const PageModel page = page_model("- [ ] a\n- [x] b\n:: board\n- [X] c\n- [ ] d\n:: end\n  - [x] e\r\n- [ ]f");
  EXPECT_EQ(page.total, 5);
  EXPECT_EQ(page.done, 3);
  EXPECT_DOUBLE_EQ(page.share, 0.6);
  EXPECT_EQ(page_model("").lines.size(), 1u);
  EXPECT_EQ(page_model("").share, 0.0);
}

TEST(PageModel, Fields) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      // line, prefix, first_field, last_field
      {"progress: a | b | c", "progress:", "a", "c"},
      {"metric:x metric: y|z", "metric:", "x  y", "z"},
      {"a | b", "", "a", "b"},
      {"progress: no bar", "progress:", "no bar", ""},
      {"|", "", "", ""},
      {"p:  | ", "p:", "", ""},
  };
  for (const auto& [line, prefix, first, last] : cases) {
    EXPECT_EQ(first_field(line, prefix), first) << line;
    EXPECT_EQ(last_field(line), last) << line;
  }
}

TEST(ToggleTask, RewritesOnlyItsLine) {
  const std::tuple<const char*, int64_t, const char*> cases[] = {
      {"  - [X] Ship it", 0, "  - [ ] Ship it"},
      {"- [ ] a - [ ] b", 0, "- [x] a - [x] b"},
      {"- [x] a - [ ] b", 0, "- [ ] a - [ ] b"},
      {"- [X] a - [x] b - [ ] c", 0, "- [ ] a - [ ] b - [ ] c"},
      {"x\n\t- [ ] a\r\ny\n", 1, "x\n\t- [x] a\r\ny\n"},
      {"- [ ] a\n- [ ] a\n", 1, "- [ ] a\n- [x] a\n"},
      {"- [ ] a\n", 2, "- [ ] a\n"},  // the empty last line
      {"- [ ] a\n", 3, "- [ ] a\n"},
      {"- [ ] a", -1, "- [ ] a"},
      {"plain", 0, "plain"},
      {"", 0, ""},
  };
  for (const auto& [text, index, expected] : cases) EXPECT_EQ(toggled_task_text(text, index), expected) << text;
}

class PageTest : public test::StudioTest {
 protected:
  PageTest() : ui(true) {}
  void SetUp() override {
    StudioTest::SetUp();
    set_script_active();  // task rows report their rectangles
    // The window's page view outlives a test: one frame with no file open, or the p/page.zvp an
    // earlier test read would show in this one's first frame.
    frame();
  }
  // The page as the disk holds it once the saves started so far have finished.
  std::string saved_page() const {
    wait_for_saves("");
    return disk("p/page.zvp");
  }
  // Opens p/page.zvp holding the text from disk.
  void open_page(std::string_view text) {
    put("p/page.zvp", text);
    open_tab("p/page.zvp");
  }
  void frame(std::string_view theme = "dark") {
    ui.frame([&] {
      set_theme(theme);
      render_page();
    });
    label_turnover();
  }
  // Presses and releases the n-th task row (from 0) showing the text; false when there is none.
  bool tap(std::string_view text, size_t n = 0) {
    frame();
    return test::tap(text, n, [this] { frame(); });
  }
  test::Headless ui;
};

TEST_F(PageTest, EveryKindDrawsInBothThemes) {
  open_page(
      "# Issue # 5\n## Plan\n- [ ] move\n- [X] ship\nprogress: Launch | 1.5\nprogress: Odd | half\n"
      "metric: Tasks done | auto\nmetric: Empty |\n> A callout that runs on long enough to wrap inside its frame, "
      "more than one line wide in a column this narrow.\n---\n:: board\nbefore\n## To do\n- [ ] a\n\n## Done\n"
      "- [x] c\n:: end\nWrite anything here.\n\n:: board\n- [ ] open board");
  for (const char* theme : {"dark", "light"}) {
    frame(theme);
    const std::string shown = drawn_text({0, 0, 1440, 900});
    for (const char* piece : {"Issue5", "Plan", "150%", "Launch", "—%", "Tasksdone", "2/5", "Acallout", "Todo",
                              "before", "Writeanything", "openboard"}) {
      EXPECT_NE(shown.find(piece), std::string::npos) << theme << ": " << piece << " in " << shown;
    }
  }
  state_set("file", "");
  frame();  // no open file: a gap alone
}

TEST_F(PageTest, TwelfthAndThirteenthMetricsStackInTheLastColumn) {
  std::string text;
  for (char value = 'A'; value <= 'M'; ++value) text += std::string("metric: x | ") + value + "\n";
  open_page(text);
  frame();
  // Twelve columns over 1440 points: (1440 - 11 × 12) / 12 = 109 wide, the last from 1331.
  EXPECT_EQ(drawn_text({1331, 0, 1440, 900}), "xLxM");
  EXPECT_EQ(drawn_text({1210, 0, 1320, 900}), "xK");
}

TEST_F(PageTest, ATapTicksItsOwnLineAndSaves) {
  open_page("# Same twice\n- [ ] Ship\n:: board\n- [ ] Ship\n:: end\n");
  ASSERT_TRUE(tap("Ship", 1));
  const std::string ticked = "# Same twice\n- [ ] Ship\n:: board\n- [x] Ship\n:: end\n";
  EXPECT_EQ(state_get("buf:p/page.zvp"), ticked);
  EXPECT_EQ(saved_page(), ticked);
  ASSERT_TRUE(tap("Ship", 0));
  EXPECT_EQ(saved_page(), "# Same twice\n- [x] Ship\n:: board\n- [x] Ship\n:: end\n");
  ASSERT_TRUE(tap("Ship", 1));
  EXPECT_EQ(saved_page(), "# Same twice\n- [x] Ship\n:: board\n- [ ] Ship\n:: end\n");
}

TEST_F(PageTest, AnIndexPastTheEndStillStoresAndSaves) {
  open_page("- [ ] a\n");
  state_set("buf:p/page.zvp", "- [ ] a\nedited\n");
  toggle_task("p/page.zvp", 9);
  EXPECT_EQ(state_get("buf:p/page.zvp"), "- [ ] a\nedited\n");
  EXPECT_EQ(saved_page(), "- [ ] a\nedited\n");
}

TEST_F(PageTest, TheViewFollowsTheBufferAndTheFile) {
  open_page("# First\n");
  frame();
  EXPECT_NE(drawn_text({0, 0, 1440, 900}).find("First"), std::string::npos);
  state_set("buf:p/page.zvp", "# Other\n");  // the same length
  frame();
  EXPECT_NE(drawn_text({0, 0, 1440, 900}).find("Other"), std::string::npos);
  put("p/two.zvp", "- [ ] Second\n");
  open_tab("p/two.zvp");
  frame();
  const std::string shown = drawn_text({0, 0, 1440, 900});
  EXPECT_NE(shown.find("Second"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Other"), std::string::npos) << shown;
}

// A large page is read on a thread of its own: its first frame draws nothing rather than wait for
// the model, the frames after it show the page, and a tap ticks its own line.
TEST_F(PageTest, ALargePageShowsOnceReadAndTicksItsOwnLine) {
  std::string text = "# Large\n";
  for (int i = 0; text.size() < 200000; ++i) text += "- [ ] task " + std::to_string(i) + "\n";
  open_page(text);
  frame();
  EXPECT_EQ(drawn_text({0, 0, 1440, 900}).find("Large"), std::string::npos);
  std::string shown;
  const auto drawn = [&] { return (shown = drawn_text({0, 0, 1440, 900})).find("Large") != std::string::npos; };
  EXPECT_TRUE(eventually(ticking([this] { frame(); }, drawn), kWaitLimit, "the page, laid out off the frame"));
  ASSERT_NE(shown.find("Largetask0task1"), std::string::npos) << shown.substr(0, 200);
  ASSERT_TRUE(tap("task 1"));
  std::string ticked = text;
  ticked.replace(ticked.find("- [ ] task 1\n"), 5, "- [x]");
  EXPECT_TRUE(saved_page() == ticked);
}

TEST_F(PageTest, FarDownALongPageEveryLineStillShowsAndTicks) {
  // Lines out of view stand in as space: scrolled to, each is drawn at its place and ticks itself.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += (i % 3 == 0 ? "## Part " : "- [ ] task ") + std::to_string(i) + "\n";
  open_page(text);
  const auto scrolled_frame = [&] {
    ui.frame([] { scroll_panel("page", render_page); });
    label_turnover();
  };
  const auto showing = [](std::string_view label) {
    for (const LabelEntry& entry : previous_labels())
      if (entry.text == label) return std::optional<Rect>(entry.rect);
    return std::optional<Rect>();
  };
  scrolled_frame();
  ASSERT_TRUE(showing("task 1"));
  EXPECT_FALSE(showing("task 2999"));
  std::optional<Rect> last;
  for (int i = 0; i < 3000 && !(last = showing("task 2999")); ++i) {
    ImGui::GetIO().AddMousePosEvent(700, 450);
    ImGui::GetIO().AddMouseWheelEvent(0, -5);
    scrolled_frame();
  }
  ASSERT_TRUE(last) << "the end of the page never came into view";
  EXPECT_FALSE(showing("task 1"));
  // The rows before it are where the lines before it put them.
  const std::optional<Rect> before = showing("task 2998");
  ASSERT_TRUE(before);
  EXPECT_LT(before->bottom, last->top + 1);
  for (bool down : {true, false}) {
    ImGui::GetIO().AddMousePosEvent(last->centre().x, last->centre().y);
    ImGui::GetIO().AddMouseButtonEvent(0, down);
    scrolled_frame();
  }
  EXPECT_NE(saved_page().find("- [x] task 2999\n"), std::string::npos);
  EXPECT_EQ(saved_page().find("- [x] task 2998"), std::string::npos);
}

TEST_F(PageTest, FarDownALongMetricRunEveryCardStillShowsInOrder) {
  // Past twelve the cards stack in the last column, those out of view standing in as space: each
  // shows at its place once scrolled to.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "metric: m | card " + std::to_string(i) + "\n";
  open_page(text);
  const auto scrolled_frame = [&] {
    ui.frame([] { scroll_panel("page", render_page); });
    label_turnover();
  };
  scrolled_frame();
  std::string shown = drawn_text({0, 0, 1440, 900});
  EXPECT_NE(shown.find("card12"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("card299"), std::string::npos) << shown;
  for (int i = 0; i < 1000 && (shown = drawn_text({0, 0, 1440, 900})).find("card299") == std::string::npos; ++i) {
    ImGui::GetIO().AddMousePosEvent(700, 450);
    ImGui::GetIO().AddMouseWheelEvent(0, -40);
    scrolled_frame();
  }
  ASSERT_NE(shown.find("card299"), std::string::npos) << "the end of the run never came into view";
  EXPECT_NE(shown.find("card297mcard298mcard299"), std::string::npos) << shown;
}

TEST_F(PageTest, ALongParagraphShowsEveryWordOnce) {
  // Long enough to be drawn in pieces; every word shows, none twice, in order.
  std::string text, expected;
  for (int i = 0; text.size() < 6000; ++i) {
    const std::string word = "w" + std::to_string(i);
    text += word + (i % 50 == 49 ? "\xC3\xA9" : "") + " ";
    expected += word + (i % 50 == 49 ? "\xC3\xA9" : "");
  }
  open_page("# Top\n" + text + "\n- [ ] after\n");
  frame();
  const std::string shown = drawn_text({0, 0, 1440, 900});
  EXPECT_NE(shown.find("Top" + expected + "after"), std::string::npos) << shown;
}

TEST_F(PageTest, PageTextIsNeverAFormat) {
  open_page("# %s%n%d\n- [ ] %s %n\nprogress: %n | %s\nmetric: %d | %n\n> %s\n%s %n %x");
  frame();
  EXPECT_NE(drawn_text({0, 0, 1440, 900}).find("%s%n%d"), std::string::npos);
}

}  // namespace
}  // namespace zv
