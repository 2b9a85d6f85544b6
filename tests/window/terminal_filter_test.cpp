// tests/window/terminal_filter_test.cpp — the output filter against libvterm itself: where each
// sequence ends (its parser, byte by byte), which characters take a cell (its state), and what
// the filter gives out for text and sequences the emulator can't take as they are.
#include "window/terminal/terminal_filter.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "runtime/text.h"
#include "tests/support/terminal_parse_oracle.h"

namespace zv {
namespace {

std::string filtered(std::string_view bytes) {
  TerminalOutputFilter filter;
  std::string out;
  filter_terminal_output(filter, bytes, out);
  return out;
}

std::string random_output(std::mt19937& random) {
  static const std::string_view kPieces[] = {
      "\x1b", "\x1b", "\x1b", "[", "[", "[", "]", "P", "\\", "?", ">", "<", "=", " ", "$", "!", "\"", "#",
      "(", "0", "1", "5", "9", ";", ":", "b", "b", "m", "H", "h", "r", "s", "c", "8", "N", "D", "q", "p",
      "~", "@", "\x07", "\x18", "\x1a", std::string_view("\0", 1), "\x7f", "\n", "\t", "\x05", "\xc3",
      "\xa9", "\x80", "\x9c", "\xcc\x81", "\xe2\x94\x80", "\xc2\x85", "\xff", "\xf8\x88\x80\x80\x80", "a", "x",
  };
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(1, 48);
  std::string out;
  for (size_t n = length(random); n > 0; --n) out += kPieces[piece(random)];
  return out;
}

// On random output the filter and libvterm's parser agree, byte by byte, on what each byte is:
// text, a control, the end of an escape, a control sequence (with as many parameters) or a
// string, or part of something unfinished. Whole or byte by byte, the filter gives the same, and
// what it gives leaves the parser at rest.
TEST(TerminalOutputFilter, EndsEverySequenceWhereLibvtermDoes) {
  std::mt19937 random(41);
  int compared = 0;
  for (int round = 0; round < 12000; ++round) {
    const std::string output = random_output(random);
    if (!test::ParseOracle::can_take(output)) continue;
    ++compared;
    test::ParseOracle oracle;
    TerminalOutputFilter bytewise;
    std::string out;
    for (size_t at = 0; at < output.size(); ++at) {
      const auto byte = static_cast<unsigned char>(output[at]);
      const test::ByteClass theirs = oracle.feed(byte);
      const test::ByteClass ours = test::filter_byte(bytewise, byte, out);
      ASSERT_EQ(describe(ours), describe(theirs)) << "byte " << at << " of " << testing::PrintToString(output);
    }
    TerminalOutputFilter whole;
    std::string at_once;
    filter_terminal_output(whole, output, at_once);
    ASSERT_EQ(at_once, out) << testing::PrintToString(output);
    ASSERT_EQ(whole.stage, bytewise.stage);
    ASSERT_EQ(whole.repeatable, bytewise.repeatable);

    if (!test::ParseOracle::can_take(out)) continue;  // what a dropped sequence left could join
    test::ParseOracle after;
    for (const char ch : out) after.feed(static_cast<unsigned char>(ch));
    ASSERT_EQ(after.feed('x').kind, test::ByteClass::Kind::Text) << testing::PrintToString(output);
  }
  EXPECT_GT(compared, 9000);
}

// libvterm's state, drawing: the width and column of the last glyph.
class GlyphProbe {
 public:
  GlyphProbe() : vt_(vterm_new(2, 40)) {
    vterm_set_utf8(vt_, 1);
    static const VTermStateCallbacks kCallbacks = {
        .putglyph =
            [](VTermGlyphInfo* info, VTermPos pos, void* user) {
              auto& probe = *static_cast<GlyphProbe*>(user);
              probe.width = info->width;
              probe.column = pos.col;
              probe.first = info->chars[0];
              return 1;
            },
        .movecursor = nullptr,
        .scrollrect = nullptr,
        .moverect = nullptr,
        .erase = nullptr,
        .initpen = nullptr,
        .setpenattr = nullptr,
        .settermprop = nullptr,
        .bell = nullptr,
        .resize = nullptr,
        .setlineinfo = nullptr,
    };
    VTermState* state = vterm_obtain_state(vt_);
    vterm_state_set_callbacks(state, &kCallbacks, this);
    vterm_state_reset(state, 1);
  }
  ~GlyphProbe() { vterm_free(vt_); }
  GlyphProbe(const GlyphProbe&) = delete;
  GlyphProbe& operator=(const GlyphProbe&) = delete;
  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  int width = 0;
  int column = 0;
  uint32_t first = 0;

