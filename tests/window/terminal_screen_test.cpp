// tests/window/terminal_screen_test.cpp — the screen model fed directly: scroll-back ring, grids,
// modes the program switches, and the answers to its queries.
#include "window/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zv {
namespace {

std::string numbered_lines(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

TEST(TerminalScreen, ScrollbackKeepsTheNewest5000Lines) {
  TerminalScreen screen(10, 40);
  screen.feed(numbered_lines(1, 6000));  // the cursor ends on an empty 10th row
  TerminalSnapshot view;
  screen.snapshot(view);
  EXPECT_EQ(view.scrollback_lines, 5000u);
  EXPECT_EQ(terminal_row_text(view, 0), "line 5992");
  EXPECT_EQ(view.cursor_row, 9);
  EXPECT_TRUE(view.cursor_shown());

  // 5991 lines were pushed; the oldest kept is the 992nd.
  screen.set_scroll_offset(1'000'000);
  EXPECT_EQ(screen.scroll_offset(), 5000u);
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 0), "line 992");
  EXPECT_EQ(terminal_row_text(view, 9), "line 1001");
  EXPECT_FALSE(view.cursor_shown());

  // Scrolled back by 3: three scroll-back rows, then the top of the live grid.
  screen.set_scroll_offset(3);
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 0), "line 5989");
  EXPECT_EQ(terminal_row_text(view, 2), "line 5991");
  EXPECT_EQ(terminal_row_text(view, 3), "line 5992");
}

TEST(TerminalScreen, ScrollbackRowsKeepColoursAttributesAndCombiningMarks) {
  TerminalScreen screen(2, 10);
  screen.feed("\x1b[1;38;5;196;48;2;1;2;3mA\x1b[0me\xCC\x81\xE7\x95\x8C!\x1b[7m \x1b[0m\r\n");
  screen.feed("\r\n\r\n");
  TerminalSnapshot view;
  screen.set_scroll_offset(2);
  screen.snapshot(view);
  ASSERT_EQ(view.scrollback_lines, 2u);
  EXPECT_EQ(terminal_row_text(view, 0), "Ae\xCC\x81\xE7\x95\x8C!");
  const TerminalCell& a = view.at(0, 0);
  EXPECT_TRUE(a.bold);
  EXPECT_EQ(a.fg, TerminalColor::indexed(196));
  EXPECT_EQ(a.bg, TerminalColor::rgb(1, 2, 3));
  EXPECT_EQ(view.at(0, 1).chars[1], U'\u0301');
  EXPECT_EQ(view.at(0, 2).width, 2);
  EXPECT_EQ(view.at(0, 3).width, 0);
  EXPECT_TRUE(view.at(0, 5).inverse);  // a blank but inverse cell is kept
  EXPECT_EQ(view.at(0, 6).bg, TerminalColor{});
}

// Long output reaches the emulator in bounded writes; a character that straddles where one
// would end still arrives whole, wherever in it the end falls.
TEST(TerminalScreen, CharactersAtTheEndOfALongWriteArriveWhole) {
  for (const std::string_view character : {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}) {
    for (size_t before = 4090; before <= 4100; ++before) {
      TerminalScreen screen(2, 10);
      // Carriage returns keep the cursor at the row's start however many come first; the letter
      // puts text before the character in the same write, which is where libvterm breaks it.
      screen.feed(std::string(before - 1, '\r') + "a" + std::string(character) + "!");
      TerminalSnapshot view;
      screen.snapshot(view);
      EXPECT_EQ(terminal_row_text(view, 0), "a" + std::string(character) + "!") << before << " bytes before it";
    }
  }
}

TEST(TerminalScreen, GrowingTheGridPullsLinesBackFromTheScrollback) {
  TerminalScreen screen(5, 20);
  screen.feed(numbered_lines(1, 12));
  TerminalSnapshot view;
  screen.snapshot(view);
  ASSERT_EQ(view.scrollback_lines, 8u);
  screen.set_scroll_offset(8);
  screen.resize(8, 20);
  screen.snapshot(view);
  EXPECT_EQ(view.rows, 8);
  EXPECT_EQ(view.scrollback_lines, 5u);
  EXPECT_EQ(view.scroll_offset, 5u);  // clamped to what is left
  screen.set_scroll_offset(0);
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 0), "line 6");
  EXPECT_EQ(terminal_row_text(view, 6), "line 12");
}

