// Tests of the text value's kinds and sharing, and of the text and number built-ins.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/text.h"

namespace zv {
namespace {

using Kind = StrValue::Kind;

// Checks the runtime's text value and its built-ins by comparing results, storage kinds and buffer
// counts with fixed expectations. The first tests build values and then use buffer addresses and
// rc_buffers_made() to tell sharing from copying. The later ones mostly run tables of input and
// expected output through one built-in, with the input or number as the failure message in many of
// them. Calls that end the process on bad input sit in separate death tests, which install the
// error report first and then match the exit code and message.
std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(TextValue, KindsFollowLengthAndOrigin) {
  // The counter is compared with this starting value, so buffers made earlier in the process don't
  // matter. Take it before the values under test are built.
  const uint64_t before = rc_buffers_made();
  StrValue empty;
  StrValue short_text("thirty bytes exactly, 30 bytes");
  StrValue literal = "a literal that is longer than thirty bytes"_zv;
  EXPECT_EQ(empty.kind(), Kind::Static);
  EXPECT_EQ(short_text.size(), 30u);
  EXPECT_EQ(short_text.kind(), Kind::Inline);
  EXPECT_EQ(literal.kind(), Kind::Static);
  EXPECT_EQ(rc_buffers_made(), before) << "short texts and literals never allocate";

  // One byte past the 30 that still fit inline above, so this pins the boundary from both sides.
  StrValue long_text(repeat('x', 31));
  EXPECT_EQ(long_text.kind(), Kind::Shared);
  EXPECT_EQ(long_text.capacity(), 31u) << "made texts get an exact-size buffer";
  EXPECT_EQ(rc_buffers_made(), before + 1);

  StrValue copy = long_text;
  EXPECT_EQ(copy.buffer(), long_text.buffer());
  EXPECT_EQ(rc_buffers_made(), before + 1) << "copies share the buffer";
  EXPECT_EQ(copy, long_text);
  EXPECT_EQ(StrValue("abc"), "abc"_zv) << "equality ignores the kind";
}

TEST(TextValue, AppendGrowsInPlaceWhileHeldAlone) {
  StrValue text("a");
  append(text, "");
  EXPECT_EQ(text.kind(), Kind::Inline) << "appending nothing changes nothing";

  // The two bytes would fit inline, yet a real append moves the text to a buffer with room for 64,
  // so that later appends need no new one.
  append(text, "b");
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(text.kind(), Kind::Shared);
  EXPECT_EQ(text.capacity(), 64u);
  const RcBuffer* buffer = text.buffer();
  // 2 + 10 = 12 bytes, well within the 64, so the address must stay the same.
  append(text, "0123456789");
  EXPECT_EQ(text.buffer(), buffer) << "the second append writes into the same buffer";
  EXPECT_EQ(text, "ab0123456789");

  // The second holder alone forces the new buffer: 13 bytes would still fit in the old one, but
  // writing there could change what other_holder sees.
  StrValue other_holder = text;
  append(text, "!");
  EXPECT_NE(text.buffer(), buffer) << "a shared buffer is never written";
  EXPECT_EQ(other_holder, "ab0123456789");
  EXPECT_EQ(text, "ab0123456789!");

  // Appending a value to itself reads from the buffer being grown.
  StrValue twice("self");
  // The view points into the very value being changed, so append must not drop the old bytes
  // before it has copied them. The text goes from 4 to 8 bytes here, moving out of the inline
  // storage, and then to 16.
  append(twice, twice.view());
  append(twice, twice.view());
  EXPECT_EQ(twice, "selfselfselfself");
}

TEST(TextValue, AppendIsAmortisedDoubling) {
  StrValue text;
  const uint64_t before = rc_buffers_made();
  for (int i = 0; i < 100000; ++i) append(text, "0123456789");
  EXPECT_EQ(text.size(), 1000000u);
  // Doubling from 64 reaches 1,048,576 after 14 steps, so about 15 buffers hold the million bytes.
  // The limit of 20 leaves some slack but still fails if growth is by a fixed amount, which would
  // take thousands.
  EXPECT_LE(rc_buffers_made() - before, 20u) << "a million bytes need only ~15 doublings";
}

TEST(TextValue, TrimAndFieldsShareTheSource) {
  StrValue literal = "  x  "_zv;
  StrValue trimmed_literal = trim(literal);
  EXPECT_EQ(trimmed_literal, "x");
  EXPECT_EQ(trimmed_literal.kind(), Kind::Static);
  EXPECT_EQ(trimmed_literal.data(), literal.data() + 2) << "a static slice, not a copy";

  // 1 + 38 + 1 = 40 bytes, and 38 after trimming. Both are over the inline limit, so the test sees
  // buffer sharing and not a small inline copy.
  StrValue padded(" " + repeat('y', 38) + " ");
  // Read after padded is built, so its buffer isn't counted and the one allowed below belongs to
  // line.
  const uint64_t before = rc_buffers_made();
  StrValue trimmed = trim(padded);
  EXPECT_EQ(trimmed.size(), 38u);
  EXPECT_EQ(trimmed.buffer(), padded.buffer());
  StrValue line(repeat('a', 40) + "," + repeat('b', 40));
  StrValue second = field_at(line, ",", 1);
  // The count is checked after this comparison, so comparing with a std::string must not make a
  // buffer either.
  EXPECT_EQ(second, repeat('b', 40));
  EXPECT_EQ(rc_buffers_made(), before + 1) << "only the line itself was allocated";

  // A piece keeps the buffer alive after its parent is gone.
  StrValue piece;
  {
    // Split at spaces, field 0 is the 50 p's and field 1 is "tail". The parent is destroyed at the
    // end of this block, before piece is read.
    StrValue parent(repeat('p', 50) + " tail of the parent text");
    piece = field_at(parent, " ", 1);
  }
  EXPECT_EQ(piece, "tail");
}

// Several of these spaces take two or three bytes in UTF-8, so trimming must recognise whole
// characters, not single bytes. White space between other characters stays.
TEST(TextBuiltins, Trim) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"  x  ", "x"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u0085", "x"},
      {"\u200B x \u200B", "\u200B x \u200B"},  // zero-width space is not white space
      {"   ", ""},
      {"a b", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(StrValue(c.input)), c.expected) << c.input;
}

TEST(TextBuiltins, SubstringStaysOnCharacterStarts) {
  struct Case {
    std::string text;
    // Byte offsets, with to exclusive. Each is clamped to the text and moved back to a character
    // start: in the four-byte emoji, 1 to 3 becomes 0 to 0 and gives nothing, while 1 to 4 gives
    // the whole character.
    int64_t from, to;
    std::string expected;
  } cases[] = {
      {"h\xC3\xA9llo", 2, 4, "\xC3\xA9l"},  // offset 2 lies inside "é" and moves back to 1
      {"h\xC3\xA9llo", 0, 2, "h"},
      {"hello", 10, 5, ""},
      {"hello", 1, 99, "ello"},
      {"hello", -3, 2, "he"},  // negative offsets clamp at 0
      {"hello", 2, -1, ""},
      {"\xF0\x9F\x98\x80!", 1, 4, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80!", 1, 3, ""},
      {"", 0, 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(substring(c.text, c.from, c.to), c.expected) << c.text << " " << c.from;
}

TEST(TextBuiltins, FieldAt) {
  StrValue line("a,b,,c");
  EXPECT_EQ(field_at(line, ",", 0), "a");
  // Two separators in a row enclose an empty field, which counts, so "c" has index 3.
  EXPECT_EQ(field_at(line, ",", 2), "");
  EXPECT_EQ(field_at(line, ",", 3), "c");
  // Without a match the whole text is field 0, and so even an empty text has one field.
  EXPECT_EQ(field_at(StrValue("abc"), ";", 0), "abc");
  EXPECT_EQ(field_at(StrValue(""), ",", 0), "");
  EXPECT_EQ(field_at(StrValue("a--b"), "--", 1), "b");
  // The empty separator matches before every character and at the end.
  const char* empty_split[] = {"", "a", "\xC3\xA9", "c", ""};
  // Three characters give five fields, because the matches at the start and the end add an empty
  // one each. The literal is split before "c", which would otherwise be read as another hex digit
  // of the escape.
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(field_at(StrValue("a\xC3\xA9" "c"), "", i), empty_split[i]) << i;
}

TEST(TextBuiltinsDeathTest, FieldAtErrors) {
  StrValue line("a,b,,c");
  // EXPECT_EXIT runs the block in a child process, so neither the installed report nor the exit
  // touches the test run. The pattern is matched against the child's standard error.
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        field_at(line, ",", 4);
      },
      ::testing::ExitedWithCode(101),
      "^Zovra runtime error at main.zv:0: index out of bounds: the line has 4 fields but the index is 4\n$");
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        field_at(line, ",", -1);
      },
      ::testing::ExitedWithCode(101), "^Zovra runtime error at main.zv:0: index -1 is negative\n$");
  // Three characters make five fields, 0 to 4, so 5 is the first index out of range.
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        field_at(StrValue("abc"), "", 5);
      },
      ::testing::ExitedWithCode(101), "the line has 5 fields but the index is 5");
}

