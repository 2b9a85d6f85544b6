// runtime/text.cpp — the text value (inline, static, shared and wide kinds) and the text,
// number and clock built-ins. Holder counts are plain integers: a value belongs to one thread.

#include "runtime/text.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>

namespace zv {

// [SECTION] Buffers

namespace {

// A shared value keeps its start and end as 32-bit offsets into its buffer, so the choice of kind
// turns on where the text ends, not on how long it is.
constexpr uint64_t kSharedOffsetMax = std::numeric_limits<uint32_t>::max();  // beyond: wide kind
constexpr uint64_t kFirstAppendCapacity = 64;  // smallest buffer that append makes

std::atomic<uint64_t> g_buffers_made{0};

// The buffer comes back with one hold already counted, which belongs to the caller and is normally
// passed on to a value by become_shared.
RcBuffer* new_buffer(uint64_t capacity) {
  g_buffers_made.fetch_add(1, std::memory_order_relaxed);
  // Zero-filled: bytes past every value's end are spare capacity that append writes into.
  void* block = std::calloc(1, sizeof(RcBuffer) + capacity);
  if (block == nullptr) std::abort();
  auto* buffer = static_cast<RcBuffer*>(block);
  buffer->holders = 1;
  buffer->capacity = capacity;
  return buffer;
}

// Pairs with the calloc in new_buffer, so the block is freed without running a destructor. After
// this call the pointer may be dead, and the caller must not read through it again.
void drop_hold(RcBuffer* buffer) noexcept {
  if (--buffer->holders == 0) std::free(buffer);
}

}  // namespace

uint64_t rc_buffers_made() noexcept { return g_buffers_made.load(std::memory_order_relaxed); }

// [SECTION] The value

StrValue::StrValue() noexcept : common_{Kind::Static} {
  static_.pointer = "";
  static_.length = 0;
}

// A long text gets a buffer of exactly its size, so the first append to it finds no room and moves
// it to a larger one.
StrValue::StrValue(std::string_view bytes) : common_{Kind::Inline} {
  if (bytes.size() <= kInlineMax) {
    inline_.length = static_cast<uint8_t>(bytes.size());
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(inline_.bytes, bytes.data(), bytes.size());
    return;
  }
  RcBuffer* buffer = new_buffer(bytes.size());
  std::memcpy(buffer->bytes(), bytes.data(), bytes.size());
  become_shared(buffer, 0, bytes.size());
}

// The bytes are copied, because a buffer needs its holder count in front of them and can't adopt a
// string's memory. The swap then frees that memory at once instead of when the caller's string
// goes out of scope.
StrValue::StrValue(std::string&& owned) : StrValue(std::string_view(owned)) {
  std::string().swap(owned);
}

// Keeps the pointer and copies nothing: the bytes must outlive this value, its copies and the
// pieces share_range cuts from it.
StrValue StrValue::literal(std::string_view forever) noexcept {
  StrValue value;
  value.static_.pointer = forever.data();
  value.static_.length = forever.size();
  return value;
}

// Takes over a hold that the caller has already counted, and overwrites the value's fields without
// letting go of what they held. So it may be called only on a value that holds no buffer: a new
// one, or one just released.
void StrValue::become_shared(RcBuffer* buffer, uint64_t start, uint64_t end) noexcept {
  if (end <= kSharedOffsetMax) {
    common_.kind = Kind::Shared;
    shared_.buffer = buffer;
    shared_.capacity = buffer->capacity;
    shared_.start = static_cast<uint32_t>(start);
    shared_.end = static_cast<uint32_t>(end);
  } else {
    common_.kind = Kind::Wide;
    // Each wide value owns its record and shares just the buffer, so one value's end can move
    // without moving another's.
    wide_.record = new WideRecord{buffer, buffer->capacity, start, end};
  }
}

// Overwrites this value without releasing it, so it must hold nothing beforehand; the copy
// constructor starts from an empty static value for that reason.
void StrValue::copy_from(const StrValue& other) noexcept {
  common_.kind = other.common_.kind;
  switch (other.common_.kind) {
    case Kind::Inline: inline_ = other.inline_; break;
    case Kind::Static: static_ = other.static_; break;
    case Kind::Shared:
      shared_ = other.shared_;
      ++shared_.buffer->holders;
      break;
    case Kind::Wide:
      wide_.record = new WideRecord(*other.wide_.record);
      ++wide_.record->buffer->holders;
      break;
  }
}

// Ends as an empty static value, so releasing twice, or destroying the value afterwards, drops no
// second hold.
void StrValue::release() noexcept {
  switch (common_.kind) {
    case Kind::Inline:
    case Kind::Static: break;
    case Kind::Shared: drop_hold(shared_.buffer); break;
    case Kind::Wide:
      drop_hold(wide_.record->buffer);
      delete wide_.record;
      break;
  }
  common_.kind = Kind::Static;
  static_.pointer = "";
  static_.length = 0;
}

StrValue::StrValue(const StrValue& other) noexcept : common_{Kind::Static} { copy_from(other); }

// The hold moves along with the raw bytes and the count stays as it is. The source must then be
// made an empty static value, or its destructor would drop the same hold again.
StrValue::StrValue(StrValue&& other) noexcept : common_{other.common_.kind} {
  std::memcpy(static_cast<void*>(this), &other, sizeof(StrValue));
  other.common_.kind = Kind::Static;
  other.static_.pointer = "";
  other.static_.length = 0;
}

StrValue& StrValue::operator=(const StrValue& other) noexcept {
  if (this != &other) {
    StrValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StrValue& StrValue::operator=(StrValue&& other) noexcept {
  // Without this test a value moved onto itself would drop its hold and end up empty.
  if (this != &other) {
    release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(StrValue));
    other.common_.kind = Kind::Static;
    other.static_.pointer = "";
    other.static_.length = 0;
  }
  return *this;
}

StrValue::~StrValue() { release(); }

// For an inline text the view points into the value object itself, so it goes stale when the value
// is moved, changed or destroyed, not just when a buffer is freed.
std::string_view StrValue::view() const noexcept {
  switch (common_.kind) {
    case Kind::Inline: return {inline_.bytes, inline_.length};
    case Kind::Static: return {static_.pointer, static_.length};
    case Kind::Shared:
      return {shared_.buffer->bytes() + shared_.start, size_t{shared_.end} - shared_.start};
    case Kind::Wide:
      return {wide_.record->buffer->bytes() + wide_.record->start,
              static_cast<size_t>(wide_.record->end - wide_.record->start)};
  }
  return {};
}

const RcBuffer* StrValue::buffer() const noexcept {
  if (common_.kind == Kind::Shared) return shared_.buffer;
  if (common_.kind == Kind::Wide) return wide_.record->buffer;
  return nullptr;
}

// The size of the whole buffer, not the room left after this value's end; 0 for the kinds that
// have no buffer.
uint64_t StrValue::capacity() const noexcept {
  if (common_.kind == Kind::Shared) return shared_.capacity;
  if (common_.kind == Kind::Wide) return wide_.record->capacity;
  return 0;
}

// [SECTION] Making, joining and growing

StrValue value_from_string(std::string&& owned) { return StrValue(std::move(owned)); }
StrValue value_from_str(std::string_view bytes) { return StrValue(bytes); }

// A short result is joined on the stack and needs no allocation. A long one is built in a string
// first and then copied into its buffer.
StrValue concat(std::string_view a, std::string_view b) {
  const size_t total = a.size() + b.size();
  if (total <= StrValue::kInlineMax) {
    char joined[StrValue::kInlineMax];
    if (!a.empty()) std::memcpy(joined, a.data(), a.size());
    if (!b.empty()) std::memcpy(joined + a.size(), b.data(), b.size());
    return StrValue(std::string_view(joined, total));
  }
  std::string joined;
  joined.reserve(total);
  joined.append(a).append(b);
  return StrValue(std::string_view(joined));
}

// Writes behind the value's end when it is the buffer's sole holder and the bytes fit; otherwise
// the text moves to a new buffer of twice the joined length. Appending 20 bytes to an inline 10
// makes a length of 30 and a capacity of 64, so the next 34 bytes go in place.
void append(StrValue& value, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::string_view current = value.view();
  // A second holder rules out writing in place: pieces made by share_range can end at different
  // points of one buffer, so the bytes past this end may be another value's text.
  if (value.common_.kind == StrValue::Kind::Shared && value.shared_.buffer->holders == 1) {
    const uint64_t end = value.shared_.end;
    const uint64_t new_end = end + bytes.size();
    // The second test keeps the end within 32 bits. A text that outgrows them falls through to the
    // new buffer, where become_shared makes it wide.
    if (new_end <= value.shared_.buffer->capacity && new_end <= kSharedOffsetMax) {
      // The source may lie inside this buffer, but never past end, so the ranges are disjoint.
      std::memcpy(value.shared_.buffer->bytes() + end, bytes.data(), bytes.size());
      value.shared_.end = static_cast<uint32_t>(new_end);
      return;
    }
  } else if (value.common_.kind == StrValue::Kind::Wide && value.wide_.record->buffer->holders == 1) {
    StrValue::WideRecord& record = *value.wide_.record;
    if (record.end + bytes.size() <= record.buffer->capacity) {
      std::memcpy(record.buffer->bytes() + record.end, bytes.data(), bytes.size());
      record.end += bytes.size();
      return;
    }
  }
  // Reached by inline and static values too, so an append that adds bytes to one of them gives it
  // a buffer even when the result would fit inline.
  const uint64_t length = current.size() + bytes.size();
  const uint64_t capacity = std::max<uint64_t>(2 * length, kFirstAppendCapacity);
  RcBuffer* buffer = new_buffer(capacity);
  std::memcpy(buffer->bytes(), current.data(), current.size());
  std::memcpy(buffer->bytes() + current.size(), bytes.data(), bytes.size());
  value.release();  // only now: bytes may have pointed into the old buffer
  value.become_shared(buffer, 0, length);
}

// A piece of the source from byte `from` up to `to`, without copying where that pays. The caller
// keeps from <= to and both within the text; substr throws when `from` lies past the end.
StrValue share_range(const StrValue& source, size_t from, size_t to) {
  const std::string_view text = source.view();
  const std::string_view piece = text.substr(from, to - from);
  if (source.common_.kind == StrValue::Kind::Static) return StrValue::literal(piece);
  // Copying a short piece keeps it from holding a large buffer alive. It also settles every inline
  // source, since no piece of one can be longer than this, so below here the source is shared or
  // wide.
  if (piece.size() <= StrValue::kInlineMax) return StrValue(piece);
  StrValue result;
  if (source.common_.kind == StrValue::Kind::Shared) {
    // Counted before become_shared, which takes the hold over. The offsets are relative to the
    // source's own start: bytes 5 to 60 of a source that starts at 100 become 105 to 160 of the
    // buffer.
    ++source.shared_.buffer->holders;
    result.become_shared(source.shared_.buffer, source.shared_.start + from, source.shared_.start + to);
  } else {  // wide
    const StrValue::WideRecord& record = *source.wide_.record;
    ++record.buffer->holders;
    // A piece of a wide text that ends early enough in the buffer becomes an ordinary shared
    // value.
    result.become_shared(record.buffer, record.start + from, record.start + to);
  }
  return result;
}

// [SECTION] UTF-8

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid there. Also the
// number of bytes of a maximal invalid subpart through `consumed` when invalid.
size_t utf8_sequence(std::string_view text, size_t i, size_t* consumed, char32_t* code_point) noexcept {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    if (code_point) *code_point = lead;
    return 1;
  }
  size_t need;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value;
  // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so none of them
  // counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    // The narrowed bounds apply to the second byte: after E0 and F0 they shut out overlong forms,
    // after ED the surrogates, and after F4 everything above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    if (consumed) *consumed = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text counts as invalid, like one with a wrong byte.
    const bool in_range = i + k < text.size() && byte(i + k) >= low && byte(i + k) <= high;
    if (!in_range) {
      // The lead and the continuation bytes that did fit are consumed, the offending byte is not:
      // in E2 82 41 the failure comes at k = 2, so two bytes go and 41 is read afresh.
      if (consumed) *consumed = k;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 82 to 20AC in hex, the euro
    // sign.
    value = (value << 6) | (byte(i + k) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  if (code_point) *code_point = value;
  return need + 1;
}

}  // namespace

bool utf8_valid(std::string_view bytes) noexcept {
  for (size_t i = 0; i < bytes.size();) {
    // Source text is mostly ASCII: eight bytes at a time while no high bit is set.
    uint64_t word = 0;
    // The memcpy allows a load from any address. When a high bit is set, one sequence is checked
    // on its own and the next word is tried from there, so `i` stays on a character boundary.
    if (i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    const size_t length = utf8_sequence(bytes, i, nullptr, nullptr);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Each maximal invalid part becomes one U+FFFD, so a, E2 82, b turns into three characters. The
// replacement takes three bytes, so the result can be longer than the input.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t consumed = 0;
    const size_t length = utf8_sequence(bytes, i, &consumed, nullptr);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += consumed;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and numbers past U+10FFFF have no valid encoding; writing U+FFFD for them keeps
  // `out` valid UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Counts the bytes that aren't continuation bytes, which is the number of code points in valid
// text. Nothing is checked here: a stray continuation byte adds nothing.
size_t utf8_length(std::string_view text) noexcept {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// [SECTION] Trimming, cutting and splitting

bool is_unicode_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range stops short of U+200B, so a zero-width space is not trimmed.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Works in whole characters from both ends and stops at the first invalid sequence, which is kept.
// A text of spaces alone is used up by the first loop and gives an empty view.
std::string_view trim_view(std::string_view text) noexcept {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const size_t length = utf8_sequence(text, begin, nullptr, &c);
    if (length == 0 || !is_unicode_space(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes, at most four bytes in all, to find where the last
    // character begins: for U+3000 (E3 80 80) it moves back two.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const size_t length = utf8_sequence(text, start, nullptr, &c);
    // The sequence must end exactly at `end`; a stray or cut-off byte there fails this and stays
    // in the text.
    if (length != end - start || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

StrValue trim(const StrValue& text) {
  const std::string_view whole = text.view();
  const std::string_view kept = trim_view(whole);
  // The subtraction holds because trim_view returns a part of the very view it was given, even
  // when nothing is left.
  const size_t from = static_cast<size_t>(kept.data() - whole.data());
  return share_range(text, from, from + kept.size());
}

// Takes byte offsets, clamps them to the text and moves each back to the start of the character it
// falls in. In "éx" (C3 A9 78) offsets 1 to 3 give the whole text, and 0 to 1 give an empty one.
StrValue substring(std::string_view text, int64_t from, int64_t to) {
  const auto boundary = [&](int64_t offset) {
    size_t at = offset < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(offset), text.size());
    while (at < text.size() && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  const size_t begin = boundary(from);
  const size_t end = boundary(to);
  if (end <= begin) return StrValue();
  return StrValue(text.substr(begin, end - begin));
}

// Walks the fields without building a list and returns a piece that may share the line's buffer. A
// line with n separators has n + 1 fields, so an empty line has one empty field, unless the
// separator is empty too.
StrValue field_at(const StrValue& text, std::string_view separator, int64_t index, CodeLocation where) {
  if (index < 0) raise_error("index " + std::to_string(index) + " is negative", where);
  const std::string_view whole = text.view();
  // Field boundaries as [begin, end) pairs, counted until index is reached.
  uint64_t count = 0;
  size_t field_begin = 0;
  size_t cursor = 0;
  // Called once for the end of each field: says whether it is the wanted one, and counts it when
  // it isn't.
  const auto take = [&](size_t field_end) -> bool {
    if (count == static_cast<uint64_t>(index)) {
      cursor = field_end;
      return true;
    }
    ++count;
    return false;
  };
  if (separator.empty()) {
    // The empty separator matches before every character and at the end: "abc" gives
    // "", "a", "b", "c", "".
    size_t i = 0;
    bool found = take(0);
    field_begin = 0;
    while (!found && i < whole.size()) {
      size_t consumed = 1;
      size_t length = utf8_sequence(whole, i, &consumed, nullptr);
      // An invalid part counts as one character, so the walk moves on over broken text as well.
      if (length == 0) length = consumed;
      field_begin = i;
      found = take(i + length);
      i += length;
    }
    if (!found) {
      field_begin = whole.size();
      found = take(whole.size());
    }
    if (found) {
      if (count == 0) field_begin = 0;
      return share_range(text, field_begin, cursor);
    }
  } else {
    size_t start = 0;
    while (true) {
      const size_t hit = whole.find(separator, start);
      const size_t end = hit == std::string_view::npos ? whole.size() : hit;
      // For index 1 of "a,b" the first field ends at 1 and is counted, `start` becomes 2, and the
      // second runs to the end of the text: bytes 2 to 3, "b".
      if (take(end)) return share_range(text, start, end);
      if (hit == std::string_view::npos) break;
      start = hit + separator.size();
    }
  }
  // Every field has been counted by now, so `count` is the line's total.
  raise_error("index out of bounds: the line has " + std::to_string(count) + " fields but the index is " +
                  std::to_string(index),
              where);
}

// [SECTION] Names and case

StrValue clean_name(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Control characters never belong in a file name (a line break would split a list).
    if (c < 0x20 || c == 0x7F) continue;
    // In UTF-8 the C1 controls are C2 80 to C2 9F. C2 A0, the no-break space, is let through here
    // and goes only if it stands at an end.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;  // C1 control
      continue;
    }
    name += (c == '/' || c == '\\') ? '-' : static_cast<char>(c);
  }
  // A pass of its own, because dropping a control character can bring two dots together. Pairs are
  // taken from the left: "..." becomes "-.".
  std::string no_parent;
  no_parent.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') {
      no_parent += '-';
      ++i;
    } else {
      no_parent += name[i];
    }
  }
  const std::string_view kept = trim_view(no_parent);
  if (kept == ".") return StrValue();  // would name the folder itself
  return StrValue(kept);
}

namespace {

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The text, made valid UTF-8 first, through one of ICU's case mappings; the valid text as it
// was when the mapping fails.
StrValue map_case(std::string_view text, CaseMapping mapping) {
  const std::string valid = utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) std::abort();
  // A mapping can lengthen the text: "ŉ" takes two bytes and its upper case three. The spare 16
  // bytes let most short texts through in one call.
  std::string mapped(valid.size() + 16, '\0');
  int32_t length = mapping(map, mapped.data(), static_cast<int32_t>(mapped.size()), valid.data(),
                           static_cast<int32_t>(valid.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU does nothing when it is handed a status that already holds a failure, so this has to be
    // cleared before the second call.
    status = U_ZERO_ERROR;
    mapped.assign(static_cast<size_t>(length), '\0');
    // The first call reported the full length needed. With exactly that much room ICU can't add a
    // terminator, which it reports as a warning that U_FAILURE doesn't count.
    length = mapping(map, mapped.data(), length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  }
  ucasemap_close(map);
  if (U_FAILURE(status)) return StrValue(valid);
  mapped.resize(static_cast<size_t>(length));
  return StrValue(std::move(mapped));
}

}  // namespace

StrValue lower_case(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

StrValue upper_case(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

StrValue replace(std::string_view text, std::string_view old_text, std::string_view new_text) {
  // An empty old text would match at every position without moving `start`, and the loop would
  // never end.
  if (old_text.empty()) return StrValue(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // Matches are taken from the left and don't overlap, and the inserted text isn't searched again:
  // "aa" to "b" turns "aaa" into "ba".
  for (size_t hit; (hit = text.find(old_text, start)) != std::string_view::npos; start = hit + old_text.size()) {
    out.append(text.substr(start, hit - start)).append(new_text);
  }
  out.append(text.substr(start));
  return StrValue(std::move(out));
}

// [SECTION] Numbers

namespace {

// [+-]?[0-9]+ within the signed 64-bit range; nothing else.
std::optional<int64_t> parse_whole_number(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, so the magnitude never passes 2^63. After 922337203685477580 the
    // digit 8 is still let in and 9 is refused.
    if (magnitude > (kLimit - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // 2^63 is allowed only with a minus sign and is returned as a constant, since it can't be held
  // as a positive int64_t to negate.
  if (negative) return magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  if (magnitude >= kLimit) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// Optional sign, digits with an optional fraction (or a fraction alone), optional exponent.
bool is_decimal_float(std::string_view text) noexcept {
  size_t i = 0;
  const auto digits = [&] {
    const size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - begin;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

std::optional<double> parse_float(std::string_view text) noexcept {
  if (!is_decimal_float(text)) return std::nullopt;
  // strtod needs a terminated string, which a view doesn't promise.
  const std::string copy(text);
  // strtod sets errno on a range error but doesn't clear it on success, so an earlier ERANGE would
  // be mistaken for this number's.
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // Too large for a double is not a number we can hold; underflow reads as (nearly) zero.
  if (errno == ERANGE && (value == HUGE_VAL || value == -HUGE_VAL)) return std::nullopt;
  return value;
}

}  // namespace

StrValue int_to_text(int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  const size_t length = static_cast<size_t>(result.ptr - digits);
  // At most 20 characters, so always inline; telling the optimiser keeps it from warning about
  // the long-text path.
  if (length > StrValue::kInlineMax) __builtin_unreachable();
  return StrValue(std::string_view(digits, length));
}

// The fallback stands for empty text, for anything but digits after an optional sign, and for
// numbers outside the 64-bit range. Spaces around the number are ignored.
int64_t text_to_int(std::string_view text, int64_t fallback) noexcept {
  return parse_whole_number(trim_view(text)).value_or(fallback);
}

// Reads the same forms as text_to_int, but treats text it can't read as an internal error.
int64_t read_int(std::string_view text) {
  const std::optional<int64_t> number = parse_whole_number(trim_view(text));
  if (!number) raise_internal_error("can't read " + std::string(text) + " as an int");
  return *number;
}

double read_float(std::string_view text) {
  const std::optional<double> number = parse_float(trim_view(text));
  if (!number) raise_internal_error("can't read " + std::string(text) + " as a float");
  return *number;
}

// Unreadable text and a real zero look alike here; float_value tells them apart.
double float_or_zero(std::string_view text) noexcept { return float_value(text).value_or(0.0); }

std::optional<double> float_value(std::string_view text) noexcept { return parse_float(trim_view(text)); }

StrValue number_to_text(double number, int64_t decimals) {
  // A negative count of decimals reads as none, and the upper bound limits the memory one call can
  // ask for.
  const int places = static_cast<int>(std::clamp<int64_t>(decimals, 0, 65535));
  // Up to 309 integer digits, a sign, a point and the decimals.
  std::string text(static_cast<size_t>(places) + 320, '\0');
  const int length = std::snprintf(text.data(), text.size(), "%.*f", places, number);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return StrValue(std::move(text));
}

// [SECTION] Clocks

namespace {
// Set while the program's statics are initialised, so clock() has a starting point even if
// record_start_instant is never called.
std::atomic<int64_t> g_start_ns{std::chrono::steady_clock::now().time_since_epoch().count()};
}

void record_start_instant() { g_start_ns.store(std::chrono::steady_clock::now().time_since_epoch().count()); }

double clock() noexcept {
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  const int64_t elapsed = now - g_start_ns.load();
  // The divisions below take the ticks for nanoseconds.
  static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);
  // The start may be recorded anew by another thread after `now` was read, so the difference can
  // be negative.
  if (elapsed <= 0) return 0.0;
  // Whole seconds and the remainder are converted apart, as a long run's nanoseconds exceed what a
  // double holds exactly: 2500000000 gives 2 + 0.5.
  return static_cast<double>(elapsed / 1000000000) + static_cast<double>(elapsed % 1000000000) / 1e9;
}

// Wall-clock time, which can jump when the system's clock is set, unlike clock(). A failed read or
// a time before 1970 gives 0.
double unix_time() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace zv