TEST(TerminalScreen, ModesFollowTheProgram) {
  TerminalScreen screen(5, 20);
  EXPECT_EQ(screen.modes(), TerminalModes{});
  screen.feed("\x1b[?1h\x1b[?2004h\x1b[?25l");
  TerminalModes modes = screen.modes();
  EXPECT_TRUE(modes.application_cursor);
  EXPECT_TRUE(modes.bracketed_paste);
  EXPECT_TRUE(modes.cursor_hidden);
  EXPECT_FALSE(modes.alternate_screen);
  EXPECT_EQ(screen.take_replies(), "");  // probing the modes sends nothing to the program
  screen.feed("\x1b[?1l\x1b[?2004l\x1b[?25h");
  EXPECT_EQ(screen.modes(), TerminalModes{});
}

TEST(TerminalScreen, AlternateGridHasNoScrollbackAndLeavesThePrimaryOffset) {
  TerminalScreen screen(5, 20);
  screen.feed(numbered_lines(1, 20));
  screen.set_scroll_offset(4);
  screen.feed("\x1b[?1049h");
  EXPECT_TRUE(screen.modes().alternate_screen);
  EXPECT_EQ(screen.scroll_offset(), 0u);
  screen.feed(numbered_lines(100, 120));  // scrolls the alternate grid only
  screen.set_scroll_offset(2);
  EXPECT_EQ(screen.scroll_offset(), 0u);
  EXPECT_EQ(screen.scrollback_lines(), 16u);
  screen.feed("\x1b[?1049l");
  EXPECT_EQ(screen.scroll_offset(), 4u);
}

TEST(TerminalScreen, ErasingInsertingAndDeletingWithinRows) {
  TerminalScreen screen(3, 12);
  TerminalSnapshot view;
  screen.feed("abc\x1b[41m\x1b[K");  // erase to the end of the line in the current background
  screen.snapshot(view);
  EXPECT_EQ(view.at(0, 2).bg, TerminalColor{});
  EXPECT_EQ(view.at(0, 3).bg, TerminalColor::indexed(1));
  EXPECT_EQ(view.at(0, 11).bg, TerminalColor::indexed(1));
  screen.feed("\x1b[0m\x1b[2K\rabcdef\r\x1b[2@");  // clear the line, then insert two blanks
  screen.snapshot(view);
  EXPECT_EQ(view.at(0, 11).bg, TerminalColor{});
  EXPECT_EQ(terminal_row_text(view, 0), "  abcdef");
  screen.feed("\x1b[3P");  // delete three characters
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 0), "bcdef");
}

TEST(TerminalScreen, OverwritingHalfAWideCharacterLeavesTheOtherEmpty) {
  TerminalScreen screen(2, 10);
  screen.feed("\xE7\x95\x8C\xE7\x95\x8C\r" "a\x1b[1;4H" "b");
  TerminalSnapshot view;
  screen.snapshot(view);
  EXPECT_EQ(view.at(0, 0).chars[0], U'a');
  EXPECT_EQ(view.at(0, 1).width, 1);  // the orphaned right half: an empty cell
  EXPECT_EQ(view.at(0, 1).chars[0], 0u);
  EXPECT_EQ(view.at(0, 2).width, 1);  // its right half overwritten: narrow
  EXPECT_EQ(terminal_row_text(view, 0), "a \xE7\x95\x8C" "b");
}

TEST(TerminalScreen, ScrollRegionsOnlyFeedTheScrollbackFromTheTop) {
  TerminalScreen screen(5, 10);
  screen.feed("L1\r\nL2\r\nL3\r\nL4\r\nL5");
  screen.feed("\x1b[2;4r\x1b[4;1H\n");  // rows 2-4 scroll; their top line is lost, not kept
  TerminalSnapshot view;
  screen.snapshot(view);
  EXPECT_EQ(view.scrollback_lines, 0u);
  EXPECT_EQ(terminal_row_text(view, 0), "L1");
  EXPECT_EQ(terminal_row_text(view, 1), "L3");
  EXPECT_EQ(terminal_row_text(view, 2), "L4");
  EXPECT_EQ(terminal_row_text(view, 3), "");
  EXPECT_EQ(terminal_row_text(view, 4), "L5");
  screen.feed("\x1b[1;3r\x1b[3;1H\n");  // a region at the top keeps what leaves it
  screen.snapshot(view);
  EXPECT_EQ(view.scrollback_lines, 1u);
  EXPECT_EQ(terminal_row_text(view, 0), "L3");
  EXPECT_EQ(terminal_row_text(view, 4), "L5");
  screen.feed("\x1b[r\x1b[1;1H\x1bM");  // reverse index at the top scrolls down
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 0), "");
  EXPECT_EQ(terminal_row_text(view, 1), "L3");
}

