// tests/runtime/encode_test.cpp — hex, percent and base64url coding, query parameters, SHA-256,
// HMAC-SHA256 (RFC 4231 vectors) and the secure random source, including its failure.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>

#include "runtime/encode.h"

namespace {

using namespace std::string_literals;

// The cases take in both digit ranges and a zero first byte: 0x09 must come out as "09", not "9",
// or later digits would shift.
TEST(Hex, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(zv::hex(""), "");
  // The s suffix gives the literal its full length of three bytes; as a plain C string it would
  // end at the leading zero byte.
  EXPECT_EQ(zv::hex("\x00\xab\xff"s), "00abff");
  // The literal is split because a hex escape takes every hex digit after it, so "\x09Az" would
  // read the A as part of the escape.
  EXPECT_EQ(zv::hex("\x10\x09" "Az"), "1009417a");
}

TEST(UrlCoding, EncodeKeepsOnlyUnreservedBytes) {
  // The input is a std::string so that the last row can hold a zero byte. Multi-byte characters
  // are escaped byte by byte: é is C3 A9 in UTF-8 and becomes "%C3%A9".
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"a b/c~", "a%20b%2Fc~"},
      {"é", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+&=?%#", "%2B%26%3D%3F%25%23"},
      {"\0\x7f\xff"s, "%00%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::url_encode(c.text), c.expected) << c.text;
}

// A "%" without two hex digits stays as text and scanning resumes right after it, so in "%%41" the
// first "%" is kept and "%41" still becomes "A". Decoded bytes that aren't valid UTF-8 become
// U+FFFD, written EF BF BD in the table.
TEST(UrlCoding, DecodePassesMalformedEscapesThrough) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a+b%20c%2b", "a b c+"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%4g%41", "%4gA"},
      {"%%41", "%A"},
      {"%C3%A9", "é"},
      {"%c3%a9", "é"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a%C3", "a\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},  // one replacement for the cut-off sequence
      {"%2B%2b+", "++ "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::url_decode(c.text), c.expected) << c.text;
  // Checked outside the table, whose C strings can't hold a zero byte: there the expected text
  // would look empty.
  EXPECT_EQ(zv::url_decode("%00").view(), "\0"s);
}

// Text without a "?" is taken whole as the query. Names are decoded before they are compared, and
// a value runs from the first "=", so "a=b=c" gives "b=c". An absent name and an empty value both
// give "", so callers can't tell them apart.
TEST(UrlCoding, QueryParamFirstMatchDecoded) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  } cases[] = {
      {"GET /cb?code=4%2F0A&state=xyz", "code", "4/0A"},
      {"GET /cb?code=4%2F0A&state=xyz", "state", "xyz"},
      {"GET /cb?code=4%2F0A&state=xyz", "missing", ""},
      {"a=1&a=2", "a", "1"},
      {"flag&x=1", "x", "1"},
      {"flag&x=1", "flag", ""},
      {"/p?a=b=c", "a", "b=c"},
      {"/p?q=one+two&", "q", "one two"},
      {"/p?%73tate=ok", "state", "ok"},
      {"/p?my+name=v", "my name", "v"},
      {"/p?a?b=1", "a?b", "1"},    // only the first "?" starts the query
      {"code=x?code=y", "code", "y"},
      {"/p?empty=&b=2", "empty", ""},
      {"/p?=nameless", "", "nameless"},
      {"", "a", ""},
      {"?", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::query_param(c.text, c.name), c.expected) << c.text << " " << c.name;
}

