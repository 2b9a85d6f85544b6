// runtime/state.h — the process-wide state store: text keys to text values behind one lock.
// Absent keys read as empty; nothing is removed but by state_forget_prefix; nothing is saved to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// The value itself, shared instead of copied (an empty text when absent). The store never changes
// a text in place while anyone else holds it, so a holder may read it on any thread; the last
// holder outside the store must let go on the thread that sets the key.
std::shared_ptr<const std::string> state_share(std::string_view key);
// Sets the key to a text from state_share, again without copying it.
void state_set_shared(std::string_view key, std::shared_ptr<const std::string> text);

// Replaces `removed` bytes at `at` of `text` with `bytes` (both clamped to the text) and has the
// key hold the result. When the key and the caller are the text's only holders the bytes move in
// place, so an edit of a large text both hold costs what it changes; while anyone else holds it
// (a save in progress, a key that state_copy gave it) the edit goes into a new text and the
// others keep the old one. Window thread.
void state_splice(std::string_view key, std::shared_ptr<const std::string>& text, size_t at, size_t removed,
                  std::string_view bytes);

// The test seam of the copies an edit of a large shared text will need: `hook` runs on the
// copying thread before each piece it adds (empty: none).
void set_copy_piece_hook(std::function<void()> hook);

// A number that changes every time the key is set or copied to (0: never set). Lets a caller
// that keeps a large value of its own skip comparing it with the store's frame after frame.
uint64_t state_stamp(std::string_view key);

// Removes every key that begins with `prefix` (every key for ""), so they read as a fresh run
// finds them: absent, stamp 0. For tests and resets only; nothing else ever removes a key.
void state_forget_prefix(std::string_view prefix);

// A count that grows whenever a key gets a value other than the one it held (a new key counts
// too). The window host reads it during a frame: what changed after the frame began drawing is
// drawn by the next one.
uint64_t state_changes();

// What the window shows. The host brackets the frame function with state_watch_reads(true) and
// (false): the keys read between are what that frame drew from. state_shown_changes() counts only
// the changes the last frame could show: a key it read getting another value, a key made, keys
// removed. A timer that runs between frames needs a frame only when that count moved.
void state_watch_reads(bool watching);
uint64_t state_shown_changes();
// Inside a frame, the reads of its own timers and bookkeeping (due times, phases) are not what it
// shows: they happen inside this scope.
class UnshownReads {
 public:
  UnshownReads();
  ~UnshownReads();
  UnshownReads(const UnshownReads&) = delete;
  UnshownReads& operator=(const UnshownReads&) = delete;

 private:
  bool was_watching_;
};

// Comparisons made under the lock without copying the values: large values (a file's buffer)
// are compared every frame. An absent key compares as the empty text.
bool state_is(std::string_view key, std::string_view value);
bool state_same(std::string_view key, std::string_view other_key);

}  // namespace zv