TEST(TerminalScreen, QueriesAreAnswered) {
  TerminalScreen screen(24, 80);
  screen.feed("\x1b[5;10H\x1b[6n");
  EXPECT_EQ(screen.take_replies(), "\x1b[5;10R");
  screen.feed("\x1b[");  // a query split across two reads
  EXPECT_EQ(screen.take_replies(), "");
  screen.feed("c");
  std::string attributes = screen.take_replies();
  EXPECT_TRUE(attributes.starts_with("\x1b[?")) << attributes;
  EXPECT_TRUE(attributes.ends_with("c")) << attributes;
  EXPECT_EQ(screen.take_replies(), "");
}

// libvterm loops for ever on a repeat with nothing before it to repeat; the filter in front of
// it drops such repeats (wherever the emulator's parser would see one) and clamps the count.
// A read may end anywhere, inside a character or a sequence: the screen must come out as from
// one piece.
TEST(TerminalScreen, OutputReadInPiecesOfAnySizeDrawsAsOnePiece) {
  const std::string output =
      "\x1b[1;38;5;33mbuild\x1b[0m caf\xC3\xA9 \xE1\xBC\x80\xCF\x81\xCF\x87 \x1b[48;2;9;8;7m\xE2\x94\x80\xE2\x94\xBC\x1b[49m "
      "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 e\xCC\x81\r\n\xF0\x9F\x9A\x80 \x1b]0;title\x07ok\x1b[3D\x1b[K\r\n";
  auto cells = [](TerminalScreen& screen) {
    TerminalSnapshot view;
    screen.snapshot(view);
    std::string drawn;
    for (const TerminalCell& cell : view.cells) {
      for (char32_t ch : cell.chars) drawn += std::to_string(uint32_t(ch)) + ",";
      drawn += std::to_string(cell.width) + (cell.bold ? "b" : "") + (cell.fg == TerminalColor{} ? "" : "f") +
               (cell.bg == TerminalColor{} ? "" : "g") + ";";
    }
    return drawn + std::to_string(view.cursor_row) + ":" + std::to_string(view.cursor_column);
  };
  TerminalScreen whole(4, 40);
  whole.feed(output);
  const std::string expected = cells(whole);
  for (size_t piece = 1; piece <= 7; ++piece) {
    TerminalScreen pieces(4, 40);
    for (size_t at = 0; at < output.size(); at += piece) pieces.feed(std::string_view(output).substr(at, piece));
    EXPECT_EQ(cells(pieces), expected) << "pieces of " << piece;
  }
}

// Whole-grid scrolls turn the rows as a ring; every other row operation must still find each
// screen row where it is shown, also right after the ring has turned.
TEST(TerminalScreen, RowsStayInPlaceAcrossWholeAndPartialScrolls) {
  TerminalScreen screen(5, 10);
  TerminalSnapshot view;
  auto rows = [&] {
    screen.snapshot(view);
    std::vector<std::string> texts;
    for (uint16_t row = 0; row < view.rows; ++row) texts.push_back(terminal_row_text(view, row));
    return texts;
  };
  using Rows = std::vector<std::string>;
  screen.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
  EXPECT_EQ(rows(), (Rows{"4", "5", "6", "7", ""}));
  EXPECT_EQ(view.scrollback_lines, 3u);
  screen.feed("\x1b[2;4r\x1b[4;1H\n");  // a region scroll
  EXPECT_EQ(rows(), (Rows{"4", "6", "7", "", ""}));
  screen.feed("\x1b[r\x1b[2;1H\x1b[L");  // insert a line
  EXPECT_EQ(rows(), (Rows{"4", "", "6", "7", ""}));
  screen.feed("\x1b[3;1H\x1b[M");  // delete one
  EXPECT_EQ(rows(), (Rows{"4", "", "7", "", ""}));
  screen.feed("\x1b[5;1H8\r\n9");  // the ring turns again
  EXPECT_EQ(rows(), (Rows{"", "7", "", "8", "9"}));
  screen.feed("\x1b[1;1H\x1bM");  // reverse index: a whole-grid scroll down
  EXPECT_EQ(rows(), (Rows{"", "", "7", "", "8"}));
  screen.feed("\x1b[3;2Hx\x1b[4;1H\x1b[2@y\x1b[1;3H\x1b[K");  // cells within rows
  EXPECT_EQ(rows(), (Rows{"", "", "7x", "y", "8"}));
  screen.set_scroll_offset(2);
  EXPECT_EQ(rows(), (Rows{"3", "4", "", "", "7x"}));
  screen.set_scroll_offset(0);
  screen.resize(3, 10);  // the two top rows go to the scroll-back
  EXPECT_EQ(rows(), (Rows{"7x", "y", "8"}));
  screen.resize(6, 12);  // and come back with the line before them
  EXPECT_EQ(rows(), (Rows{"4", "", "", "7x", "y", "8"}));
  EXPECT_EQ(view.scrollback_lines, 3u);
}