TEST(Base64Url, UrlAlphabetWithoutPadding) {
  // Bytes fb ff split into the six-bit values 62, 63 and 60, giving "-_8" where standard base64
  // has "+/8=". Lengths that aren't a multiple of three end in a shorter group without "=".
  struct Case {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg"},   {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}, {"\xff\xff\xff", "____"},
      {"\0\0\0\0"s, "AAAAAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::base64url(c.bytes), c.expected) << c.expected;
}

TEST(Sha256, StandardDigests) {
  EXPECT_EQ(zv::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(zv::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes, this message leaves no room in its 64-byte block for the padding and length, so a
  // second block is hashed.
  EXPECT_EQ(zv::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  std::string raw = zv::sha256("abc");
  ASSERT_EQ(raw.size(), 32u);
  EXPECT_EQ(zv::hex(raw), zv::sha256_hex("abc"));
}

// RFC 4231, test cases 1 to 7, keys given as hexadecimal text.
TEST(Hmac, Rfc4231Vectors) {
  // Keys are hex text, so 40 letters "a" mean 20 bytes of 0xaa, and 262 mean 131 bytes, more than
  // the 64-byte block, which forces the key to be hashed first.
  struct Case {
    std::string key_hex;
    std::string message;
    const char* mac;  // case 5 checks only its 128-bit prefix
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"4a656665", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(40, 'a'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"0102030405060708090a0b0c0d0e0f10111213141516171819", std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "Test With Truncation",
       "a3b6167473100ee06e0c796c2955552b"},
      {std::string(262, 'a'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(262, 'a'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
       "to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    std::string mac = zv::hmac_sha256_hex(c.key_hex, c.message).str();
    ASSERT_EQ(mac.size(), 64u);
    // Compares as many digits as the row lists: 32 for the truncated case, all 64 for the others.
    EXPECT_EQ(mac.substr(0, std::string_view(c.mac).size()), c.mac) << c.message;
  }
}

TEST(Hmac, KeyTextIsReadInPairsOfHexDigits) {
  const std::string message = "what do ya want for nothing?";
  const std::string jefe = zv::hmac_sha256_hex("4a656665", message).str();
  const std::string empty_key = zv::hmac_sha256_hex("", message).str();
  // A bad pair is skipped as two characters: after "4a65", "+66665" reads as "+6", "66", "65".
  // Skipping one character would give "66", "66" and another key. A lenient number parser would
  // also take "+6" or " 6" as 6.
  struct Case {
    const char* key_hex;
    const std::string* same_as;
  } cases[] = {
      {"4A656665", &jefe},     // upper case
      {"4a6566655", &jefe},    // odd trailing character ignored
      {"4a65zz6665", &jefe},   // a pair that is not two hex digits is skipped
      {"4a65+66665", &jefe},   // "+6" is no pair of digits ("66" then "65" follow)
      {"4a65 66665", &jefe},
      {"x", &empty_key},
      {"zzzz", &empty_key},
      {"0x", &empty_key},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::hmac_sha256_hex(c.key_hex, message).view(), *c.same_as) << c.key_hex;
  // Zero padding makes the empty key sign like a key of zero bytes.
  EXPECT_EQ(zv::hmac_sha256_hex("00", message).view(), empty_key);
  // Shows that the key counts at all; the equalities above would also hold if it were ignored.
  EXPECT_NE(zv::hmac_sha256_hex("01", message).view(), empty_key);
}

TEST(Random, IdsAreEightLowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = zv::random_id().str();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Eight digits give 2^32 values, so repeats among 200 are very rare; the margin still allows up
  // to four.
  EXPECT_GT(seen.size(), 195u);
  EXPECT_EQ(zv::random_bytes(0).size(), 0u);
  EXPECT_EQ(zv::random_bytes(100000).size(), 100000u);
}

// Makes getrandom(2) fail with ENOSYS for this process from now on.
void break_the_random_source() {
  // Loads the system call number; on a match the jump falls through to the errno return, otherwise
  // it skips one instruction to the allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // An unprivileged process may install a filter only after setting no_new_privs. A filter can't
  // be removed again, so this must run in a process that is about to end.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    // A code of its own, so that a failed setup can't pass for the expected 101.
    std::_Exit(3);
  }
}

TEST(RandomDeathTest, FailingSourceIsARuntimeErrorOfTheRuntime) {
  // The statement runs in a child process, which keeps the filter away from the other tests. If
  // random_id returned, the child would exit with 0 and fail the test. The pattern is anchored at
  // both ends, so the error output must be this one line and nothing else.
  EXPECT_EXIT(
      {
        zv::install_runtime_error_report();
        break_the_random_source();
        zv::random_id();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101),
      "^Zovra runtime error at main\\.zv:0: secure random numbers unavailable: Function not implemented\n$");
}

}  // namespace
