// tests/runtime/json_test.cpp — JSON getters by path, their runtime errors, the per-thread cache
// and the quoting helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "runtime/json.h"

namespace {

using zv::CodeLocation;

// The whole of stderr must be exactly this one report line.
std::string exact_report(std::string_view module_and_line, std::string_view message) {
  // The module name and line come first, then the message, so a report reads "Zovra runtime error
  // at projects.zv:120: json: nothing at path name" before any escaping.
  std::string line = "Zovra runtime error at " + std::string(module_and_line) + ": " + std::string(message);
  // A death test matcher searches stderr for the pattern, so without this anchor and the closing
  // "\n$" extra output around the report would still match.
  std::string pattern = "^";
  for (char c : line) {
    // Reports contain regex characters of their own: the dot of "projects.zv", and the brackets of
    // a path such as "[1]", which must become "\[1\]" or it would match a bare 1.
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n$";
}

// Passed explicitly as the caller's place. The reports below must print it as "projects.zv:120",
// which ties module number 6 to that name.
constexpr CodeLocation kProjects120 = CodeLocation::at(6, 120);

// The root is an array, so a path into it has to start with an index; a plain "message" finds
// nothing.
const char* const kMessages = R"([{"message":"hi"}])";

TEST(JsonPath, LeadsToAValueOrNowhere) {
  // The member names imitate path syntax on purpose: "x.y" contains the separator, "" is what an
  // empty piece would name, and "c]" ends in a bracket.
  const char* doc = R"({"a":[[1,2],{"b":null}],"x.y":1,"":{"e":1},"c]":2,"n":{"m":{"k":"deep"}}})";
  // Paths are read leniently: surplus brackets and dots are dropped, so "[0]]]].message" and
  // "..a.." still arrive. Indexes are strict: a sign is accepted in "[+0]", but hex, a leading
  // space or a negative number finds nothing. 18446744073709551616 is 2^64; an index parser that
  // wrapped would turn it into 0 and wrongly find the first item.
  struct Case {
    const char* text;
    const char* path;
    bool has;
  } cases[] = {
      {kMessages, "[0].message", true},
      {kMessages, "[1].message", false},
      {kMessages, "[0].message.x", false},
      {kMessages, "[0]message", false},
      {kMessages, "[+0].message", true},
      {kMessages, "[-1].message", false},
      {kMessages, "[0]", true},
      {kMessages, "[0]]]].message", true},
      {kMessages, "[[0].message", true},
      {kMessages, "[", true},    // empty index pieces are skipped
      {kMessages, "[]", false},  // "]" alone is no index
      {kMessages, "message", false},
      {kMessages, "[18446744073709551615]", false},
      {kMessages, "[18446744073709551616]", false},
      {kMessages, "[0x0]", false},
      {kMessages, "[ 0]", false},
      {doc, "", true},
      {doc, ".", true},
      {doc, "..a..", true},
      {doc, "a[0][1]", true},
      {doc, "a[0][2]", false},
      {doc, "a[0", true},
      {doc, "a[1].b", true},  // null counts as a value
      {doc, "a[x]", false},
      {doc, "a.0", false},    // an index only in brackets
      {doc, "x.y", false},    // "." always splits
      {doc, "c]", true},      // member names are taken as they are
      {doc, "e", false},      // no member named by the empty name
      {doc, "n.m.k", true},
      {doc, "n..m.k", true},
      {doc, "n.m.k[0]", false},
      {doc, "n.M", false},
      {doc, " n", false},
      {doc, "a[0][1][0]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zv::json_has(c.text, c.path), c.has) << c.text << " at " << c.path;
  }
}

// Only a string comes back as its bare contents. Other values are written anew from the parsed
// tree, not cut out of the input: spaces go, members come out sorted by byte value ("Z" before
// "z"), and floats are normalised, so 1E2 reads 100.0 and 1.5e-7 reads 1.5e-07.
TEST(JsonText, StringsUnescapedOtherValuesCompact) {
  struct Case {
    const char* text;
    const char* path;
    const char* expected;
  } cases[] = {
      {R"({"a":"say \"hi\""})", "a", "say \"hi\""},
      {R"({"a":"say \"hi\""})", "", R"({"a":"say \"hi\""})"},
      {R"({"b":1,"a":[true,null]})", "", R"({"a":[true,null],"b":1})"},
      {R"({ "z" : { "y" : [ 1 , 2 ] } , "Z":0 })", "", R"({"Z":0,"z":{"y":[1,2]}})"},
      {R"({"v":null})", "v", "null"},
      {R"({"v":false})", "v", "false"},
      {R"({"v":-12})", "v", "-12"},
      {R"({"v":2.5})", "v", "2.5"},
      {R"({"v":"\u00e9\ud83d\ude00"})", "v", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"v":"line\nbreak"})", "", R"({"v":"line\nbreak"})"},
      {R"({"v":"\u001f"})", "", R"({"v":"\u001f"})"},
      {R"({"v":"é"})", "", R"({"v":"é"})"},
      {R"(["a",["b"]])", "[1]", R"(["b"])"},
      {R"("top")", "", "top"},
      {R"({"é":{"ü":"x"}})", "é.ü", "x"},
      {R"({"a":[],"b":{},"c":[[],{}],"d":[{"x":[1,{"y":null}]},"s"]})", "",
       R"({"a":[],"b":{},"c":[[],{}],"d":[{"x":[1,{"y":null}]},"s"]})"},
      {R"({"a\"b":{"\u0001":1}})", "", R"({"a\"b":{"\u0001":1}})"},
      {R"([1E2,0.1,-0.0,1.5e-7])", "", R"([100.0,0.1,-0.0,1.5e-07])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zv::json_text(c.text, c.path).view(), c.expected) << c.text << " at " << c.path;
  }
}

