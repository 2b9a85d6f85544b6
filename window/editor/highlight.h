// window/editor/highlight.h — Zovra syntax colouring: the lexer, the two palettes, the coloured run
// list that the code editor and the chat lay out. Tokens never run across a line feed: lexing
// from any line's start gives that line's tokens, which the editor relies on to colour only the
// lines on screen.
// Pure code: no toolkit, no state store, no frame guard.
//
//   lex_source(text)                       -> token spans with their class
//   highlight_source(text, width, dark)    -> HighlightJob (text, wrap width, coloured runs)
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

// Every byte of the text lies in exactly one token, in order. Adjacent plain characters are
// separate tokens. Never fails: unterminated strings and comments end at the end of the text.
std::vector<SyntaxToken> lex_source(std::string_view text);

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
HighlightJob highlight_source(std::string_view text, float wrap_width, bool dark);

}  // namespace zv