TEST(TextBuiltins, WholeNumberReaders) {
  // No row expects this value, so a fallback can't pass for a number that was read.
  constexpr int64_t kFallback = -99;
  struct Case {
    const char* text;
    bool valid;
    int64_t value;
  } cases[] = {
      {" 42 ", true, 42},
      {"+7", true, 7},
      {"-0", true, 0},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},
      {"4 2", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"0x1F", false, 0},
      {"1_000", false, 0},
      {"++1", false, 0},
      {"\u00A012\u3000", true, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_to_int(c.text, kFallback), c.valid ? c.value : kFallback) << c.text;
    if (c.valid) {
      // Only valid rows get here: read_int ends the process on text it can't read, which would
      // stop the whole test run.
      EXPECT_EQ(read_int(c.text), c.value) << c.text;
    }
  }
  // The minimum has no positive counterpart in int64_t, so it can't be printed by negating it
  // first.
  EXPECT_EQ(int_to_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(int_to_text(-5).kind(), Kind::Inline);
}

TEST(TextBuiltins, FloatReaders) {
  struct Case {
    const char* text;
    bool valid;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},       {" -2 ", true, -2.0},   {"+3e2", true, 300.0}, {".5", true, 0.5},
      {"5.", true, 5.0},        {"1E-3", true, 0.001},  {"1e-400", true, 0.0}, {"", false, 0},
      {"inf", false, 0},        {"nan", false, 0},      {"1e", false, 0},      {"1e999", false, 0},
      {"0x10", false, 0},       {"1,5", false, 0},      {".", false, 0},       {"- 1", false, 0},
  };
  for (const Case& c : cases) {
    // A rejected text and a true zero look the same here. "1e-400", which underflows to 0, is told
    // apart only by read_float accepting it below; "1e999" overflows and counts as unreadable.
    EXPECT_EQ(float_or_zero(c.text), c.valid ? c.value : 0.0) << c.text;
    if (c.valid) {
      EXPECT_EQ(read_float(c.text), c.value) << c.text;
    }
  }
}