TEST(TerminalScreen, RepeatsWithNothingToRepeatAreDroppedAndCountsClamped) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string row;
    uint16_t cursor_column;
  };
  const Case cases[] = {
      {"first thing", {"\x1b[b"}, "", 0},
      {"split across reads", {"\x1b", "[", "3b"}, "", 0},
      {"after controls and a reset", {"\x07\x1b" "c\x1b[2b"}, "", 0},
      {"inside a string", {"\x1b]0;title\x1b[b\x07"}, "", 0},
      {"after a shift escape", {"\x1b N\x1b[b"}, "", 0},
      {"after a zero-width mark", {"\xCC\x81\x1b[b"}, "", 0},
      {"after a mark that could not join", {"A\x1b[5G\xCC\x81\x1b[b"}, "A", 4},
      {"a control inside it", {"\x1b[2\x07" "b"}, "", 0},
      {"repeats a letter", {"x\x1b[", "2b"}, "xxx", 3},
      {"repeats box drawing", {"\xE2\x94\x80\x1b[3b"}, "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80", 4},
      {"a mark ending a run of text", {"ab\xE2\x94\x80\xCC\x81\x1b[b"}, "ab\xE2\x94\x80\xCC\x81", 3},
      {"a letter after a mark in one run", {"\xE2\x94\x80\xCC\x81x\x1b[b"}, "\xE2\x94\x80\xCC\x81xx", 3},
      {"a huge count fills the row", {"A\x1b[99999999999999999999999b"}, std::string(20, 'A'), 19},
      {"cancelled, then text", {"\x1b[1;2\x18" "b\x1b[b"}, "bb", 2},
      {"a private sequence is no repeat", {"\x1b[?b\x1b[>b\x1b[ b"}, "", 0},
      {"an intermediate before the bracket", {"\x1b [b"}, "", 0},
      {"non-ASCII inside an escape prints nothing", {"\x1b\xE2\x94\x80\x1b[b"}, "", 0},
      {"ESC _ starts no string", {"A\x1b[5G\x1b_\xCC\x81\x1b[b"}, "A", 4},
      {"a dropped sequence leaves no escape open", {"\x1b [b\x1bP\x01x\x1b\\m\x1b[b"}, "mm", 2},
      {"an unfinished escape leaves none open", {"\x04\x1b\xE2\x94\x80\x1b[b\t\xE2\x94\x80\x1b[b"}, "        \xE2\x94\x80\xE2\x94\x80", 10},
      {"a dropped sequence leaves no string open", {"\x1b]0;x\x1b[b\xE2\x94\x80\x1b[b"}, "\xE2\x94\x80\xE2\x94\x80", 2},
  };
  for (const Case& c : cases) {
    TerminalScreen screen(2, 20);
    for (const std::string& chunk : c.chunks) screen.feed(chunk);
    TerminalSnapshot view;
    screen.snapshot(view);
    EXPECT_EQ(terminal_row_text(view, 0), c.row) << c.name;
    EXPECT_EQ(view.cursor_column, c.cursor_column) << c.name;
  }
}

