// tests/window/editor_core_test.cpp — the code editor's editing core: the gutter, edits with
// undo and redo, word steps, and the soft-wrap model that maps offsets to rows and back.
#include "window/editor/editor_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zv {
namespace {

TEST(EditorGutter, NumbersEverySourceLineInAtLeastTwoColumns) {
  struct Case {
    std::string text;
    std::string gutter_start;
    size_t lines;
    int width;
  };
  std::string hundred(99, '\n');  // 100 lines
  const Case cases[] = {
      {"", " 1\n", 1, 2},               // the empty text still has its one line
      {"x", " 1\n", 1, 2},
      {"x\n", " 1\n 2\n", 2, 2},         // a final line feed opens a counted empty line
      {hundred, "  1\n  2\n", 100, 3},
  };
  for (const Case& c : cases) {
    const std::string gutter = editor_gutter_text(c.text);
    EXPECT_EQ(editor_line_count(c.text), c.lines);
    EXPECT_EQ(editor_gutter_width(c.lines), c.width);
    EXPECT_EQ(gutter.substr(0, c.gutter_start.size()), c.gutter_start);
    EXPECT_EQ(gutter.size(), c.lines * size_t(c.width + 1));
  }
  EXPECT_TRUE(editor_gutter_text(hundred).ends_with("100\n"));
}

TEST(EditorBuffer, TypingJoinsOneUndoStepAndLineFeedsSplitThem) {
  EditorBuffer b;
  for (const char* part : {"l", "e", "t", "\n", "x", "\xC3\xA9"}) b.replace_selection(part, EditorBuffer::Edit::Typing);
  EXPECT_EQ(b.text(), "let\nx\xC3\xA9");
  ASSERT_TRUE(b.undo());
  EXPECT_EQ(b.text(), "let\n");
  ASSERT_TRUE(b.undo());
  EXPECT_EQ(b.text(), "let");
  ASSERT_TRUE(b.undo());
  EXPECT_EQ(b.text(), "");
  EXPECT_FALSE(b.undo());
  ASSERT_TRUE(b.redo());
  ASSERT_TRUE(b.redo());
  EXPECT_EQ(b.text(), "let\n");
  EXPECT_EQ(b.cursor(), 4u);
  b.replace_selection("y", EditorBuffer::Edit::Typing);  // a new edit drops what could be redone
  EXPECT_FALSE(b.redo());
}

TEST(EditorBuffer, CutPasteAndUndoRestoreTextAndSelection) {
  EditorBuffer b;
  b.reload("let total = 42");
  b.select(14, 11);  // selected backwards, as shift+left does
  EXPECT_EQ(b.selected(), " 42");
  b.replace_selection({}, EditorBuffer::Edit::Cut);
  EXPECT_EQ(b.text(), "let total =");
  b.move_to(0, false);
  b.replace_selection(" 42", EditorBuffer::Edit::Paste);
  EXPECT_EQ(b.text(), " 42let total =");
  b.undo();
  EXPECT_EQ(b.text(), "let total =");
  b.undo();
  EXPECT_EQ(b.text(), "let total = 42");
  EXPECT_EQ(b.selected(), " 42");
  EXPECT_EQ(b.cursor(), 11u);
}

TEST(EditorBuffer, StepsNeverSplitACharacterAndWordsStopAtPunctuation) {
  EditorBuffer b;
  b.reload("a\xE2\x82\xAC" "b foo.bar(x)");  // a, the euro sign, b
  EXPECT_EQ(utf8_next(b.text(), 1), 4u);
  EXPECT_EQ(utf8_prev(b.text(), 4), 1u);
  b.move_to(2, false);  // inside the euro sign: snapped to its start
  EXPECT_EQ(b.cursor(), 1u);
  b.move_to(4, false);
  b.erase_backward(false);
  EXPECT_EQ(b.text(), "ab foo.bar(x)");
  EXPECT_EQ(b.word_right(0), 3u);   // "ab" and the space after it
  EXPECT_EQ(b.word_right(3), 6u);   // "foo"
  EXPECT_EQ(b.word_left(10), 7u);   // back over "bar"
  size_t begin = 0, end = 0;
  b.word_at(8, begin, end);
  EXPECT_EQ(b.text().substr(begin, end - begin), "bar");
  b.word_at(6, begin, end);
  EXPECT_EQ(b.text().substr(begin, end - begin), ".");
}

TEST(EditorBuffer, ReloadKeepsTheCursorWhereItFitsAndDropsHistory) {
  EditorBuffer b;
  b.replace_selection("a long line", EditorBuffer::Edit::Typing);
  b.reload("short");
  EXPECT_EQ(b.cursor(), 5u);
  EXPECT_FALSE(b.can_undo());
}

// A text set from outside is one step of the history: undo gives back exactly the text before
// it with its cursor and selection, redo the new text; typing after it is a step of its own.
TEST(EditorBuffer, AnOutsideReplacementIsOneUndoStep) {
  const std::pair<std::string, std::string> cases[] = {
      {"fn main():\n    print(1)\n", "fn main():\n    print(2)\n"},  // one byte in the middle
      {"abc", "xyz"},                                                    // nothing in common
      {"same start", "same start and more"},
      {"a\xE2\x82\xAC", "a\xE2\x82\xAB"},  // the euro sign and the dong sign share two bytes
      {"aaaa", "aa"},                        // the common start and end overlap
      {"", "from nothing"},
      {"to nothing", ""},
  };
  for (const auto& [before, after] : cases) {
    EditorBuffer b;
    b.reload(before);
    b.select(1, before.size());
    b.replace_all(after);
    EXPECT_EQ(b.text(), after) << before;
    ASSERT_TRUE(b.undo()) << before;
    EXPECT_EQ(b.text(), before);
    EXPECT_EQ(b.anchor(), std::min<size_t>(1, before.size())) << before;
    EXPECT_EQ(b.cursor(), before.size()) << before;
    EXPECT_FALSE(b.undo()) << before;
    ASSERT_TRUE(b.redo()) << before;
    EXPECT_EQ(b.text(), after) << before;
    b.move_to(b.text().size(), false);
    b.replace_selection("!", EditorBuffer::Edit::Typing);
    ASSERT_TRUE(b.undo());
    EXPECT_EQ(b.text(), after) << "typing joined the replacement of " << before;
  }
  // The same text again is no step.
  EditorBuffer b;
  b.reload("kept");
  b.replace_all("kept");
  EXPECT_FALSE(b.can_undo());
}

// A text taken in from outside keeps the cursor and the selection on the text they were on.
TEST(EditorBuffer, ATextTakenInMovesTheCursorAndSelectionWithTheirText) {
  struct Case {
    const char* name;
    std::string before, after;
    size_t anchor, cursor;              // in the text before
    size_t anchor_after, cursor_after;  // in the text after
  };
  const std::string lines = "let a = 1\nlet b = 2\nlet c = 3\n";
  const size_t end_of_b = lines.find("2") + 1;
  const Case cases[] = {
      {"sixteen bytes inserted above", lines, "# sixteen bytes\n" + lines, end_of_b, end_of_b, end_of_b + 16, end_of_b + 16},
      {"a line deleted above", lines, lines.substr(10), end_of_b, end_of_b, end_of_b - 10, end_of_b - 10},
      {"a change after the cursor", lines, lines + "let d = 4\n", 3, 3, 3, 3},
      {"deleted around the cursor", lines, "let a = 1\nlet c = 3\n", 16, 16, 14, 14},
      {"replaced across the cursor", "x = 10\ny", "x = 2345\ny", 5, 5, 8, 8},
      {"replaced before the cursor", "x = 10\ny", "x = 2000\ny", 6, 6, 8, 8},
      {"a selection spanning the change", lines, "let a = 1\nlet bee = 22\nlet c = 3\n", 2, 24, 2, 27},
      {"a selection after the change, backwards", lines, "# \n" + lines, 18, 14, 21, 17},
      {"inserted right at the cursor", "ab", "aXb", 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorBuffer b;
    b.reload(c.before);
    b.select(c.anchor, c.cursor);
    const std::string selected(b.selected());
    b.take_in(c.after);
    EXPECT_EQ(b.text(), c.after);
    EXPECT_EQ(b.anchor(), c.anchor_after);
    EXPECT_EQ(b.cursor(), c.cursor_after);
    EXPECT_FALSE(b.can_undo()) << "the text from outside became an undo step";
  }
}

// Undo takes back the user's own steps across a text taken in, never the outside change; a step
// that touched the changed span is dropped with those before it.
TEST(EditorBuffer, UndoAcrossATextTakenInKeepsTheOutsideChange) {
  EditorBuffer b;
  b.reload("one\ntwo\nthree\n");
  b.move_to(3, false);
  b.replace_selection("!", EditorBuffer::Edit::Typing);  // "one!"
  b.move_to(b.text().size(), false);
  b.replace_selection("four\n", EditorBuffer::Edit::Paste);
  b.take_in(std::string("one!\ntwo and theirs\nthree\nfour\n"));  // another person's edit between them
  ASSERT_TRUE(b.undo());
  EXPECT_EQ(b.text(), "one!\ntwo and theirs\nthree\n");
  ASSERT_TRUE(b.undo());
  EXPECT_EQ(b.text(), "one\ntwo and theirs\nthree\n");
  EXPECT_EQ(b.cursor(), 3u);
  EXPECT_FALSE(b.undo());
  ASSERT_TRUE(b.redo());
  EXPECT_EQ(b.text(), "one!\ntwo and theirs\nthree\n");

  EditorBuffer touched;
  touched.reload("abc");
  touched.move_to(3, false);
  touched.replace_selection("d", EditorBuffer::Edit::Typing);
  touched.take_in(std::string("abcD"));  // the outside change rewrote the user's "d"
  EXPECT_FALSE(touched.undo());
  EXPECT_EQ(touched.text(), "abcD");
}

TEST(EditorWrap, LongLinesWrapAtWordsAndTheGutterCountsSourceLines) {
  const std::string text = "fn one two three\nx\n\t\tab\nnospacesatallhere";
  EditorWrap wrap;
  wrap.build(text, 8);
  EXPECT_EQ(wrap.line_count(), 4u);
  // "fn one " | "two " | "three"; "x"; tabs to column 8 then "ab"; 17 letters cut at 8.
  EXPECT_EQ(wrap.row_count(), 3u + 1u + 2u + 3u);
  EXPECT_EQ(wrap.first_row(1), 3u);
  EXPECT_EQ(wrap.line_of_row(4), 2u);
  size_t begin = 0, end = 0;
  wrap.row_range(text, 1, begin, end);
  EXPECT_EQ(text.substr(begin, end - begin), "two ");
  size_t row = 0;
  int column = 0;
  wrap.locate(text, text.find("three") + 2, row, column);
  EXPECT_EQ(row, 2u);
  EXPECT_EQ(column, 2);
  wrap.locate(text, text.find("ab") + 1, row, column);
  EXPECT_EQ(row, 5u);  // the tabs filled row 4
  EXPECT_EQ(column, 1);
  EXPECT_EQ(wrap.offset_at(text, 0, 3.4f), 3u);
  EXPECT_EQ(wrap.offset_at(text, 3, 40.0f), text.find("x") + 1);  // past the end: the line's end
  wrap.build(text, 80);
  EXPECT_EQ(wrap.row_count(), 4u);
}

// No row table is kept while every line is one row, and one is built when a line wraps: edits
// that cross between the two map rows, lines and offsets as a fresh build of the same text does.
TEST(EditorWrap, EditsIntoAndOutOfWrappingMapLikeAFreshBuild) {
  struct Edit {
    const char* what;
    size_t at, removed;
    const char* inserted;
    bool rows_are_lines;
  } edits[] = {
      {"a line made long enough to wrap", 4, 0, " and more words", false},
      {"lines added after the wrapped one", 23, 0, "\ngh\nij", false},
      {"the long part cut: no line wraps", 4, 15, "", true},
      {"a short line added", 8, 0, "\nkl", true},
      {"a line too long for a row pasted", 11, 0, "\nnospacesatallhere", false},
      {"lines joined around it", 5, 1, "", false},
      {"everything replaced by one short line", 0, 34, "x", true},
      {"a tab that reaches the edge", 0, 0, "\t\t", false},
  };
  const int columns = 8;
  std::string text = "ab\ncd\nef";
  EditorWrap wrap;
  wrap.build(text, columns);
  EXPECT_TRUE(wrap.rows_are_lines());
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    ASSERT_LE(edit.at + edit.removed, text.size());
    text.replace(edit.at, edit.removed, edit.inserted);
    wrap.update(text, edit.at, edit.at + std::strlen(edit.inserted));
    EditorWrap fresh;
    fresh.build(text, columns);
    EXPECT_EQ(wrap.rows_are_lines(), edit.rows_are_lines);
    EXPECT_EQ(fresh.rows_are_lines(), edit.rows_are_lines);
    ASSERT_EQ(wrap.line_count(), fresh.line_count());
    ASSERT_EQ(wrap.row_count(), fresh.row_count());
    for (size_t line = 0; line < fresh.line_count(); ++line) {
      EXPECT_EQ(wrap.line_start(line), fresh.line_start(line)) << "line " << line;
      EXPECT_EQ(wrap.first_row(line), fresh.first_row(line)) << "line " << line;
    }
    for (size_t row = 0; row < fresh.row_count(); ++row) {
      EXPECT_EQ(wrap.line_of_row(row), fresh.line_of_row(row)) << "row " << row;
      size_t begin = 0, end = 0, fresh_begin = 0, fresh_end = 0;
      wrap.row_range(text, row, begin, end);
      fresh.row_range(text, row, fresh_begin, fresh_end);
      EXPECT_EQ(begin, fresh_begin) << "row " << row;
      EXPECT_EQ(end, fresh_end) << "row " << row;
      for (int column = 0; column <= columns + 1; ++column) {
        EXPECT_EQ(wrap.offset_at(text, row, float(column)), fresh.offset_at(text, row, float(column))) << "row " << row;
      }
    }
    for (size_t pos = 0; pos <= text.size(); ++pos) {
      size_t row = 0, fresh_row = 0;
      int column = 0, fresh_column = 0;
      wrap.locate(text, pos, row, column);
      fresh.locate(text, pos, fresh_row, fresh_column);
      EXPECT_EQ(row, fresh_row) << "offset " << pos;
      EXPECT_EQ(column, fresh_column) << "offset " << pos;
    }
  }
}

// The range the editor re-lexes from: every byte outside it is where it was before the edits of
// one frame, counted from either end; edits, undo and redo in one frame widen one range.
TEST(EditorBuffer, ChangedRangeCoversEveryEditSinceItWasTaken) {
  struct Case {
    const char* name;
    void (*edits)(EditorBuffer&);
  } cases[] = {
      {"typing", [](EditorBuffer& b) { b.move_to(4, false); b.replace_selection("xy", EditorBuffer::Edit::Typing); }},
      {"a deletion", [](EditorBuffer& b) { b.select(2, 9); b.erase_backward(false); }},
      {"two edits apart, the later one first",
       [](EditorBuffer& b) {
         b.move_to(12, false);
         b.replace_selection("\n\n", EditorBuffer::Edit::Paste);
         b.move_to(1, false);
         b.erase_forward(false);
       }},
      {"an edit inside the range so far",
       [](EditorBuffer& b) {
         b.select(3, 8);
         b.replace_selection("long insertion", EditorBuffer::Edit::Paste);
         b.select(5, 20);
         b.replace_selection("", EditorBuffer::Edit::Cut);
       }},
      {"undo and redo", [](EditorBuffer& b) { b.move_to(6, false); b.replace_selection("zz", EditorBuffer::Edit::Typing); b.undo(); b.redo(); b.undo(); }},
      {"a reload", [](EditorBuffer& b) { b.reload("other"); }},
  };
  for (const Case& c : cases) {
    EditorBuffer b;
    b.reload("line one\nline two\nline three");
    size_t begin = 0, end = 0;
    ASSERT_TRUE(b.take_changed_range(begin, end));
    EXPECT_FALSE(b.take_changed_range(begin, end)) << "taken once";
    const std::string before(b.text());
    c.edits(b);
    ASSERT_TRUE(b.take_changed_range(begin, end)) << c.name;
    const std::string after(b.text());
    ASSERT_LE(begin, end) << c.name;
    ASSERT_LE(end, after.size()) << c.name;
    const size_t tail = after.size() - end;
    ASSERT_LE(begin + tail, before.size()) << c.name;
    EXPECT_EQ(after.substr(0, begin), before.substr(0, begin)) << c.name;
    EXPECT_EQ(after.substr(end), before.substr(before.size() - tail)) << c.name;
  }
}

TEST(EditorWrap, EmptyTextAndWideCharacters) {
  EditorWrap wrap;
  wrap.build("", 10);
  EXPECT_EQ(wrap.row_count(), 1u);
  const std::string wide = "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD";  // three CJK characters, 2 columns each
  wrap.build(wide, 4);
  EXPECT_EQ(wrap.row_count(), 2u);
  size_t row = 0;
  int column = 0;
  wrap.locate(wide, 3, row, column);
  EXPECT_EQ(column, 2);
}

// The editing core against a plain string: random edits, undo and redo over text with multi-byte
// characters and CRLF line ends. After every step the text, cursor and selection match the model,
// and the line index and wrap rows kept up by the changed range match ones built from scratch.
class PlainModel {
 public:
  std::string text;
  size_t cursor = 0, anchor = 0;

