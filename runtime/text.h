// runtime/text.h — the text value of the language and its text, number and clock built-ins.
// Short texts live inside the value, literals are referenced in place, long texts share one
// reference-counted buffer with the pieces cut from them. Values belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.h"

namespace zv {

// A heap block: holder count (plain, not atomic) and a fixed-size, zero-filled byte array.
struct RcBuffer {
  uint64_t holders;
  uint64_t capacity;
  char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};

class StrValue {
 public:
  enum class Kind : uint8_t { Inline, Static, Shared, Wide };
  static constexpr size_t kInlineMax = 30;  // bytes held inside the value itself

  StrValue() noexcept;                      // the empty text (static)
  StrValue(std::string_view bytes);         // a copy: inline, or an exact-size buffer
  explicit StrValue(std::string&& owned);   // takes over the text (inline when short)
  StrValue(const char* c_text) : StrValue(std::string_view(c_text)) {}
  // A text that lives for the whole run (literals): referenced, never copied or freed.
  static StrValue literal(std::string_view forever) noexcept;

  StrValue(const StrValue& other) noexcept;
  StrValue(StrValue&& other) noexcept;
  StrValue& operator=(const StrValue& other) noexcept;
  StrValue& operator=(StrValue&& other) noexcept;
  ~StrValue();

  std::string_view view() const noexcept;
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return view().data(); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }

  Kind kind() const noexcept { return common_.kind; }
  // The buffer and its capacity for shared and wide values; null / 0 otherwise.
  const RcBuffer* buffer() const noexcept;
  uint64_t capacity() const noexcept;

  friend bool operator==(const StrValue& a, const StrValue& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const StrValue& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const StrValue& a, const char* b) noexcept { return a.view() == b; }

 private:
  friend void append(StrValue& value, std::string_view bytes);
  friend StrValue share_range(const StrValue& source, size_t from, size_t to);

  struct WideRecord {
    RcBuffer* buffer;
    uint64_t capacity;
    uint64_t start;
    uint64_t end;
  };

  void release() noexcept;
  void copy_from(const StrValue& other) noexcept;
  void become_shared(RcBuffer* buffer, uint64_t start, uint64_t end) noexcept;

  // Every variant starts with the kind byte, so the kind can be read through any of them.
  struct Common {
    Kind kind;
  };
  union {
    Common common_;
    struct {
      Kind kind;
      uint8_t length;
      char bytes[kInlineMax];
    } inline_;
    struct {
      Kind kind;
      const char* pointer;
      uint64_t length;
    } static_;
    struct {
      Kind kind;
      uint32_t start;
      uint32_t end;
      RcBuffer* buffer;
      uint64_t capacity;
    } shared_;
    struct {
      Kind kind;
      WideRecord* record;
    } wide_;
  };
};

static_assert(sizeof(StrValue) == 32, "a text value is 32 bytes");

inline namespace literals {
inline StrValue operator""_zv(const char* text, size_t length) noexcept {
  return StrValue::literal(std::string_view(text, length));
}
}  // namespace literals

// Directory listings and splits.
using ListValue = std::vector<StrValue>;

StrValue value_from_string(std::string&& owned);
StrValue value_from_str(std::string_view bytes);
StrValue concat(std::string_view a, std::string_view b);
// Grows value in place while its buffer is held alone and has room; doubles when it must move.
void append(StrValue& value, std::string_view bytes);
// Shares source's buffer for long results; static stays static; short results are inline.
StrValue share_range(const StrValue& source, size_t from, size_t to);

StrValue trim(const StrValue& text);
std::string_view trim_view(std::string_view text) noexcept;
bool is_unicode_space(char32_t c) noexcept;
// Offsets are clamped to 0..length and moved back to character starts.
StrValue substring(std::string_view text, int64_t from, int64_t to);
StrValue field_at(const StrValue& text, std::string_view separator, int64_t index, CodeLocation where = {});
StrValue clean_name(std::string_view text);
StrValue lower_case(std::string_view text);
// Full Unicode upper-casing (one character may become several: "ß" gives "SS").
StrValue upper_case(std::string_view text);
StrValue replace(std::string_view text, std::string_view old_text, std::string_view new_text);

StrValue int_to_text(int64_t number);
int64_t text_to_int(std::string_view text, int64_t fallback) noexcept;
int64_t read_int(std::string_view text);
double read_float(std::string_view text);
double float_or_zero(std::string_view text) noexcept;
// The decimal number of the trimmed text (read_float's syntax), or nothing.
std::optional<double> float_value(std::string_view text) noexcept;
// Fixed-point text with exactly `decimals` digits after the point (0 to 65,535), rounded to
// the nearest (ties to even); never an exponent.
StrValue number_to_text(double number, int64_t decimals);

// Seconds since install_runtime_error_report() (monotonic), and since 1970 (wall clock).
double clock() noexcept;
double unix_time() noexcept;

// How many RcBuffers have been made in this process (for tests of sharing).
uint64_t rc_buffers_made() noexcept;

// Lossy UTF-8: every maximal invalid subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool utf8_valid(std::string_view bytes) noexcept;
// Appends the UTF-8 of one code point (U+FFFD for surrogates and values past U+10FFFF).
void append_utf8(std::string& out, char32_t c);
// Number of code points of valid UTF-8 text.
size_t utf8_length(std::string_view text) noexcept;

}  // namespace zv