// libvterm writes a sequence's 17th parameter past its storage, over its own callbacks.
TEST(TerminalScreen, SequencesWithMoreThan16ParametersAreDroppedWhole) {
  auto ones = [](int count) {
    std::string params = "1";
    for (int i = 1; i < count; ++i) params += ";1";
    return params;
  };
  TerminalScreen screen(2, 20);
  screen.feed("\x1b[" + ones(16) + "mB\x1b[m\x1b[" + ones(17) + "mC\x1b[1;1;1:1;1;1;1;1;1;1;1;1;1;1;1;1;1mD");
  TerminalSnapshot view;
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 0), "BCD");
  EXPECT_TRUE(view.at(0, 0).bold);
  EXPECT_FALSE(view.at(0, 1).bold);
  EXPECT_FALSE(view.at(0, 2).bold);  // a colon separates parameters too
  // Nothing of such a sequence goes out, even when something else ends it.
  for (const char* end : {"\x1b", "\x18", "\xC3", "?"}) {
    TerminalOutputFilter filter;
    std::string out;
    filter_terminal_output(filter, "\x1b[" + ones(17) + end + "x", out);
    EXPECT_EQ(out.find("1;1"), std::string::npos) << end;
  }
}

// libvterm answers five status requests (DCS $ q) and crashes on any other.
TEST(TerminalScreen, OnlyTheStatusRequestsTheEmulatorKnowsAreAnswered) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string reply;
  };
  const Case cases[] = {
      {"graphic rendition", {"\x1b[1m\x1bP$qm\x1b\\"}, "\x1bP1$r1m\x1b\\"},
      {"scroll region, ended by BEL", {"\x1b[3;10r\x1bP$qr\x07"}, "\x1bP1$r3;10r\x1b\\"},
      {"side margins", {"\x1bP$qs\x1b\\"}, "\x1bP1$r1;80s\x1b\\"},
      {"cursor shape", {"\x1b[4 q\x1bP$q q\x1b\\"}, "\x1bP1$r4 q\x1b\\"},
      {"protection", {"\x1bP$q\"q\x1b\\"}, "\x1bP1$r2\"q\x1b\\"},
      {"split across reads", {"\x1bP$", "q", "m\x1b", "\\"}, "\x1bP1$rm\x1b\\"},
      {"a control inside still acts", {"\x1bP$q\nm\x1b\\\x1b[6n"}, "\x1bP1$rm\x1b\\\x1b[2;1R"},
      {"unknown", {"\x1bP$qx\x1b\\"}, ""},
      {"unknown, two bytes", {"\x1bP$q m\x1b\\"}, ""},
      {"empty", {"\x1bP$q\x1b\\"}, ""},
      {"longer than a known one", {"\x1bP$qmm\x1b\\"}, ""},
      {"a NUL inside, which the emulator skips", {"\x1bP$", std::string(1, '\0'), "qx\x1b\\"}, ""},
      {"after an intermediate", {"\x1b \x1bP$qx\x1b\\\x1b P$qx\x1b\\"}, ""},
      {"abandoned by another escape", {"\x1bP$qx\x1b[5n"}, "\x1b[0n"},
      {"cancelled", {"\x1bP$qx\x18\x1bP$qm\x1a"}, ""},
      {"another string", {"\x1bP+q544e\x1b\\\x1bP1$qx\x1b\\"}, ""},
  };
  for (const Case& c : cases) {
    TerminalScreen screen(24, 80);
    for (const std::string& chunk : c.chunks) screen.feed(chunk);
    EXPECT_EQ(screen.take_replies(), c.reply) << c.name;
  }
}

