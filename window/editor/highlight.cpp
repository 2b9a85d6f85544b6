// window/editor/highlight.cpp — Zovra syntax colouring: one pass over the bytes, one token per run,
// and the lexer state kept per line start. No toolkit calls.
#include "window/editor/highlight.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace zv {

namespace {

// [SECTION] Word lists

constexpr std::string_view kKeywords[] = {
    "fn",    "if",    "in",    "or",    "let",    "var",    "for",    "par",     "gpu",
    "use",   "and",   "not",   "mut",   "elif",   "else",   "true",   "step",    "const",
    "while", "false", "break", "return", "struct", "export", "continue",
};
constexpr std::string_view kTypes[] = {"int", "str", "bool", "float"};
static_assert(std::size(kKeywords) == 25 && std::size(kTypes) == 4);

// Exact, case-sensitive: the length first, then the bytes.
template <size_t N>
bool listed(std::string_view word, const std::string_view (&list)[N]) noexcept {
  for (std::string_view entry : list) {
    if (entry.size() == word.size() && std::memcmp(entry.data(), word.data(), word.size()) == 0) return true;
  }
  return false;
}

// [SECTION] Lexer

bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_byte(unsigned char c) noexcept { return is_letter(c) || is_digit(c) || c == '_'; }

// Length of the UTF-8 character at `at`: its lead byte's length, cut short at the end of the
// text or at a byte that does not continue it, so broken input still moves forward.
size_t character_length(std::string_view text, size_t at) noexcept {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  size_t end = at + 1;
  while (end < text.size() && end < at + length && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// The end of a string whose body starts at `at` (after its quote, or at a line's start when a
// backslash escaped the line feed before).
size_t string_end(std::string_view text, size_t at) noexcept {
  while (at < text.size()) {
    char c = text[at];
    if (c == '\\') {
      at += 2;
    } else if (c == '"') {
      return at + 1;
    } else if (c == '\n') {
      return at;
    } else {
      ++at;
    }
  }
  return text.size();  // also when a final backslash would skip past the end
}

// Calls emit(begin, end, kind) once per token, in order; returns the state after the text (the
// start of the next line when the text ends with a line feed).
template <typename Emit>
LexState lex(std::string_view text, LexState start, Emit&& emit) {
  size_t at = 0;
  if (start == LexState::InString) {
    at = string_end(text, 0);
    if (at > 0) emit(size_t(0), at, SyntaxClass::String);
  }
  // Only an escaped line feed takes a string to the end of a text that ends with one.
  bool string_to_end = at == text.size() && at > 0 && start == LexState::InString;
  while (at < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t end = at + 1;
    SyntaxClass kind = SyntaxClass::Plain;
    if (c == '#') {
      size_t line_feed = text.find('\n', at);
      end = line_feed == std::string_view::npos ? text.size() : line_feed;
      kind = SyntaxClass::Comment;
    } else if (c == '"') {
      end = string_end(text, at + 1);
      kind = SyntaxClass::String;
    } else if (is_digit(c)) {
      while (end < text.size()) {
        unsigned char next = static_cast<unsigned char>(text[end]);
        if (!is_word_byte(next) && next != '.') break;
        ++end;
      }
      kind = SyntaxClass::Number;
    } else if (is_letter(c) || c == '_') {
      while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
      std::string_view word = text.substr(at, end - at);
      if (listed(word, kKeywords)) {
        kind = SyntaxClass::Keyword;
      } else if (listed(word, kTypes)) {
        kind = SyntaxClass::Type;
      } else if (end < text.size() && text[end] == '(') {
        kind = SyntaxClass::Call;
      }
    } else {
      end = at + character_length(text, at);
      if (c == ':' || c == '@') kind = SyntaxClass::Keyword;
    }
    emit(at, end, kind);
    string_to_end = kind == SyntaxClass::String && end == text.size();
    at = end;
  }
  return string_to_end && text.back() == '\n' ? LexState::InString : LexState::Code;
}

// Fills `job` in place, so a job that is re-highlighted keeps its storage.
void highlight_into(std::string_view text, float wrap_width, bool dark, LexState start, HighlightJob& job) {
  std::array<Rgba8, size_t(SyntaxClass::Count)> colors;
  for (size_t i = 0; i < colors.size(); ++i) colors[i] = syntax_color(SyntaxClass(i), dark);
  job.text.assign(text);
  job.wrap_width = wrap_width;
  job.runs.clear();
  lex(text, start, [&](size_t begin, size_t end, SyntaxClass kind) { job.runs.push_back({begin, end, colors[size_t(kind)]}); });
}

}  // namespace

std::vector<SyntaxToken> lex_source(std::string_view text, LexState start) {
  std::vector<SyntaxToken> tokens;
  lex(text, start, [&](size_t begin, size_t end, SyntaxClass kind) { tokens.push_back({begin, end, kind}); });
  return tokens;
}

// [SECTION] Palette

Rgba8 syntax_color(SyntaxClass kind, bool dark) noexcept {
  // {light, dark} per class, in the order of SyntaxClass.
  static constexpr uint32_t kPalette[][2] = {
      {0x1C1C22, 0xE7E7EC},  // plain
      {0x983CAA, 0xC792EA},  // keyword
      {0x148282, 0x7FDBCA},  // type
      {0x2864C8, 0x82AAFF},  // call
      {0x8C8C96, 0x696E80},  // comment
      {0xBE6414, 0xF8B26A},  // number
      {0x38823C, 0xA5D6A7},  // string
  };
  static_assert(std::size(kPalette) == size_t(SyntaxClass::Count));
  size_t index = size_t(kind) < std::size(kPalette) ? size_t(kind) : 0;
  return Rgba8::hex(kPalette[index][dark ? 1 : 0]);
}

HighlightJob highlight_source(std::string_view text, float wrap_width, bool dark, LexState start) {
  HighlightJob job;
  highlight_into(text, wrap_width, dark, start, job);
  return job;
}

// [SECTION] Line states

void LineLexStates::update(std::string_view text, size_t first, size_t first_start, size_t last, size_t line_count) {
  line_count = std::max<size_t>(line_count, 1);
  first = std::min(first, std::min(states_.size(), line_count) - 1);
  last = std::max(last, first);
  // Lines after `last` kept their text: move their states by the change in the number of lines
  // (the entries right after `first` are lexed anew below).
  const auto after_first = states_.begin() + std::ptrdiff_t(first) + 1;
  if (line_count > states_.size()) {
    states_.insert(after_first, line_count - states_.size(), LexState::Code);
  } else {
    states_.erase(after_first, after_first + std::ptrdiff_t(states_.size() - line_count));
  }
  size_t start = first_start;
  for (size_t line = first; line + 1 < line_count; ++line) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) break;  // fewer lines than the caller counted
    // A string runs on past a line feed only through a backslash right before it: any other line
    // starts the next in code, and isn't lexed at all.
    const bool escaped_feed = feed > start && text[feed - 1] == '\\';
    const LexState next = escaped_feed ? lex(text.substr(start, feed + 1 - start), states_[line], [](size_t, size_t, SyntaxClass) {})
                                       : LexState::Code;
    if (line + 1 > last && states_[line + 1] == next) break;
    states_[line + 1] = next;
    start = feed + 1;
  }
}

}  // namespace zv