TEST(JsonText, DeeplyNestedValuesAreWrittenWithoutRecursion) {
  constexpr size_t kDepth = 100000;  // far past what a recursive writer survives
  std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(zv::json_text(deep, "").view(), deep);
  // Every level holds exactly one inner array except the innermost, so three steps down the length
  // is still 1.
  EXPECT_EQ(zv::json_len(deep, "[0][0][0]"), 1);
  std::string objects;
  // Each round opens one more object with the five characters {"k": and the braces that close them
  // are added together after the innermost 1.
  for (size_t i = 0; i < kDepth; ++i) objects += R"({"k":)";
  objects += "1";
  objects += std::string(kDepth, '}');
  // Reading "k" peels off one level: five characters at the front and one brace at the end. The
  // text is 600001 long, so 599995 characters from offset 5 must come back.
  EXPECT_EQ(zv::json_text(objects, "k").view(), std::string_view(objects).substr(5, objects.size() - 6));
}

// Both ends of int64_t are included because a reader that went through a double would round
// 9223372036854775807 up to 2^63.
TEST(JsonInt, WholeNumbersAcrossTheSignedRange) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {R"({"n":-5})", -5},
      {R"({"n":0})", 0},
      {R"({"n":9223372036854775807})", INT64_MAX},
      {R"({"n":-9223372036854775808})", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::json_int(c.text, "n"), c.expected) << c.text;
}