// The message quotes the input untrimmed, which is why " x" leaves two spaces after "read".
TEST(TextBuiltinsDeathTest, NumberReaderErrorsReportTheRuntime) {
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        read_int(" x");
      },
      ::testing::ExitedWithCode(101), "^Zovra runtime error at main.zv:0: can't read  x as an int\n$");
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        read_float("abc");
      },
      ::testing::ExitedWithCode(101), "^Zovra runtime error at main.zv:0: can't read abc as a float\n$");
}

// Exact halves go to the even digit: 2.5 gives 2, 177.5 gives 178 and -0.25 with one decimal gives
// -0.2. A negative count of decimals acts as 0, so 1.5 with -4 gives 2.
TEST(TextBuiltins, NumberToText) {
  struct Case {
    double number;
    int64_t decimals;
    const char* expected;
  } cases[] = {
      {1.23456, 3, "1.235"},  {176.25, 0, "176"},   {177.5, 0, "178"},  {2.5, 0, "2"},
      {-1.5, 1, "-1.5"},      {-0.25, 1, "-0.2"},   {0.0, 2, "0.00"},   {1e21, 0, "1000000000000000000000"},
      {1.5, -4, "2"},         {1700000000.123456, 3, "1700000000.123"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_to_text(c.number, c.decimals), c.expected) << c.number;
  const StrValue many = number_to_text(1.0 / 3.0, 65535);
  // "0." and then 65535 decimals, the cap that the next check meets with 70000.
  EXPECT_EQ(many.size(), 2u + 65535u);
  EXPECT_EQ(number_to_text(1.0, 70000).size(), 2u + 65535u) << "decimals are capped";
  // The largest double has 309 digits before the point; the point and one decimal make 311.
  EXPECT_EQ(number_to_text(std::numeric_limits<double>::max(), 1).size(), 311u);
}

// Slashes, backslashes and pairs of dots each become one dash, with pairs taken from the left, so
// "..." gives "-.". Control characters vanish, including the two-byte U+0085, and a name that is
// just one dot becomes empty.
TEST(TextBuiltins, CleanName) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {" a/b..c ", "a-b-c"}, {"x\\y", "x-y"}, {"..", "-"},     {"...", "-."},  {"....", "--"},
      {"   ", ""},           {".", ""},       {" . ", ""},     {"a\nb", "ab"}, {"tab\there", "tabhere"},
      {"\x7F" "del", "del"}, {"c1\xC2\x85x", "c1x"},           {"caf\xC3\xA9", "caf\xC3\xA9"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_name(c.input), c.expected) << c.input;
}

