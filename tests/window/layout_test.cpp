// Tests of the frame guard and the layout containers on a toolkit context without a window.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/headless.h"
#include "window/icons.h"
#include "window/theme.h"

namespace zv {
namespace {

using test::Headless;

// Added between neighbours in a row (kGapX) and below an item or container before the next one
// (kGapY).
constexpr float kGapX = 8, kGapY = 6;  // the theme's item spacing

// The frame is 1440 wide. Five columns share 1440 - 4 * 12, so each is 278.4 wide and the last
// starts 4 * 290.4 = 1161.6 after the first. Requests of 0 and -3 give one column, and 20 gives
// twelve.
TEST(Columns, CountIsClampedAndNarrowAreasOverflow) {
  Headless ui;
  struct Case {
    int64_t n;
    int columns;
  } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {5, 5}, {12, 12}, {20, 12}};
  for (const Case& c : cases) {
    ui.frame([&] {
      columns_start(c.n);
      const float first_left = free_rect().left;
      for (int i = 0; i < 30; ++i) next_column();  // extra calls stay on the last column
      const Rect last = free_rect();
      const float w = std::max((1440 - 12.0f * float(c.columns - 1)) / float(c.columns), 40.0f);
      EXPECT_FLOAT_EQ(last.width(), w) << c.n;
      EXPECT_FLOAT_EQ(last.left - first_left, float(c.columns - 1) * (w + 12)) << c.n;
      columns_end();
    });
  }
}

// Twelve columns in 300 points would get (300 - 132) / 12 = 14 each, so the minimum of 40 applies.
// The last one then starts at 11 * 52 = 572 and ends at 612, past the area's edge.
TEST(Columns, TwelveInThreeHundredPointsAreFortyWideAndFiftyTwoApart) {
  Headless ui;
  ui.frame(
      [] {
        columns_start(12);
        EXPECT_EQ(free_rect().width(), 40);
        take_rect({40, 10});
        for (int i = 1; i < 12; ++i) {
          next_column();
          EXPECT_EQ(free_rect().left, 52.0f * float(i));
          // The heights grow by one per column, from 10 to 21, which makes the last column the
          // tallest.
          take_rect({40, 10 + float(i)});
        }
        columns_end();
        // The parent goes on below the tallest column; the set is 612 wide.
        EXPECT_EQ(free_rect().top, 21 + kGapY);
        EXPECT_EQ(current_area()->used_rect().right, 612);
      },
      {0, 0, 300, 900});
}

// Areas are compared by address: next_column changes which area is current, and once the last
// column is reached it stays there.
TEST(Columns, ThreeNextColumnsOnTwoLeaveTheSecondCurrent) {
  Headless ui;
  ui.frame([] {
    columns_start(2);
    const Area* first = current_area();
    next_column();
    const Area* second = current_area();
    EXPECT_NE(first, second);
    next_column();
    next_column();
    EXPECT_EQ(current_area(), second);
    columns_end();
  });
}

// The second item starts at 50 + 8 = 58. After the row the parent goes on at 30 + 6 = 36, measured
// from the taller item and not from the one placed last.
TEST(Rows, ParentContinuesBelowTheTallerItemPlusSpacing) {
  Headless ui;
  ui.frame([] {
    Area* parent = current_area();
    row_start();
    const Rect a = take_rect({50, 20});
    const Rect b = take_rect({60, 30});
    EXPECT_EQ(a.left, 0);
    EXPECT_EQ(b.left, 50 + kGapX);
    EXPECT_EQ(a.top, 0);
    EXPECT_EQ(b.top, 0);  // aligned to the row's top
    row_end();
    EXPECT_EQ(current_area(), parent);
    EXPECT_EQ(free_rect().top, 30 + kGapY);
    const Rect next = take_rect({10, 10});
    EXPECT_EQ(next.top, 30 + kGapY);
    EXPECT_EQ(next.left, 0);
  });
}

// Items run from right to left, so the second ends at 1440 - 40 - 8 = 1392. Each is centred in the
// height of 28: (28 - 20) / 2 = 4 and (28 - 26) / 2 = 1.
TEST(Bars, FirstItemAtTheRightEdgeCentredInTwentyEight) {
  Headless ui;
  ui.frame([] {
    bar_start();
    const Rect first = take_rect({40, 20});
    const Rect second = take_rect({30, 26});
    EXPECT_EQ(first.right, 1440);
    EXPECT_EQ(second.right, 1440 - 40 - kGapX);
    EXPECT_EQ(first.top, 4);
    EXPECT_EQ(second.top, 1);
    // A bar is closed with row_end, as a row is.
    row_end();
    EXPECT_EQ(free_rect().top, 28 + kGapY);
  });
}

TEST(Column, WidthIsLimitedByTheRoomAndNeverBelowTwoHundred) {
  Headless ui;
  // The space is the left margin that centres the column in 800 points: 776 leaves 12, 400 leaves
  // 200 and 200 leaves 300. NaN and infinity take the full room of 776, while a negative width
  // gets the minimum of 200.
  struct Case {
    double width;
    float expected;
    float space;
  } cases[] = {{1000, 776, 12}, {100, 200, 300}, {400, 400, 200}, {std::nan(""), 776, 12},
               {std::numeric_limits<double>::infinity(), 776, 12}, {-50, 200, 300}};
  for (const Case& c : cases) {
    ui.frame(
        [&] {
          column(c.width, [&] {
            const Rect r = free_rect();
            EXPECT_EQ(r.width(), c.expected) << c.width;
            EXPECT_EQ(r.left, c.space) << c.width;
          });
        },
        {0, 0, 800, 900});
  }
}

// Heights are clamped to 80..700 in a frame 900 high, with NaN giving 80. The state lives on in
// the shared ui, so each case needs a name of its own.
TEST(BottomPanel, StartingHeightIsClampedAndKeptPerName) {
  Headless ui;
  struct Case {
    const char* name;
    double height;
    float expected;
  } cases[] = {{"small", 50, 80}, {"large", 1000, 700}, {"plain", 240, 240}, {"nan", std::nan(""), 80}};
  for (const Case& c : cases) {
    // In the second frame 300 is asked for, yet "plain" must still be 240 high, the height stored
    // for its name in the first.
    for (double asked : {c.height, 300.0}) {  // the second frame's argument no longer counts
      ui.frame([&] {
        bottom_panel(c.name, asked, [] {});
        // The panel takes its height off the bottom of the remaining area, for example 900 - 240 =
        // 660, and the central panel then ends at the same edge.
        EXPECT_EQ(free_rect().bottom, 900 - c.expected) << c.name;
        central_panel([&] { EXPECT_EQ(free_rect().bottom, 900 - c.expected) << c.name; });
      });
    }
  }
}

TEST(Card, ClosesARowItsBodyLeftOpenAndSpansTheWidth) {
  Headless ui;
  ui.frame([] {
    Area* parent = current_area();
    card([] {
      // The row is left open on purpose: card has to close it, or the parent would not be current
      // again afterwards.
      row_start();
      take_rect({100, 20});
    });
    EXPECT_EQ(current_area(), parent);
    const Rect used = parent->used_rect();
    EXPECT_EQ(used.right, 1440);
    EXPECT_EQ(used.bottom, 12 + 20 + 12);  // margins around the row
    EXPECT_EQ(take_rect({10, 10}).top, 44 + kGapY);
  });
}

// Rows opened inside the callback are closed when with_ui returns, but the row opened before it
// must stay open. If that one were closed as well, the row_end at the end would stop the program.
TEST(WithUi, RestoresTheAreaAndClosesOnlyItsOwnRows) {
  Headless ui;
  ui.frame([] {
    row_start();
    Area* outer_row = current_area();
    Area other({0, 500, 200, 600}, Direction::TopDown, Align::Min);
    with_ui(other, [&] {
      EXPECT_EQ(current_area(), &other);
      row_start();
      row_start();
    });
    EXPECT_EQ(current_area(), outer_row);
    row_end();
  });
}

// The two calls differ only in the panel's name, which therefore decides whether the view follows
// its end. Both start with content short enough to fit and then grow to 200 lines.
TEST(ScrollPanel, ChatSticksToItsEndTreeDoesNot) {
  Headless ui;
  float chat_scroll = 0, chat_max = 0, tree_scroll = 0, tree_max = 0;
  // The extra frames after the growth let the scroll range and position settle, since ImGui works
  // out the scroll range from content measured in an earlier frame. The variables keep the values
  // of the last frame.
  for (int frame = 0; frame < 6; ++frame) {
    const int lines = frame < 2 ? 3 : 200;  // content grows in the third frame
    ui.frame([&] {
      columns_start(2);
      scroll_panel("chat-1", [&] {
        for (int i = 0; i < lines; ++i) take_rect({100, 20});
        chat_scroll = ImGui::GetScrollY();
        chat_max = ImGui::GetScrollMaxY();
      });
      next_column();
      scroll_panel("tree", [&] {
        for (int i = 0; i < lines; ++i) take_rect({100, 20});
        tree_scroll = ImGui::GetScrollY();
        tree_max = ImGui::GetScrollMaxY();
      });
      columns_end();
    });
  }
  // Shows that the content really overflows; with nothing to scroll, a position equal to the
  // maximum would prove nothing.
  EXPECT_GT(chat_max, 1000);
  EXPECT_FLOAT_EQ(chat_scroll, chat_max);
  EXPECT_GT(tree_max, 1000);
  EXPECT_EQ(tree_scroll, 0);
}

// One line and fifteen lines must both take 90 + 12 = 102 points, so long text does not stretch
// the group.
TEST(FramedGroup, IsNinetyHighPlusItsMarginsWhateverTheText) {
  Headless ui;
  for (const char* text : {"one line", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15"}) {
    ui.frame([&] {
      framed_group(text);
      EXPECT_EQ(current_area()->used_rect().height(), 90 + 12) << text;
      EXPECT_EQ(current_area()->used_rect().width(), 1440);
    });
  }
}

// Empty text has no width, which leaves just the side margins: 8 + 8 = 16.
TEST(ShadowCard, IsAChipAroundItsText) {
  Headless ui;
  ui.frame([] {
    shadow_card("");
    const Rect r = current_area()->used_rect();
    EXPECT_EQ(r.width(), 16);  // 8 on either side
  });
}

// [SECTION] The guard and its errors

constexpr const char* kNoFrame =
    "^Zovra runtime error at main.zv:0: window widgets can only be used while fn frame\\(\\) is drawing\n$";

// EXPECT_EXIT runs each statement in a child process, so a call that ends the program does not
// keep the next from being checked. The exit code must be 101 and the message must match from
// start to end.
TEST(GuardDeathTest, WidgetsOutsideTheFrameStopTheProgram) {
  EXPECT_FALSE(frame_guard_set());
  EXPECT_EXIT(row_start(), testing::ExitedWithCode(101), kNoFrame);
  EXPECT_EXIT(take_rect({1, 1}), testing::ExitedWithCode(101), kNoFrame);
  EXPECT_EXIT(set_theme("light"), testing::ExitedWithCode(101), kNoFrame);
  EXPECT_EXIT(logo(20), testing::ExitedWithCode(101), kNoFrame);
  EXPECT_EXIT(card([] {}), testing::ExitedWithCode(101), kNoFrame);
}

// Each Headless is created inside the child's statement, so the frame that gets cut short never
// exists in the test process itself.
TEST(GuardDeathTest, UnbalancedRowsAndColumns) {
  EXPECT_EXIT(
      {
        Headless ui;
        ui.frame([] { row_end(); });
      },
      testing::ExitedWithCode(101), "^Zovra runtime error at main.zv:0: row_end\\(\\) without row_start\\(\\)\n$");
  EXPECT_EXIT(
      {
        Headless ui;
        ui.frame([] { next_column(); });
      },
      testing::ExitedWithCode(101),
      "^Zovra runtime error at main.zv:0: next_column\\(\\) without columns_start\\(\\)\n$");
  EXPECT_EXIT(
      {
        Headless ui;
        ui.frame([] {
          // The first columns_end closes the set properly; the second finds none open and must
          // report it.
          columns_start(2);
          columns_end();
          columns_end();
        });
      },
      testing::ExitedWithCode(101),
      "^Zovra runtime error at main.zv:0: columns_end\\(\\) without columns_start\\(\\)\n$");
}

TEST(GuardDeathTest, LogoBeforeTheIconIsStored) {
  // A child of a fresh process: a forked one inherits an icon an earlier test of this process
  // stored.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A frame is open here, so the frame guard passes and the error comes from the icon that was not
  // stored.
  EXPECT_EXIT(
      {
        Headless ui;
        ui.frame([] { logo(20); });
      },
      testing::ExitedWithCode(101), "^Zovra runtime error at main.zv:0: logo\\(\\): call app_icon\\(\"icon.png\"\\) first\n$");
}

}  // namespace
}  // namespace zv