// A string's length is neither bytes nor UTF-16 units: "héllo" is six bytes but counts 5, and the
// surrogate pair for one emoji counts 1. Arrays and objects count direct children only, so the
// object holding a two-item array has length 2, for its members a and b.
TEST(JsonLen, CodePointsItemsMembers) {
  struct Case {
    const char* text;
    const char* path;
    int64_t expected;
  } cases[] = {
      {R"({"s":"héllo"})", "s", 5},
      {R"({"s":"\ud83d\ude00"})", "s", 1},
      {R"({"s":""})", "s", 0},
      {R"({"a":[1,2,3]})", "a", 3},
      {R"({"a":[]})", "a", 0},
      {R"({"b":1,"a":[true,null]})", "", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::json_len(c.text, c.path), c.expected) << c.text;
}

// A whole number is judged by how it is written as well as by its value: 2.0 and 1e3 are refused.
// 9223372036854775808 is one past the largest int64_t and must be reported, not wrapped to a
// negative.
TEST(JsonErrorsDeathTest, ReportedAtTheCallerWithTheTableMessages) {
  enum class Call { Has, Int, Len, Text };
  struct Case {
    Call call;
    const char* text;
    const char* path;
    const char* message;
  } cases[] = {
      {Call::Text, R"({"a":1})", "name", "json: nothing at path name"},
      {Call::Int, R"({"a":1})", "a.b", "json: nothing at path a.b"},
      {Call::Len, kMessages, "[1]", "json: nothing at path [1]"},
      {Call::Int, R"({"n":2.0})", "n", "json: n is not a whole number"},
      {Call::Int, R"({"n":9223372036854775808})", "n", "json: n is not a whole number"},
      {Call::Int, R"({"n":18446744073709551615})", "n", "json: n is not a whole number"},
      {Call::Int, R"({"n":1e3})", "n", "json: n is not a whole number"},
      {Call::Int, R"({"n":"7"})", "n", "json: n is not a whole number"},
      {Call::Int, R"({"n":true})", "n", "json: n is not a whole number"},
      {Call::Int, R"({"n":null})", "n", "json: n is not a whole number"},
      {Call::Len, R"({"n":3})", "n", "json: n has no length"},
      {Call::Len, R"({"n":null})", "n", "json: n has no length"},
      {Call::Len, R"({"n":false})", "n", "json: n has no length"},
  };
  for (const Case& c : cases) {
    // The block runs in a child process, since a failing getter ends the process with code 101. If
    // the getter returned normally, the exit with 0 would make the test fail instead of passing
    // unnoticed.
    EXPECT_EXIT(
        {
          zv::install_runtime_error_report();
          switch (c.call) {
            case Call::Has: zv::json_has(c.text, c.path, kProjects120); break;
            case Call::Int: zv::json_int(c.text, c.path, kProjects120); break;
            case Call::Len: zv::json_len(c.text, c.path, kProjects120); break;
            case Call::Text: zv::json_text(c.text, c.path, kProjects120); break;
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(101), exact_report("projects.zv:120", c.message))
        << c.text << " at " << c.path;
  }
}

TEST(JsonErrorsDeathTest, TextThatDoesNotParseNamesWhatWasExpectedAndWhere) {
  // The reader's own wording follows the position; only its frame is ours.
  const char* pattern = "^Zovra runtime error at projects\\.zv:120: json: not valid JSON \\(parse error at "
                        "line 2, column 5: [^\n]*\\)\n$";
  EXPECT_EXIT(
      {
        zv::install_runtime_error_report();
        zv::json_has("{\"a\":1,\n\"b\":}", "a", kProjects120);
      },
      ::testing::ExitedWithCode(101), pattern);
  // Four ways to be invalid: no text at all, plain words, a good value with something after it,
  // and a string holding the byte 0xFF, which never occurs in UTF-8.
  for (const char* text : {"", "network error: timed out", "{\"a\":1} x", "\"\xff\""}) {
    EXPECT_EXIT(
        {
          zv::install_runtime_error_report();
          zv::json_text(text, "", kProjects120);
        },
        ::testing::ExitedWithCode(101),
        "^Zovra runtime error at projects\\.zv:120: json: not valid JSON \\(.+\\)\n$")
        << text;
  }
}

// Each run parses texts of its own, so a repeat doesn't find the last run's in the cache.
static std::string run_mark() {
  static int runs = 0;
  // Ends in a comma, so it goes right after an opening brace and needs another member behind it.
  return "\"run\":" + std::to_string(++runs) + ",";
}

TEST(JsonCache, ParsesEachDistinctTextOnceAndKeepsItThroughFailures) {
  std::string reply = "{" + run_mark() + R"("choices":[{"message":{"content":"ok"}}],"usage":{"total":12}})";
  // The count is a running total that earlier tests have already raised, so only differences from
  // this value mean anything.
  uint64_t before = zv::json_parse_count();
  EXPECT_EQ(zv::json_text(reply, "choices[0].message.content"), "ok");
  EXPECT_EQ(zv::json_int(reply, "usage.total"), 12);
  EXPECT_TRUE(zv::json_has(reply, "usage"));
  EXPECT_TRUE(zv::json_valid(reply));
  EXPECT_EQ(zv::json_parse_count(), before + 1);

  // A failed parse leaves the cached document in place.
  EXPECT_FALSE(zv::json_valid("{broken"));
  EXPECT_EQ(zv::json_len(reply, "choices"), 1);
  // The broken text counts as a parse too, which accounts for the second one; the read of reply
  // after it was a hit.
  EXPECT_EQ(zv::json_parse_count(), before + 2);

  // Equal bytes hit the cache even from another buffer; a different text of the same length does not.
  std::string copy = reply;
  EXPECT_EQ(zv::json_int(copy, "usage.total"), 12);
  EXPECT_EQ(zv::json_parse_count(), before + 2);
  std::string other = reply;
  // The text ends in 12}}, so the third character from the end is the 2, and the total becomes 19
  // while the length stays the same.
  other[other.size() - 3] = '9';
  EXPECT_EQ(zv::json_int(other, "usage.total"), 19);
  EXPECT_EQ(zv::json_int(reply, "usage.total"), 12);
  // Two more parses: one for the changed text, and one for reply, which that text had pushed out.
  // Alternating between two texts therefore parses every time.
  EXPECT_EQ(zv::json_parse_count(), before + 4);
}

TEST(JsonCache, SameTextValueIsFoundWithoutACopy) {
  // The long run of spaces makes the text over 100000 bytes while the document stays tiny.
  const zv::StrValue reply("{" + run_mark() + R"("items":[)" + std::string(100000, ' ') + R"(1,2,3],"n":7})");
  const uint64_t parses = zv::json_parse_count();
  EXPECT_TRUE(zv::json_valid(reply));
  // Taken after the first read, so buffers made while parsing and filling the cache are left out
  // and only the repeated reads are measured.
  const uint64_t buffers = zv::rc_buffers_made();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(zv::json_int(reply, "n"), 7);
  EXPECT_EQ(zv::json_len(reply, "items"), 3);
  EXPECT_EQ(zv::json_parse_count(), parses + 1);
  // The cache shares the value's buffer: no copy of the text was made.
  EXPECT_EQ(zv::rc_buffers_made(), buffers);
  // A copy elsewhere with the same bytes is still a hit.
  EXPECT_EQ(zv::json_int(reply.str(), "n"), 7);
  EXPECT_EQ(zv::json_parse_count(), parses + 1);
}

// Unlike the json_ getters that end the process, a JsonDoc answers a missing path or a wrong type
// with an empty optional.
TEST(JsonDoc, ReadsGiveNothingForEveryShapeTheyCantTake) {
  const std::optional<zv::JsonDoc> doc = zv::json_document(
      R"({"n":3,"neg":-9223372036854775808,"max":9223372036854775807,"big":9223372036854775808,)"
      R"("huge":18446744073709551615,"quoted":"3","float":2.0,"exp":1e3,"yes":true,"nul":null,)"
      R"("list":[{"t":"a"},{"t":"b"}],"fake":"[1,2]","obj":{"0":1}})");
  ASSERT_TRUE(doc);
  struct Case {
    const char* path;
    // Empty for 9223372036854775808, one past the range, and for 2.0 and 1e3, which still have a
    // value as number().
    std::optional<int64_t> whole;
    // Doubles can't tell the largest int64_t from the next integer: both round to 2^63, so "max"
    // and "big" expect the same value here.
    std::optional<double> number;
    // Set for real arrays only. A string that looks like one ("fake") and an object with the key
    // "0" ("obj") have no array size.
    std::optional<size_t> items;
  };
  const Case cases[] = {
      {"n", 3, 3.0, {}},
      {"neg", std::numeric_limits<int64_t>::min(), -9223372036854775808.0, {}},
      {"max", std::numeric_limits<int64_t>::max(), 9223372036854775807.0, {}},
      {"big", {}, 9223372036854775808.0, {}},
      {"huge", {}, 18446744073709551615.0, {}},
      {"quoted", {}, {}, {}},
      {"float", {}, 2.0, {}},
      {"exp", {}, 1000.0, {}},
      {"yes", {}, {}, {}},
      {"nul", {}, {}, {}},
      {"missing", {}, {}, {}},
      {"n.x", {}, {}, {}},
      {"list", {}, {}, 2},
      {"fake", {}, {}, {}},
      {"obj", {}, {}, {}},
      {"list[1].t", {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc->whole_number(c.path), c.whole) << c.path;
    EXPECT_EQ(doc->number(c.path), c.number) << c.path;
    EXPECT_EQ(doc->array_size(c.path), c.items) << c.path;
  }
  // Walking a list item by item shares the tree; past the end and off a non-list is nothing.
  const std::optional<zv::JsonDoc> list = doc->at("list");
  // Stops the test here if the list is absent, because the lines below dereference the optional.
  ASSERT_TRUE(list);
  // Paths given to an item start at that item, so "t" here is "list[0].t" from the root.
  EXPECT_EQ(list->item(0)->text("t"), std::optional<zv::StrValue>("a"));
  EXPECT_FALSE(list->item(2));
  // The path itself is found, so at() gives a document; it is item() that yields nothing on a
  // string.
  EXPECT_FALSE(doc->at("fake")->item(0));
  EXPECT_FALSE(doc->at("list[5]"));
  EXPECT_EQ(doc->text("list[1].t"), std::optional<zv::StrValue>("b"));
  EXPECT_EQ(doc->text("fake"), std::optional<zv::StrValue>("[1,2]"));
  // text() accepts any value that exists, so null becomes the word "null", while a path that leads
  // nowhere gives an empty optional.
  EXPECT_EQ(doc->text("nul"), std::optional<zv::StrValue>("null"));
  EXPECT_EQ(doc->text("list[2].t"), std::nullopt);
  // Only a JSON string is a string, and only true and false are booleans.
  for (const char* path : {"n", "yes", "nul", "list", "obj", "missing"}) EXPECT_FALSE(doc->string_text(path)) << path;
  EXPECT_EQ(doc->string_text("quoted"), std::optional<zv::StrValue>("3"));
  EXPECT_EQ(doc->string_text("fake"), std::optional<zv::StrValue>("[1,2]"));
  EXPECT_EQ(doc->boolean("yes"), std::optional<bool>(true));
  for (const char* path : {"n", "quoted", "nul", "list", "missing"}) EXPECT_FALSE(doc->boolean(path)) << path;
  EXPECT_EQ(zv::json_document(R"({"s":"true","f":false})")->boolean("s"), std::nullopt);
  // A stored false is a found value: the optional is filled and holds false, unlike the empty one
  // that the string "true" gives above.
  EXPECT_EQ(zv::json_document(R"({"s":"true","f":false})")->boolean("f"), std::optional<bool>(false));
}

TEST(JsonDoc, TextThatDoesNotParseHasNoDocumentAndLeavesTheCache) {
  const std::string reply = R"({"a":1})";
  // Puts reply in the cache before the count is taken, so the later reads of it add nothing.
  ASSERT_TRUE(zv::json_valid(reply));
  const uint64_t parses = zv::json_parse_count();
  EXPECT_FALSE(zv::json_document("{\"a\":"));
  EXPECT_FALSE(zv::json_document(""));
  EXPECT_EQ(zv::json_int(reply, "a"), 1);
  // Both additions are the failed attempts; even the empty text counts as one.
  EXPECT_EQ(zv::json_parse_count(), parses + 2);
  // Parsed once, read many times.
  const std::optional<zv::JsonDoc> doc = zv::json_document(reply);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->whole_number("a"), 1);
  // json_document uses the same cache as the getters, so opening a text they have already parsed
  // costs no parse.
  EXPECT_EQ(zv::json_parse_count(), parses + 2);
}

TEST(JsonQuote, EscapesOnlyWhatJsonNeeds) {
  using namespace std::string_literals;
  struct Case {
    // A std::string keeps its length, so the text with a NUL in the middle stays seven bytes; a
    // plain C string would end at "nul".
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "\"\""},
      {"é", "\"é\""},
      {"a\tb", "\"a\\tb\""},
      {"\n\r", "\"\\n\\r\""},
      {"say \"x\" \\ y", "\"say \\\"x\\\" \\\\ y\""},
      {"\x1b[0m", "\"\\u001b[0m\""},
      {"\x01\x1f\b\f", "\"\\u0001\\u001f\\u0008\\u000c\""},
      {"nul\0end"s, "\"nul\\u0000end\""},
      {"\x7f/\xF0\x9F\x98\x80", "\"\x7f/\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::json_quote(c.text).view(), c.expected) << c.text;

  // What json_quote writes reads back as the same text.
  for (const Case& c : cases) {
    // Wrapped in a one-item array, the quoted text is a whole document whose string sits at "[0]".
    std::string doc = zv::concat(zv::concat("[", zv::json_quote(c.text)), "]").str();
    EXPECT_EQ(zv::json_text(doc, "[0]").view(), c.text) << doc;
  }
}

TEST(JsonQuote, PairsJoinQuotedKeyAndValueWithoutSpaces) {
  EXPECT_EQ(zv::json_pair("k", "v").view(), "\"k\":\"v\"");
  EXPECT_EQ(zv::json_pair("a\"b", "").view(), "\"a\\\"b\":\"\"");
  // json_pair writes neither braces nor commas, so whoever builds a body from pairs has to add
  // them.
  std::string body = "{";
  body += zv::json_pair("model", "x").view();
  body += ",";
  body += zv::json_pair("text", "tab\there").view();
  body += "}";
  EXPECT_EQ(zv::json_text(body, "text"), "tab\there");
}

// Members keep the order of the calls, unlike json_text, which sorts them. raw() inserts its value
// unquoted, so the caller must hand it valid JSON. items() joins its pieces with commas, and one
// piece may already hold several items, as "1,2" does; empty pieces are skipped because they would
// leave a stray comma.
TEST(JsonObject, WritesMembersInOrderCompactAndQuoted) {
  using zv::JsonObject;
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string written;
    std::string expected;
  } cases[] = {
      {"empty", JsonObject().take(), "{}"},
      {"texts in order", JsonObject().text("b", "x").text("a", "").take(), R"({"b":"x","a":""})"},
      {"escaped key and text", JsonObject().text("a\"b", "say \"x\"\t\\\n\x01"s).take(),
       R"({"a\"b":"say \"x\"\t\\\n\u0001"})"},
      {"NUL and UTF-8", JsonObject().text("t", "n\0\xC3\xA9\xF0\x9F\x98\x80"s).take(),
       "{\"t\":\"n\\u0000\xC3\xA9\xF0\x9F\x98\x80\"}"},
      {"numbers",
       JsonObject()
           .number("z", 0)
           .number("n", -7)
           .number("max", std::numeric_limits<int64_t>::max())
           .number("min", std::numeric_limits<int64_t>::min())
           .take(),
       R"({"z":0,"n":-7,"max":9223372036854775807,"min":-9223372036854775808})"},
      {"booleans", JsonObject().boolean("t", true).boolean("f", false).take(), R"({"t":true,"f":false})"},
      {"nested",
       JsonObject().number("m", 1).object("o", JsonObject().text("e", "high")).object("none", JsonObject()).take(),
       R"({"m":1,"o":{"e":"high"},"none":{}})"},
      {"raw values as given", JsonObject().raw("since", "42").raw("list", "[1,2]").take(),
       R"({"since":42,"list":[1,2]})"},
      {"items skip empty pieces",
       JsonObject().items("a", {}).items("b", {"", "1,2"}).items("c", {"{}", "", "3"}).take(),
       R"({"a":[],"b":[1,2],"c":[{},3]})"},
      {"reserve changes nothing", JsonObject(1000).text("k", "v").take(), R"({"k":"v"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.written, c.expected) << c.what;
    // Checks that the result parses as well as matching, which guards the expected strings in the
    // table against typing errors.
    EXPECT_TRUE(zv::json_valid(c.written)) << c.what;
  }
  EXPECT_EQ(JsonObject().text("k", "v").take_value().view(), R"({"k":"v"})");
}

// The builder writes the bytes the hand-joined bodies did: json_pair pieces between commas.
TEST(JsonObject, SameBytesAsJoinedPairs) {
  // Each text serves as a value and, through b, also as a key, so the empty key and keys full of
  // escapes are covered in all 25 combinations.
  const std::string texts[] = {"", "plain", "tab\there \"q\" \\", "\x1b[0m\r\n", "\xC3\xA9\xF0\x9F\x98\x80"};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      const std::string joined = "{" + zv::json_pair("a", a).str() + "," + zv::json_pair(b, a + b).str() + "}";
      EXPECT_EQ(zv::JsonObject().text("a", a).text(b, a + b).take(), joined);
    }
  }
}

}  // namespace