  // Replaces the selection; undo gives back the text and the selection as they were, redo the
  // text after it with the cursor behind what was put in.
  void replace_selection(const std::string& with) {
    const size_t begin = std::min(cursor, anchor), end = std::max(cursor, anchor);
    if (begin == end && with.empty()) return;
    Step step{text, "", cursor, anchor, begin + with.size()};
    text.replace(begin, end - begin, with);
    step.after = text;
    cursor = anchor = step.cursor_after;
    undo_.push_back(std::move(step));
    redo_.clear();
  }
  bool undo() {
    if (undo_.empty()) return false;
    const Step& step = undo_.back();
    text = step.before;
    cursor = step.cursor_before;
    anchor = step.anchor_before;
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
    return true;
  }
  bool redo() {
    if (redo_.empty()) return false;
    const Step& step = redo_.back();
    text = step.after;
    cursor = anchor = step.cursor_after;
    undo_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return true;
  }
  // The start of the character before `pos`, found without the core's own helpers.
  size_t previous_start(size_t pos) const {
    if (pos == 0) return 0;
    do --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
    return pos;
  }
  size_t next_start(size_t pos) const {
    if (pos >= text.size()) return text.size();
    do ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
    return pos;
  }
  // A random offset moved back onto a character start.
  size_t character_start(std::mt19937& random) const {
    size_t pos = std::uniform_int_distribution<size_t>(0, text.size())(random);
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
  }