// libvterm keeps the scroll region's top, and the side margins' left edge, through a resize: a
// panel made smaller than the region's top left it a region of negative height, which its next
// scroll moved with a negative length. A resize now resets both to the whole screen.
TEST(TerminalScreen, AResizeLeavesNoScrollRegionOrMarginOutsideTheScreen) {
  struct Case {
    uint16_t rows, columns;
    const char* set;
    uint16_t new_rows, new_columns;
  };
  const Case cases[] = {
      {60, 80, "\x1b[30r", 20, 80},          {24, 80, "\x1b[20r", 10, 40},
      {24, 80, "\x1b[20r", 5, 80},           {24, 80, "\x1b[20r", 6, 80},
      {24, 80, "\x1b[10;20r", 5, 80},        {24, 80, "\x1b[10;20r", 6, 80},
      {24, 80, "\x1b[?69h\x1b[50;70s", 24, 30}, {24, 80, "\x1b[20r\x1b[?6h", 3, 10},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.set) + " to " + std::to_string(c.new_rows) + "x" + std::to_string(c.new_columns);
    TerminalScreen screen(c.rows, c.columns);
    screen.feed(c.set);
    screen.feed(numbered_lines(1, 3));
    screen.resize(c.new_rows, c.new_columns);
    screen.feed(numbered_lines(10, 19) + "\x1b[2L\x1b[M\x1b[3@\x1b[2P\x1bM\x1b" "D\x1b[S\x1b[T" + numbered_lines(20, 29));
    TerminalSnapshot view;
    screen.snapshot(view);
    // Lines scroll across the whole screen again: the last ones end at the bottom.
    EXPECT_EQ(terminal_row_text(view, view.rows - 1), "") << name;
    EXPECT_EQ(terminal_row_text(view, view.rows - 2), "line 29") << name;
    EXPECT_EQ(terminal_row_text(view, view.rows - 3), "line 28") << name;
    EXPECT_EQ(screen.take_replies(), "") << name;
  }
}

// The cursor, and the one saved on a bigger screen, stay inside the smaller one.
TEST(TerminalScreen, TheCursorStaysOnTheScreenThroughAResize) {
  {
    TerminalScreen screen(5, 10);
    screen.feed("\x1b[5;1H8\x1b[1;1H");  // its line, at the top, goes to the scroll-back
    screen.resize(3, 10);
    screen.feed("Z\x1b[6n");
    TerminalSnapshot view;
    screen.snapshot(view);
    EXPECT_EQ(terminal_row_text(view, 0), "Z");
    EXPECT_EQ(screen.take_replies(), "\x1b[1;2R");
  }
  TerminalScreen screen(24, 80);
  screen.feed("\x1b[20;70H\x1b" "7");
  screen.resize(10, 40);
  screen.feed("\x1b" "8X");
  TerminalSnapshot view;
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 9), std::string(39, ' ') + "X");
  screen.feed("\x1b" "8\x1b[6n");
  EXPECT_EQ(screen.take_replies(), "\x1b[10;40R");
}

// A repeat reaches the emulator only after a character it can repeat, wherever libvterm's parser
// would see one: it loops for ever on a repeat of nothing. Each case runs in a child with an alarm,
// so a loop fails the case instead of stopping the tests.
TEST(TerminalScreen, RepeatsAcrossLeadersIntermediatesAndParameters) {
  struct Case {
    const char* output;
    const char* row;
  };
  const Case cases[] = {
      {"\x1b[??1h\x1b[1b", ""},
      {"\x1b[??5h\x1b[1b", ""},
      {"\x1b[??1h\x1b[b", ""},
      {"\x1b[?1h\x1b[1b", ""},
      {"\x1b[<=1h\x1b[b", ""},
      {"\x1b[????????????????????1h\x1b[b", ""},
      {"\x1b[?1;2 x\x1b[b", ""},      // leader, parameters, intermediate: one whole sequence
      {"\x1b[1$ !p\x1b[b", ""},       // two intermediates
      {"\x1b[1 ;x\x1b[b", "xx"},      // a parameter after an intermediate ends the sequence, eaten
      {"\x1b[1?x\x1b[b", "xx"},       // so does a leader after a parameter
      {"\x1b[1\xC3x\x1b[b", "xx"},    // and a byte outside ASCII
      {"\x1b[1\x1b[b", ""},           // an escape starts another
      {"x\x1b[?2b", "x"},             // a private repeat is no repeat
      {"x\x1b[2 b", "x"},
      {"x\x1b[2;9b", "xxx"},
      {"x\x1b[0b", "xx"},
      {"x\x1b[C\xCC\x81\x1b[b", "x"},  // a mark that joins nothing
      {"\xC2\x85\x1b[b", ""},         // a C1 control written as UTF-8
      {"\x1b]0;\x1b[b\x07", ""},      // a string abandoned by the repeat's own escape
      {"\x1bP$q\x1b[b", ""},
      {"\x1b N\x1b[b", ""},
      {"\x1bN\x1b[b", ""},            // a single shift
      {"x\x1b" "c\x1b[b", "x"},       // a reset clears the screen but keeps the character to repeat
  };
  for (const Case& c : cases) {
    const std::string output = c.output;
    EXPECT_EXIT(
        {
          alarm(5);
          TerminalScreen screen(2, 20);
          screen.feed(output);
          TerminalSnapshot view;
          screen.snapshot(view);
          std::exit(terminal_row_text(view, 0) == c.row ? 0 : 3);
        },
        testing::ExitedWithCode(0), "")
        << output;
  }
}

