// tests/window/highlight_test.cpp — the Zovra lexer and its palettes.
#include "window/editor/highlight.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace zv {
namespace {

// Tokens written as "class:text" so a failing case reads like the source.
std::vector<std::string> lexed(std::string_view text) {
  static const char* kNames[] = {"plain", "keyword", "type", "call", "comment", "number", "string"};
  std::vector<std::string> out;
  for (const SyntaxToken& token : lex_source(text)) {
    out.push_back(std::string(kNames[size_t(token.kind)]) + ":" +
                  std::string(text.substr(token.begin, token.end - token.begin)));
  }
  return out;
}

struct LexCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};

TEST(Highlight, LexesEachTokenClassAsSpecified) {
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

TEST(Highlight, RunsCoverTheTextWithThemeColours) {
  std::string text = "fn main() {\n  let n: int = 42 # x\n}\n";
  HighlightJob light = highlight_source(text, 300.5f, false);
  HighlightJob dark = highlight_source(text, 300.5f, true);
  EXPECT_EQ(light.text, text);
  EXPECT_EQ(light.wrap_width, 300.5f);
  ASSERT_EQ(light.runs.size(), lex_source(text).size());
  size_t at = 0;
  for (const HighlightRun& run : light.runs) {
    EXPECT_EQ(run.begin, at);
    at = run.end;
  }
  EXPECT_EQ(at, text.size());
  // "fn" keyword, "main" call, "int" type, "42" number, "# x" comment.
  EXPECT_EQ(light.runs[0].color, Rgba8::hex(0x983CAA));
  EXPECT_EQ(dark.runs[0].color, Rgba8::hex(0xC792EA));
  EXPECT_EQ(light.runs[2].color, Rgba8::hex(0x2864C8));
  EXPECT_EQ(dark.runs[2].color, Rgba8::hex(0x82AAFF));
  EXPECT_EQ(syntax_color(SyntaxClass::Plain, true), Rgba8::hex(0xE7E7EC));
  EXPECT_EQ(syntax_color(SyntaxClass::Type, false), Rgba8::hex(0x148282));
  EXPECT_EQ(syntax_color(SyntaxClass::Comment, true), Rgba8::hex(0x696E80));
  EXPECT_EQ(syntax_color(SyntaxClass::Number, false), Rgba8::hex(0xBE6414));
  EXPECT_EQ(syntax_color(SyntaxClass::String, true), Rgba8::hex(0xA5D6A7));
}

TEST(Highlight, EachLineLexesAloneAsInTheWholeText) {
  // Unterminated strings, comments, a trailing backslash and a multi-byte character: none may
  // carry a token over a line feed, or the editor's lines-on-screen colouring would differ.
  const std::string_view text =
      "let s = \"open\n"
      "x # note \"quoted\n"
      "\"esc\\\"aped\" 12.5e3 f(\\\n"
      "caf\xc3\xa9 return\n"
      "\"end\\";
  std::vector<SyntaxToken> whole = lex_source(text);
  std::vector<SyntaxToken> by_line;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    for (SyntaxToken token : lex_source(text.substr(start, end - start))) {
      by_line.push_back({token.begin + start, token.end + start, token.kind});
    }
    if (end < text.size()) by_line.push_back({end, end + 1, SyntaxClass::Plain});  // the line feed
    start = end + 1;
  }
  ASSERT_EQ(whole.size(), by_line.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].begin, by_line[i].begin) << i;
    EXPECT_EQ(whole[i].end, by_line[i].end) << i;
    EXPECT_EQ(whole[i].kind, by_line[i].kind) << i;
  }
}

}  // namespace
}  // namespace zv
