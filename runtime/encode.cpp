// runtime/encode.cpp — hex, percent and base64url coding, query parameters, SHA-256, HMAC-SHA256
// and the secure random source. Pure functions, safe on any thread; OpenSSL does the digests.
#include "runtime/encode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace zv {
namespace {

// Each table is indexed by value, 4 bits for the hex ones and 6 for the base64url one, so the
// order of the characters is the encoding itself.
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of one hexadecimal digit (either case), or -1.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The ranges are spelled out in ASCII, so the locale plays no part and bytes of 0x80 and above are
// always escaped.
bool is_unreserved(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string hex_string(std::string_view bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast, a byte such as 0xE9 could be negative where char is signed, and
    // the shift would index before the table.
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kLowerHex[b >> 4];
    out[2 * i + 1] = kLowerHex[b & 0xf];
  }
  return out;
}

}  // namespace

StrValue hex(std::string_view bytes) { return StrValue(hex_string(bytes)); }

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: é gives
// %C3%A9. A space gives %20, not a plus sign, though url_decode accepts both.
StrValue url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xf];
    }
  }
  return StrValue(std::move(out));
}

StrValue url_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The bound makes sure both digits exist. A cut or malformed escape, such as %4 at the end or
    // %zz, falls through and is kept as it stands, while %41 gives 4 * 16 + 1 = 65, the letter A.
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // The UTF-8 pass waits until all bytes are joined, because one character may be spread over
  // several escapes.
  return StrValue(utf8_lossy(bytes));
}

StrValue query_param(std::string_view text, std::string_view name) {
  size_t question = text.find('?');
  // Text with no question mark is searched whole, so a bare query string or form body works as
  // well as a URL.
  std::string_view query = question == std::string_view::npos ? text : text.substr(question + 1);
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t equals = pair.find('=');
    // Splitting comes before decoding, so an escaped %26 or %3D inside a value can't end it. The
    // first match wins, and a pair without an equals sign is passed over: looking for a in "a&a=1"
    // gives 1.
    if (equals != std::string_view::npos && url_decode(pair.substr(0, equals)) == name) {
      return url_decode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return StrValue();
    query.remove_prefix(amp + 1);
  }
}

StrValue base64url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read out as four 6-bit indexes: "Man" is 0x4D616E, which gives 19,
    // 22, 5, 46 and so "TWFu".
    uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kBase64Url[group >> 18];
    out += kBase64Url[(group >> 12) & 63];
    out += kBase64Url[(group >> 6) & 63];
    out += kBase64Url[group & 63];
  }
  // One or two bytes may be left, written as two or three characters with no padding. The missing
  // low bits are zero: "M" alone gives 19 and 16, "TQ".
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t group = at(i) << 16;
    out += kBase64Url[group >> 18];
    out += kBase64Url[(group >> 12) & 63];
  } else if (rest == 2) {
    uint32_t group = at(i) << 16 | at(i + 1) << 8;
    out += kBase64Url[group >> 18];
    out += kBase64Url[(group >> 12) & 63];
    out += kBase64Url[(group >> 6) & 63];
  }
  return StrValue(std::move(out));
}

// Returns the 32 raw digest bytes, which may include zeros; sha256_hex gives the printable form.
std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    raise_internal_error("sha256: the digest failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

StrValue sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

StrValue hmac_sha256_hex(std::string_view key_hex, std::string_view message) {
  // Two hex digits give one key byte; any other pair is skipped, an odd last character ignored.
  std::string key;
  key.reserve(key_hex.size() / 2);
  // Pairs stay aligned to even positions even when one is skipped, so "0g1f" yields the single
  // byte 0x1F.
  for (size_t i = 0; i + 1 < key_hex.size(); i += 2) {
    int high = hex_digit(key_hex[i]);
    int low = hex_digit(key_hex[i + 1]);
    if (high >= 0 && low >= 0) key += static_cast<char>(high * 16 + low);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC hashes a key longer than the block and zero-pads a shorter one, as RFC 2104 says.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (HMAC(EVP_sha256(), key_bytes, int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), mac, &length) == nullptr) {
    raise_internal_error("hmac_sha256_hex: the digest failed");
  }
  return hex(std::string_view(reinterpret_cast<const char*>(mac), length));
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing doesn't tell how much of
// a guess matched. The sizes must be compared first, since it reads a.size() bytes from both.
bool same_secret(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // continues from the filled part until the whole count is there.
  while (filled < count) {
    ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      raise_internal_error("secure random numbers unavailable: " +
                           std::error_code(errno, std::generic_category()).message());
    }
    filled += size_t(got);
  }
  return out;
}

// Four bytes give eight hex digits, about 4.3 billion values, so a repeat is possible and
// uniqueness is not checked here.
StrValue random_id() { return hex(random_bytes(4)); }

}  // namespace zv
