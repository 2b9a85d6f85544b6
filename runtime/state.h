// runtime/state.h — the process-wide state store: text keys to text values behind one lock.
// Absent keys read as empty; nothing is ever removed; nothing is saved to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace zv {

StrValue state_get(std::string_view key);
void state_set(std::string_view key, std::string_view value);
// An owned copy of the value when the key is present (even when empty), else of the fallback.
// Never creates the key.
std::string state_get_or(std::string_view key, std::string_view fallback);

// Gives to_key the value of from_key (the empty text when absent) without copying it: the two
// keys hold one text until either is set again, and state_same sees that at once.
void state_copy(std::string_view to_key, std::string_view from_key);

// The key's value itself, sharing its buffer instead of copying it (the empty text when absent).
// Holder counts are plain: for the window thread, which alone uses the store.
StrValue state_share(std::string_view key);

// Splices `text` (see splice in runtime/text.h) and has the key hold the result, sharing it. When
// text and the key are the only holders of one buffer the bytes move in place, so that an edit
// of a large value held by both costs what it changes; a third holder (a copy kept elsewhere,
// a key that state_copy gave it) keeps the old text and the edit moves to a new buffer.
void state_splice(std::string_view key, StrValue& text, size_t at, size_t removed, std::string_view bytes);

// A number that changes every time the key is set or copied to (0: never set). Lets a caller
// that keeps a large value of its own skip comparing it with the store's frame after frame.
uint64_t state_stamp(std::string_view key);

// Comparisons made under the lock without copying the values: large values (a file's buffer)
// are compared every frame. An absent key compares as the empty text.
bool state_is(std::string_view key, std::string_view value);
bool state_same(std::string_view key, std::string_view other_key);

}  // namespace zv
