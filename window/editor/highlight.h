// window/editor/highlight.h — Zovra syntax colouring: the lexer, the two palettes, the coloured run
// list that the code editor and the chat lay out, and the lexer state at each line's start, which
// lets the editor colour only the lines on screen as they are coloured in the whole text.
// Pure code: no toolkit, no state store, no frame guard.
//
//   lex_source(text, start)                       -> token spans with their class
//   highlight_source(text, width, dark, start)    -> HighlightJob (text, wrap width, coloured runs)
//   LineLexStates                                  -> the state where each line begins, kept across edits
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "window/rgba.h"

namespace zv {

enum class SyntaxClass : uint8_t { Plain, Keyword, Type, Call, Comment, Number, String, Count };

// One token: the byte range [begin, end) of the text.
struct SyntaxToken {
  size_t begin = 0;
  size_t end = 0;
  SyntaxClass kind = SyntaxClass::Plain;
  friend bool operator==(const SyntaxToken&, const SyntaxToken&) = default;
};

// Where the lexer stands at the start of a line. Only a string crosses a line feed, when a
// backslash escapes it: "a\ + line feed + b" is one string.
enum class LexState : uint8_t { Code, InString };

// Every byte of the text lies in exactly one token, in order. Adjacent plain characters are
// separate tokens. Never fails: unterminated strings and comments end at the end of the text.
// A text that starts InString starts with the rest of a string.
std::vector<SyntaxToken> lex_source(std::string_view text, LexState start = LexState::Code);

// The colour of a token class in the light (dark = false) or dark theme; always opaque.
Rgba8 syntax_color(SyntaxClass kind, bool dark) noexcept;

// Every run is drawn in the monospace family at this size, in its colour only: no background,
// italics, underline, strike-through, extra letter spacing or leading space, default line height.
inline constexpr float kHighlightFontSize = 13.5f;

struct HighlightRun {
  size_t begin = 0;  // byte range of HighlightJob::text
  size_t end = 0;
  Rgba8 color;
};

// A text laid out with coloured runs; wraps at wrap_width, breaks at line feeds, no row limit,
// left aligned.
struct HighlightJob {
  std::string text;
  float wrap_width = 0.0f;
  std::vector<HighlightRun> runs;  // one per token
};

// The dark flag is the theme's light/dark setting at the moment of the call.
HighlightJob highlight_source(std::string_view text, float wrap_width, bool dark, LexState start = LexState::Code);

// The lexer state at the start of every line of one text (line n begins after the n-th line
// feed), as lexing the whole text from its start reaches it.
class LineLexStates {
 public:
  size_t line_count() const noexcept { return states_.size(); }
  LexState at(size_t line) const noexcept { return line < states_.size() ? states_[line] : LexState::Code; }

  // After an edit of `text`: lines before `first` are unchanged, `first` begins at byte
  // first_start, and the lines after `last` hold the text they held before (moved by the change
  // in the number of lines, now line_count). Lexes from `first` and stops at the first line
  // after `last` whose start state is unchanged, so a keystroke costs a line or two.
  void update(std::string_view text, size_t first, size_t first_start, size_t last, size_t line_count);

 private:
  std::vector<LexState> states_{LexState::Code};  // the empty text: one line
};

}  // namespace zv
