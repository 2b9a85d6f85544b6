// tests/window/highlight_test.cpp — the Zovra lexer and its palettes.
#include "window/editor/highlight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

namespace zv {
namespace {

// Tokens written as "class:text" so a failing case reads like the source.
std::vector<std::string> lexed(std::string_view text) {
  // Indexed by the numeric value of token.kind, so the order must match the enumerators of
  // SyntaxClass. Reordering them mislabels every case, and a class numbered above 6 would read
  // past the array.
  static const char* kNames[] = {"plain", "keyword", "type", "call", "comment", "number", "string"};
  std::vector<std::string> out;
  for (const SyntaxToken& token : lex_source(text)) {
    out.push_back(std::string(kNames[size_t(token.kind)]) + ":" +
                  std::string(text.substr(token.begin, token.end - token.begin)));
  }
  return out;
}

// One row of the table: the source text and its complete token list in "class:text" form.
// Whitespace and line feeds are tokens too and need entries of their own.
struct LexCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};

// A word counts as a call only when the parenthesis follows at once: "go(" gives a call, "go (" a
// plain word. Keywords and types are recognised first, so "if(" and "int(" keep their class.
TEST(Highlight, LexesEachTokenClassAsSpecified) {
  // Plain ASCII characters outside words come out one token each, so two leading spaces need two
  // "plain: " entries. Bytes of a non-ASCII run stay together: C3 A9 is a single plain token, and
  // so is the cut-off sequence E2 82.
  const LexCase cases[] = {
      {"empty text", "", {}},
      {"call, then its parenthesis as plain", "go()", {"call:go", "plain:(", "plain:)"}},
      {"space before the parenthesis is plain", "go ()", {"plain:go", "plain: ", "plain:(", "plain:)"}},
      {"keyword before a parenthesis", "if(", {"keyword:if", "plain:("}},
      {"type before a parenthesis", "int(", {"type:int", "plain:("}},
      {"word at the very end is plain", "go", {"plain:go"}},
      {"case-sensitive keywords", "If IF fn", {"plain:If", "plain: ", "plain:IF", "plain: ", "keyword:fn"}},
      {"keyword prefix is a plain word", "iffy fnx", {"plain:iffy", "plain: ", "plain:fnx"}},
      {"long keywords", "continue return struct", {"keyword:continue", "plain: ", "keyword:return", "plain: ", "keyword:struct"}},
      {"types", "bool float str", {"type:bool", "plain: ", "type:float", "plain: ", "type:str"}},
      {"colon and at sign", "x: @gpu", {"plain:x", "keyword::", "plain: ", "keyword:@", "keyword:gpu"}},
      {"underscore starts a word", "_a1(", {"call:_a1", "plain:("}},
      {"comment to the line feed", "  # note \"x\"\nlet",
       {"plain: ", "plain: ", "comment:# note \"x\"", "plain:\n", "keyword:let"}},
      {"comment to the end of the text", "#", {"comment:#"}},
      {"hash inside a string", "\"a#b\"", {"string:\"a#b\""}},
      {"escaped quote does not end a string", "\"a\\\"b\" c", {"string:\"a\\\"b\"", "plain: ", "plain:c"}},
      {"line feed ends a string before itself", "\"ab\nfn", {"string:\"ab", "plain:\n", "keyword:fn"}},
      {"quote and final backslash", "x=\"\\", {"plain:x", "plain:=", "string:\"\\"}},
      {"unterminated string at the end", "\"abc", {"string:\"abc"}},
      {"numbers take letters, digits, _ and .", "1.5e3 0xFF 1_000", {"number:1.5e3", "plain: ", "number:0xFF", "plain: ", "number:1_000"}},
      {"minus is never part of a number", "-2-3", {"plain:-", "number:2", "plain:-", "number:3"}},
      {"non-ASCII letter is one plain run and ends a word", "ab\xC3\xA9" "cd(",
       {"plain:ab", "plain:\xC3\xA9", "call:cd", "plain:("}},
      {"four-byte character", "\xF0\x9F\x93\x8B", {"plain:\xF0\x9F\x93\x8B"}},
      {"broken UTF-8 still moves on", "\xE2\x82" "a", {"plain:\xE2\x82", "plain:a"}},
  };
  for (const LexCase& c : cases) EXPECT_EQ(lexed(c.text), c.tokens) << c.name;
}

// Both jobs use the same text, so only the palette differs between them.
TEST(Highlight, RunsCoverTheTextWithThemeColours) {
  std::string text = "fn main() {\n  let n: int = 42 # x\n}\n";
  HighlightJob light = highlight_source(text, 300.5f, false);
  HighlightJob dark = highlight_source(text, 300.5f, true);
  EXPECT_EQ(light.text, text);
  // An exact comparison works because 300.5 has an exact float representation.
  EXPECT_EQ(light.wrap_width, 300.5f);
  // One run per token: neighbours of the same colour, such as "(" and ")", are not merged. This is
  // an ASSERT because the runs are indexed further down.
  ASSERT_EQ(light.runs.size(), lex_source(text).size());
  // Holds the offset where the next run must begin. A gap or an overlap fails inside the loop, and
  // a tail left without a run fails at the comparison with text.size().
  size_t at = 0;
  for (const HighlightRun& run : light.runs) {
    EXPECT_EQ(run.begin, at);
    at = run.end;
  }
  EXPECT_EQ(at, text.size());
  // "fn" keyword, "main" call, "int" type, "42" number, "# x" comment.
  EXPECT_EQ(light.runs[0].color, Rgba8::hex(0x983CAA));
  EXPECT_EQ(dark.runs[0].color, Rgba8::hex(0xC792EA));
  // Index 2 is "main", since the space after "fn" takes index 1 as a token of its own.
  EXPECT_EQ(light.runs[2].color, Rgba8::hex(0x2864C8));
  EXPECT_EQ(dark.runs[2].color, Rgba8::hex(0x82AAFF));
  EXPECT_EQ(syntax_color(SyntaxClass::Plain, true), Rgba8::hex(0xE7E7EC));
  EXPECT_EQ(syntax_color(SyntaxClass::Type, false), Rgba8::hex(0x148282));
  EXPECT_EQ(syntax_color(SyntaxClass::Comment, true), Rgba8::hex(0x696E80));
  EXPECT_EQ(syntax_color(SyntaxClass::Number, false), Rgba8::hex(0xBE6414));
  EXPECT_EQ(syntax_color(SyntaxClass::String, true), Rgba8::hex(0xA5D6A7));
}

// The whole text's tokens, cut where a line begins (only a string runs over a line feed).
std::vector<SyntaxToken> cut_at_lines(std::string_view text, std::vector<SyntaxToken> tokens) {
  std::vector<SyntaxToken> out;
  for (SyntaxToken token : tokens) {
    for (size_t feed = text.find('\n', token.begin); feed != std::string_view::npos && feed + 1 < token.end;
         feed = text.find('\n', feed + 1)) {
      out.push_back({token.begin, feed + 1, token.kind});
      token.begin = feed + 1;
    }
    out.push_back(token);
  }
  return out;
}

// Each line lexed alone from the state kept at its start, as the editor colours the lines on screen.
std::vector<SyntaxToken> lexed_by_line(std::string_view text, const LineLexStates& states) {
  std::vector<SyntaxToken> out;
  size_t line = 0;
  // With <= the loop still visits the empty line after a final line feed, which needs a state in
  // states as well even though it yields no tokens.
  for (size_t start = 0; start <= text.size(); ++line) {
    const size_t feed = text.find('\n', start);
    // The line keeps its line feed, so that the feed's own token, or the escaped feed inside a
    // string, appears here just as in the whole text.
    const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    for (SyntaxToken token : lex_source(text.substr(start, end - start), states.at(line))) {
      // Token offsets count from the line's start, so they are shifted back to offsets in the
      // whole text before the comparison.
      out.push_back({token.begin + start, token.end + start, token.kind});
    }
    if (feed == std::string_view::npos) break;
    start = end;
  }
  return out;
}

// Counts feeds plus one: an empty text has one line and "a\n" has two. LineLexStates must report
// the same number.
size_t lines_of(std::string_view text) { return size_t(std::count(text.begin(), text.end(), '\n')) + 1; }

// Compares two routes to the same tokens: lexing each line alone from its stored state, and lexing
// the whole text at once and then cutting at the line starts.
TEST(Highlight, EachLineLexesFromItsStartStateAsInTheWholeText) {
  // Unterminated strings, comments, a trailing backslash, a multi-byte character, and strings
  // whose backslash escapes the line feed: one string runs on over one, two and no more lines.
  const std::string_view texts[] = {
      "let s = \"open\n"
      "x # note \"quoted\n"
      "\"esc\\\"aped\" 12.5e3 f(\\\n"
      "caf\xc3\xa9 return\n"
      "\"end\\",
      "\"a\\\nb\" fn\n",
      "x = \"one\\\ntwo\\\nthree\" # c\n\"",
      "\"a\\\n\nfn \"\\\n",
      "# \"a\\\nfn",
      // A backslash before a line feed outside a string, after an escaped backslash, in a
      // comment, and a string that closes and opens again on a line joined to the next.
      "x \\\n\"a\\\\\nb\"\n# c\\\n\"d\\\ne\" \"f\\\ng\"\n",
  };
  for (std::string_view text : texts) {
    LineLexStates states;
    // The arguments are the text, the first changed line, that line's start offset, the last
    // changed line and the line count. Naming all the lines as changed builds the states from
    // nothing.
    states.update(text, 0, 0, lines_of(text) - 1, lines_of(text));
    ASSERT_EQ(states.line_count(), lines_of(text));
    EXPECT_EQ(lexed_by_line(text, states), cut_at_lines(text, lex_source(text))) << text;
  }
  LineLexStates states;
  const std::string_view joined = "\"a\\\nb\" fn";
  states.update(joined, 0, 0, 1, 2);
  EXPECT_EQ(states.at(1), LexState::InString);
  // Begun inside a string, the lexer takes b and the closing quote as the string's rest, 0..2,
  // then returns to normal for the space and "fn". Begun in the normal state, b would be a plain
  // word and the quote would open a string.
  EXPECT_EQ(lex_source("b\" fn", LexState::InString),
            (std::vector<SyntaxToken>{{0, 2, SyntaxClass::String}, {2, 3, SyntaxClass::Plain}, {3, 5, SyntaxClass::Keyword}}));
}

// Edits in the middle keep the states of the whole text, whether they open, close or move a string
// over line feeds, add or remove lines.
TEST(Highlight, LineStatesFollowEditsFromTheFirstChangedLine) {
  // The offset and the removed length are bytes in base; the inserted text takes the removed
  // part's place.
  struct Edit {
    const char* name;
    size_t at, removed;
    std::string inserted;
  };
  const std::string base = "a\nb \"c\nd\ne\" f\ng\n\"h\\\ni\"\nj";
  const Edit edits[] = {
      {"a backslash joins two lines into one string", 6, 0, "\\"},
      {"the joining backslash removed", 24, 1, ""},
      {"lines inserted inside a joined string", 20, 0, "x\\\ny\\\n"},
      {"a quote that opens a string over later lines", 0, 0, "\"\\\n"},
      {"a change that flips the lines after it", 15, 0, "\"\\"},
      {"lines removed", 2, 8, ""},
      {"the whole text replaced", 0, base.size(), "\"\\\n\\\n\\\n"},
      {"an edit on the last line", base.size(), 0, "\"\\"},
  };
  for (const Edit& edit : edits) {
    std::string text = base;
    LineLexStates states;
    // States are first built for the unedited text, so that the second update has old entries to
    // reuse or move.
    states.update(text, 0, 0, lines_of(text) - 1, lines_of(text));
    text.replace(edit.at, edit.removed, edit.inserted);
    // Offset just past the inserted text, measured in the edited text. The last changed line is
    // therefore counted in new lines, not in those of base.
    const size_t end = edit.at + edit.inserted.size();
    const size_t first = size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(edit.at), '\n'));
    const size_t last = size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(end), '\n'));
    const size_t first_start = first == 0 ? 0 : text.rfind('\n', edit.at - 1) + 1;
    states.update(text, first, first_start, last, lines_of(text));
    // The reference: states built from the edited text alone, without any history.
    LineLexStates fresh;
    fresh.update(text, 0, 0, lines_of(text) - 1, lines_of(text));
    ASSERT_EQ(states.line_count(), fresh.line_count()) << edit.name;
    // Lines after the last edited one are compared too, since a string opened or closed by the
    // edit can change the states further down.
    for (size_t line = 0; line < fresh.line_count(); ++line) EXPECT_EQ(states.at(line), fresh.at(line)) << edit.name << " line " << line;
    // Checked against the lexer as well, because an error shared by both updates would pass the
    // comparison above.
    EXPECT_EQ(lexed_by_line(text, states), cut_at_lines(text, lex_source(text))) << edit.name;
  }
}

}  // namespace
}  // namespace zv