TEST(TextBuiltins, LowerCaseAndReplace) {
  EXPECT_EQ(lower_case("HeLLo \xC3\x89T\xC3\x89"), "hello \xC3\xA9t\xC3\xA9");
  // Capital sigma at the end of a word becomes the final sigma.
  EXPECT_EQ(lower_case("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // Two bytes become three, so the result can be longer than its input.
  EXPECT_EQ(lower_case("\xC4\xB0"), "i\xCC\x87") << "full mapping, not one code point for one";
  EXPECT_EQ(lower_case("A\xFF"), "a\xEF\xBF\xBD") << "invalid bytes become U+FFFD";

  // Matches are taken from the left and don't overlap: the first two letters become "b" and the
  // third stays.
  EXPECT_EQ(replace("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace("a.b.c", ".", "::"), "a::b::c");
  // Unlike in field_at, an empty pattern matches nowhere and the text comes back unchanged.
  EXPECT_EQ(replace("abc", "", "x"), "abc");
  EXPECT_EQ(replace("abc", "z", "x"), "abc");
}

TEST(TextBuiltins, LossyUtf8) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // a truncated sequence is one maximal subpart
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Around the eight-byte ASCII steps: a sequence that straddles one, a bad byte after one.
      {"abcdefg\xC3\xA9 ok 12345678", "abcdefg\xC3\xA9 ok 12345678"},
      {"abcdefgh\xFF", "abcdefgh\xEF\xBF\xBD"},
      {"abcdefghijklmnop\xE2\x82", "abcdefghijklmnop\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    // Valid text passes through unchanged and invalid text never does, so comparing input with
    // expected output tells which answer is right.
    EXPECT_EQ(utf8_valid(c.input), c.input == c.expected);
  }
  // Counts characters, not bytes: the text has six bytes.
  EXPECT_EQ(utf8_length("h\xC3\xA9llo"), 5u);
}

TEST(TextBuiltins, Clocks) {
  const double first = zv::clock();
  EXPECT_GE(first, 0.0);
  // Two readings may be equal, so this asks only that the clock doesn't run backwards.
  EXPECT_GE(zv::clock(), first);
  // The bound fits seconds counted from 1970; a clock that starts with the process would fall far
  // below it.
  EXPECT_GT(unix_time(), 1.7e9);
}

}  // namespace
}  // namespace zv