// U+0080 to U+009F written as UTF-8 are C1 controls; libvterm printed them one cell wide to the
// left, so the cursor walked off the screen's left edge.
TEST(TerminalScreen, C1ControlsWrittenAsUtf8MoveNothing) {
  TerminalScreen screen(2, 20);
  screen.feed("ab\xC2\x85" "c\xC2\x80\xC2\x9F\r\xC2\x85\xC2\x85" "d\x1bHx");
  TerminalSnapshot view;
  screen.snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 0), "dxc");
  EXPECT_EQ(view.cursor_column, 2);
}

TEST(TerminalOutputFilter, KeepsOrdinaryOutputAndBoundsWhatItHolds) {
  TerminalOutputFilter filter;
  std::string out;
  const std::string ordinary = "\x1b[1;31mred\x1b[0m \xE7\x95\x8C\x1b]0;t\x07\x1b[?1049h\x1b(0q\r\n";
  filter_terminal_output(filter, ordinary, out);
  EXPECT_EQ(out, ordinary);
  out.clear();
  filter_terminal_output(filter, "A\x1b[0070000;5b", out);
  EXPECT_EQ(out, "A\x1b[65535b");
  // A sequence longer than anything real is dropped whole, and what follows goes through.
  out.clear();
  filter_terminal_output(filter, "\x1b[" + std::string(100000, '1') + "mok", out);
  EXPECT_EQ(out, "ok");
  EXPECT_TRUE(filter.held.empty());
  // Of the device control strings only the answered status requests go on; text after them does.
  out.clear();
  filter_terminal_output(filter, "a\x1bP$qx\x1b\\b\x1bP$qm\x1b\\c\x1bPq#0;2;0;0;0" + std::string(5000, '~') + "\x1b\\d", out);
  EXPECT_EQ(out, "ab\x1bP$qm\x1b\\cd");
  EXPECT_TRUE(filter.held.empty());
}

// Text and parameter bytes are taken in runs; byte by byte the filter must give the same output
// and end in the same state, also right at the limits on held sequences.
TEST(TerminalOutputFilter, RunsGiveWhatByteByByteGives) {
  auto params = [](int count, char separator) {
    std::string out = "1";
    for (int i = 1; i < count; ++i) out += std::string(1, separator) + "1";
    return out;
  };
  const std::string inputs[] = {
      "plain text \xC3\xA9\xE7\x95\x8C\xF0\x9F\x98\x80 and more\r\n",
      "\x1b[" + params(16, ';') + "mA\x1b[" + params(17, ';') + "mB\x1b[" + params(16, ':') + "mC",
      "\x1b[" + params(9, ';') + ":" + params(8, ':') + "mD",  // 17 parameters, both separators
      "\x1b[" + std::string(1022, '1') + "mE\x1b[" + std::string(1023, '1') + "mF",  // held: 1024, 1025
      "\x1b[12\n34mG\x1b[5\x1b[6mH\x1b[7\x18mI\x1b[?25;1hJ\x1b[1 qK\x1b[1?mL",
      "x\x1b[3bY\xCC\x81\x1b[2b\x7f\x1b[0070000;5b\x1b[>5;2b",
      "\x1b]0;title \xE6\x97\xA5\x07" "after\x1bP$qm\x1b\\\xC3",
  };
  for (const std::string& input : inputs) {
    TerminalOutputFilter whole;
    std::string expected;
    filter_terminal_output(whole, input, expected);
    TerminalOutputFilter bytes;
    std::string out;
    for (char ch : input) filter_terminal_output(bytes, std::string_view(&ch, 1), out);
    EXPECT_EQ(out, expected) << input;
    EXPECT_EQ(bytes.held, whole.held) << input;
    EXPECT_EQ(bytes.separators, whole.separators) << input;
    EXPECT_EQ(bytes.repeatable, whole.repeatable) << input;
    EXPECT_EQ(bytes.unfinished, whole.unfinished) << input;
  }
}

}  // namespace
}  // namespace zv