 private:
  struct Step {
    std::string before, after;
    size_t cursor_before, anchor_before, cursor_after;
  };
  std::vector<Step> undo_, redo_;
};

TEST(EditorBuffer, RandomEditsUndoAndRedoMatchAPlainString) {
  const char* const kPieces[] = {"a", "fn ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE4\xB8\xAD",
                                 "\r\n", "\n", "\t", " ", "word_with_no_space_at_all", "\"str\""};
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    const auto piece = [&] {
      std::string out;
      for (int n = std::uniform_int_distribution<int>(1, 4)(random); n > 0; --n) {
        out += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(random)];
      }
      return out;
    };
    PlainModel model;
    model.text = "let x = 1\r\n\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xE4\xB8\xAD\n\n# done";
    // Two buffers take the same steps: one hands its changed range to its wrap after every step,
    // the other after every third, joining the edits of several steps as a frame does.
    struct Follower {
      EditorBuffer buffer;
      EditorWrap wrap;
      int every;
    } followers[] = {{{}, {}, 1}, {{}, {}, 3}};
    const int columns = 7;
    for (Follower& f : followers) {
      f.buffer.reload(model.text);
      f.wrap.build(f.buffer.text(), columns);
      size_t begin = 0, end = 0;
      f.buffer.take_changed_range(begin, end);
    }
    for (int step = 0; step < 400; ++step) {
      const int action = std::uniform_int_distribution<int>(0, 9)(random);
      const size_t from = model.character_start(random), to = model.character_start(random);
      const std::string with = action <= 2 ? piece() : "";
      std::string what;
      if (action <= 4) {  // paste at a cursor or over a selection, or cut a selection
        for (Follower& f : followers) {
          f.buffer.select(from, to);
          f.buffer.replace_selection(with, action <= 2 ? EditorBuffer::Edit::Paste : EditorBuffer::Edit::Cut);
        }
        model.anchor = from;
        model.cursor = to;
        model.replace_selection(with);
        what = action <= 2 ? "paste" : "cut";
      } else if (action <= 6) {  // one character back or forward: it is the selection undo restores
        const bool back = action == 5;
        for (Follower& f : followers) {
          f.buffer.move_to(from, false);
          back ? f.buffer.erase_backward(false) : f.buffer.erase_forward(false);
        }
        model.cursor = from;
        model.anchor = back ? model.previous_start(from) : model.next_start(from);
        model.replace_selection("");
        what = back ? "backspace" : "delete";
      } else if (action <= 8) {
        const bool undone = model.undo();
        for (Follower& f : followers) EXPECT_EQ(f.buffer.undo(), undone);
        what = "undo";
      } else {
        const bool redone = model.redo();
        for (Follower& f : followers) EXPECT_EQ(f.buffer.redo(), redone);
        what = "redo";
      }
      const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", " + what;
      EditorWrap fresh;
      fresh.build(model.text, columns);
      std::vector<size_t> starts{0};
      for (size_t i = 0; i < model.text.size(); ++i) {
        if (model.text[i] == '\n') starts.push_back(i + 1);
      }
      for (Follower& f : followers) {
        ASSERT_EQ(f.buffer.text(), model.text) << where;
        ASSERT_EQ(f.buffer.cursor(), model.cursor) << where;
        ASSERT_EQ(f.buffer.anchor(), model.anchor) << where;
        if (step % f.every != 0) continue;
        size_t begin = 0, end = 0;
        if (f.buffer.take_changed_range(begin, end)) f.wrap.update(f.buffer.text(), begin, end);
        ASSERT_EQ(f.wrap.line_count(), starts.size()) << where;
        for (size_t line = 0; line < starts.size(); ++line) {
          ASSERT_EQ(f.wrap.line_start(line), starts[line]) << where << ", line " << line;
          ASSERT_EQ(f.wrap.first_row(line), fresh.first_row(line)) << where << ", line " << line;
        }
        ASSERT_EQ(f.wrap.row_count(), fresh.row_count()) << where;
      }
    }
  }
}

}  // namespace
}  // namespace zv