 private:
  VTerm* vt_;
};

// A repeat copies libvterm's last glyph and loops for ever when that is zero cells wide: every
// character after which the filter passes a repeat must be drawn in a cell of its own, in every
// character set a program can switch to.
TEST(TerminalOutputFilter, RepeatsOnlyCharactersLibvtermDrawsInACellOfTheirOwn) {
  GlyphProbe probe;
  int repeatable = 0;
  for (char32_t code = 0x80; code < 0x30000; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, code);
    TerminalOutputFilter filter;
    std::string out;
    filter_terminal_output(filter, text, out);
    if (!filter.repeatable) continue;
    ++repeatable;
    probe.feed("\rA");
    probe.feed(out);
    ASSERT_GE(probe.width, 1) << std::hex << uint32_t(code);
    ASSERT_EQ(probe.column, 1) << std::hex << uint32_t(code);  // not joined to the A
  }
  EXPECT_GT(repeatable, 30000);
  for (const char* set : {"\x1b(0", "\x1b(A", "\x1b(B", "\x1b)0\x0e", "\x1b*0\x1bn", "\x1b+A\x1bo"}) {
    probe.feed(set);
    for (char ch = 0x20; ch < 0x7F; ++ch) {
      TerminalOutputFilter filter;
      std::string out;
      filter_terminal_output(filter, std::string_view(&ch, 1), out);
      ASSERT_TRUE(filter.repeatable);
      probe.feed("\rA");
      probe.feed(out);
      ASSERT_GE(probe.width, 1) << set << " " << ch;
      ASSERT_EQ(probe.column, 1) << set << " " << ch;
    }
    probe.feed("\x0f\x1b(B");
  }
}

// What the filter gives for what the emulator would take badly, or not as it came; the same
// whole or in pieces of one byte.
TEST(TerminalOutputFilter, GivesWhatTheEmulatorTakesSoundly) {
  struct Case {
    std::string output;
    std::string given;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xC3x", "\xEF\xBF\xBDx"},                        // cut by text
      {"\xE2\x94\n", "\xEF\xBF\xBD\n"},                 // cut by a control
      {"\xC3\x1b[m", "\xEF\xBF\xBD\x1b[m"},             // cut by a sequence
      {"\xC3\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},         // cut by another character
      {std::string("\xC3\0\x7f\xA9", 4), "\xC3\xA9"},  // NUL and DEL are ignored, also inside one
      {"\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // stray continuation bytes
      {"\xC0\x80\xE0\x82\x85", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate, U+FFFE
      {"\xF4\x90\x80\x80\xF8\x88\x80\x80\x80\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond Unicode
      {"a\xC2\x80\xC2\x85\xC2\x9F" "b", "ab"},          // C1 controls as UTF-8
      {"\x1b[1;70000;00070000:7m", "\x1b[1;65535;65535:7m"},
      {"\x1b[?2004h\x1b[>c\x1b[4 q", "\x1b[?2004h\x1b[>c\x1b[4 q"},
      {"\x1b" "8", "\x1b" "8\x1b[?h"},
      {"\x1b N\x1bN\x1bO\x1b(0", "\x1b N\x1b(0"},       // the single shifts go
      {"\x1b]0;t\x05itle\x1b\\\x1b]2;x\x07", "\x05\x1b]0;title\x1b\\\x1b]2;x\x07"},
      {"\x1b]0;" + std::string(1030, 'x') + "\x07" "ok", "ok"},
      {"\x1b]0;x\x18\x1b]0;y\x1b\x1b[m", "\x1b[m"},      // abandoned strings
      {"\x1b[1\x05m", "\x05\x1b[1m"},
      {"\x1b[1;2\x1a" "3m\x1b[1 2m\x1b[1\xC3m", "3mmm"},  // cancelled, or ended by a byte it eats
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filtered(c.output), c.given) << testing::PrintToString(c.output);
    TerminalOutputFilter filter;
    std::string out;
    for (const char ch : c.output) filter_terminal_output(filter, std::string_view(&ch, 1), out);
    EXPECT_EQ(out, c.given) << "byte by byte: " << testing::PrintToString(c.output);
  }
}

}  // namespace
}  // namespace zv
