// runtime/state.cpp — the process-wide state store: one hash map of texts behind one lock.
// A text can be held by two keys at once (state_copy), or by a key and a caller (state_share),
// so that comparing them is a pointer check and a large text is kept once. A text is changed in
// place only while nobody else holds it, or by state_splice for its one other holder; when an
// edited text comes to be held by a third, the copy the next edit needs is made on a thread of
// its own. Each key remembers the last watched frame that read it, so that a change the window
// shows can be told from the rest. Leaked on purpose so that exiting never destroys it under
// live threads. Uses the runtime only.
#include "runtime/state.h"

#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zv {
namespace {

// SipHash-1-3 under a key drawn once per process, so the map's layout can't be steered by the
// keys it is given.
struct SeededHash {
  using is_transparent = void;
  uint64_t k0 = 0;
  uint64_t k1 = 0;

  static uint64_t rotl(uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

  // Not noexcept: libstdc++ then keeps each key's hash beside it, so growing the table relinks
  // nodes instead of hashing every key again within one frame.
  size_t operator()(std::string_view bytes) const {
    uint64_t v0 = k0 ^ 0x736f6d6570736575ull;
    uint64_t v1 = k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ull;
    uint64_t v3 = k1 ^ 0x7465646279746573ull;
    auto round = [&] {
      v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
      v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
      v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
      v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const char* p = bytes.data();
    size_t n = bytes.size();
    size_t whole = n & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8) {
      uint64_t m;
      std::memcpy(&m, p + i, 8);
      v3 ^= m;
      round();
      v0 ^= m;
    }
    uint64_t last = uint64_t(n & 0xff) << 56;
    for (size_t i = whole; i < n; ++i) last |= uint64_t(uint8_t(p[i])) << (8 * (i - whole));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return size_t(v0 ^ v1 ^ v2 ^ v3);
  }
};

// A copy of a large text that others hold, made on a thread of its own while no edit needs it
// yet, a piece at a time. The next edit of the key takes it over as far as it got and copies the
// rest itself: it never waits for more than the piece being added (the thread yields to the
// window's, and shares memory bandwidth with a save, so the whole copy can take far longer than
// the edit would copying the text alone).
struct PreparedCopy {
  std::shared_ptr<const std::string> source;  // what is copied; held, so nobody edits it in place
  std::mutex lock;                    // held by the thread while it adds a piece
  std::shared_ptr<std::string> copy;  // the thread's, until taken; null before it began
  // Set before the edit waits for the lock: the thread, that would otherwise take the lock again
  // for its next piece before the waiting edit wakes, adds nothing more.
  std::atomic<bool> taken{false};
};

struct Value {
  std::shared_ptr<std::string> text;  // never null
  uint64_t stamp = 0;
  uint64_t read_in = 0;  // the last watched frame that read it
  bool spliced = false;  // state_splice edits it: an edit soon after it is shared is likely
  std::shared_ptr<PreparedCopy> prepared;  // of `text`, or null
};

struct StateStore {
  std::mutex lock;
  std::unordered_map<std::string, Value, SeededHash, std::equal_to<>> values;
  uint64_t last_stamp = 0;
  uint64_t changes = 0;        // sets and copies that changed a value
  uint64_t shown_changes = 0;  // those of them the last watched frame could show
  uint64_t frame = 0;          // watched frames begun
  bool watching = false;       // inside one
};

SeededHash random_seeded_hash() noexcept {
  SeededHash hash;
  uint64_t key[2] = {0, 0};
  if (getrandom(key, sizeof key, GRND_NONBLOCK) != ssize_t(sizeof key)) {
    // The seed only varies the layout; the store must work even without a random source.
    auto now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    key[0] = now * 0x9e3779b97f4a7c15ull;
    key[1] = uint64_t(reinterpret_cast<uintptr_t>(&hash)) ^ (now >> 17);
  }
  hash.k0 = key[0];
  hash.k1 = key[1];
  return hash;
}

StateStore& store() {
  static StateStore* const instance = [] {
    auto* created = new StateStore;
    created->values = decltype(created->values)(64, random_seeded_hash());
    return created;
  }();
  return *instance;
}

// A read: inside a watched frame the key is marked as shown by it.
const Value* find_value(StateStore& s, std::string_view key) {
  auto found = s.values.find(key);
  if (found == s.values.end()) return nullptr;
  if (s.watching) found->second.read_in = s.frame;
  return &found->second;
}

std::string_view value_of(StateStore& s, std::string_view key) {
  const Value* value = find_value(s, key);
  return value == nullptr ? std::string_view() : std::string_view(*value->text);
}

// A key got another value, or was made: counted, and as shown when the last frame read it (a
// key made may be one it looked for and didn't find).
void count_change(StateStore& s, const Value* changed) {
  ++s.changes;
  if (changed == nullptr || (s.frame != 0 && changed->read_in == s.frame)) ++s.shown_changes;
}

// The key's entry, made empty when absent, with a new stamp: the caller is about to set it to
// `next`, which is counted as a change unless the key already holds that text.
Value& value_to_set(StateStore& s, std::string_view key, std::string_view next) {
  auto found = s.values.find(key);
  if (found == s.values.end()) {
    found = s.values.emplace(std::string(key), Value{}).first;
    count_change(s, nullptr);
  } else {
    const std::string_view held = *found->second.text;
    const bool same = held.data() == next.data() ? held.size() == next.size() : held == next;
    if (!same) count_change(s, &found->second);
  }
  found->second.stamp = ++s.last_stamp;
  return found->second;
}

// The memory of one large text that state_splice copied and everyone has let go of since. While
// a save holds the buffer, every keystroke copies it; writing the copy into memory an earlier copy
// used spares the kernel handing out (and clearing) megabytes of fresh pages each time.
struct SpareText {
  std::mutex lock;  // taken with or without the store's lock, never the other way round
  std::unique_ptr<std::string> text;
};

SpareText& spare_text() {
  static auto* const spare = new SpareText;
  return *spare;
}

constexpr size_t kSpareMinimum = size_t(1) << 20;  // smaller copies cost little anyway
constexpr int kCopyNiceness = 10;                   // of the thread that prepares a copy
constexpr size_t kCopyPiece = size_t(1) << 20;      // what a prepared copy adds at a time

// The test seam: run before each piece of a prepared copy. Leaked, as copying threads may
// outlive exit's destructors.
struct PieceHook {
  std::mutex lock;
  std::function<void()> hook;
};

PieceHook& piece_hook() {
  static auto* const hook = new PieceHook;
  return *hook;
}

// The deleter of the texts state_splice copies: the largest one let go is kept for the next copy.
void keep_as_spare(std::string* released) {
  std::unique_ptr<std::string> text(released);
  if (text->capacity() < kSpareMinimum) return;
  SpareText& spare = spare_text();
  std::lock_guard<std::mutex> guard(spare.lock);
  if (spare.text == nullptr || spare.text->capacity() < text->capacity()) std::swap(spare.text, text);
}

// An empty text with room for `size` bytes, in the spare's memory when it is large enough.
std::shared_ptr<std::string> text_for_copy(size_t size) {
  std::unique_ptr<std::string> text;
  if (size >= kSpareMinimum) {
    SpareText& spare = spare_text();
    std::lock_guard<std::mutex> guard(spare.lock);
    if (spare.text != nullptr && spare.text->capacity() >= size) text = std::move(spare.text);
  }
  if (text == nullptr) {
    // Some room to grow, so that the copy still fits the text a few thousand keystrokes on.
    text = std::make_unique<std::string>();
    text->reserve(size >= kSpareMinimum ? size + size / 16 : size);
  }
  text->clear();
  return std::shared_ptr<std::string>(text.release(), keep_as_spare);
}

// An edit in place of a small text: no large text is being edited, so the spare waits for none.
// (A large one keeps it: the next save of it shares it, and its copy is made in the spare.)
void drop_spare() {
  std::unique_ptr<std::string> dropped;
  SpareText& spare = spare_text();
  std::lock_guard<std::mutex> guard(spare.lock);
  dropped = std::move(spare.text);
}

// While others hold a key's text, an edit must copy it: the copy is made now, off the window
// thread (a file's buffer shared with a save, or with its "saved:" key after one).
void prepare_copy(Value& entry) {
  if (!entry.spliced || entry.text->size() < kSpareMinimum) return;
  if (entry.prepared != nullptr && entry.prepared->source == entry.text) return;
  auto prepared = std::make_shared<PreparedCopy>();
  prepared->source = entry.text;
  entry.prepared = prepared;
  try {
    std::thread([prepared] {
      // Made while the keys are drawn, not before them (Linux keeps a nice value per thread).
      (void)setpriority(PRIO_PROCESS, 0, kCopyNiceness);
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> guard(piece_hook().lock);
        hook = piece_hook().hook;
      }
      const std::string& source = *prepared->source;
      std::shared_ptr<std::string> fresh = text_for_copy(source.size());
      {
        std::lock_guard<std::mutex> guard(prepared->lock);
        if (prepared->taken) return;
        prepared->copy = std::move(fresh);
      }
      // Only through prepared->copy: a holder of the copy left on this thread would make the
      // edits after it copy the text again.
      for (size_t at = 0; at < source.size() && !prepared->taken; at += kCopyPiece) {
        if (hook) hook();
        std::lock_guard<std::mutex> guard(prepared->lock);
        if (prepared->taken) return;
        prepared->copy->append(source, at, kCopyPiece);
      }
    }).detach();
  } catch (const std::system_error&) {
    entry.prepared.reset();  // no thread: the edit copies, as it would have
  }
}

// The copy prepared of `text`, completed here when its thread hasn't finished it; null when
// there is none, or its thread hasn't begun it.
std::shared_ptr<std::string> take_prepared(Value& entry, const std::shared_ptr<const std::string>& text) {
  std::shared_ptr<PreparedCopy> prepared = std::move(entry.prepared);
  if (prepared == nullptr || prepared->source != text) return nullptr;
  std::shared_ptr<std::string> copy;
  prepared->taken = true;
  {
    std::lock_guard<std::mutex> guard(prepared->lock);
    copy = std::move(prepared->copy);
  }
  if (copy != nullptr) copy->append(*text, copy->size());
  return copy;
}

}  // namespace

StrValue state_get(std::string_view key) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  return StrValue(value_of(s, key));
}

void state_set(std::string_view key, std::string_view value) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  Value& entry = value_to_set(s, key, value);
  // Reuse the text's storage unless another key holds it too.
  if (entry.text != nullptr && entry.text.use_count() == 1) {
    entry.text->assign(value);
  } else {
    entry.text = std::make_shared<std::string>(value);
  }
  entry.prepared.reset();
}

void state_copy(std::string_view to_key, std::string_view from_key) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  auto from = s.values.find(from_key);
  std::shared_ptr<std::string> text = from != s.values.end() ? from->second.text : std::make_shared<std::string>();
  if (from != s.values.end()) prepare_copy(from->second);  // two keys hold the text now
  Value& entry = value_to_set(s, to_key, *text);
  if (entry.text != text) entry.prepared.reset();
  entry.text = std::move(text);
}

std::shared_ptr<const std::string> state_share(std::string_view key) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.values.find(key);
  if (found == s.values.end()) return std::make_shared<std::string>();
  if (s.watching) found->second.read_in = s.frame;
  // The caller and the store alone may still edit in place; one more holder means a copy.
  if (found->second.text.use_count() >= 2) prepare_copy(found->second);
  return found->second.text;
}

void state_set_shared(std::string_view key, std::shared_ptr<const std::string> text) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  // state_set writes into a text only while the store alone holds it.
  if (text == nullptr) text = std::make_shared<std::string>();
  Value& entry = value_to_set(s, key, *text);
  if (entry.text != text) entry.prepared.reset();
  entry.text = std::const_pointer_cast<std::string>(std::move(text));
}

void state_splice(std::string_view key, std::shared_ptr<const std::string>& text, size_t at, size_t removed,
                  std::string_view bytes) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  if (text == nullptr) text = std::make_shared<std::string>();
  at = std::min(at, text->size());
  removed = std::min(removed, text->size() - at);
  // Counted as a change when the key held another text, and when the edit moves any bytes.
  Value& entry = value_to_set(s, key, *text);
  entry.spliced = true;
  if (removed != 0 || !bytes.empty()) count_change(s, &entry);
  // Held by the key and the caller alone: nobody else can see the bytes move. A holder on
  // another thread only ever lets go, which at worst makes this copy when it needn't.
  if (entry.text == text && text.use_count() == 2) {
    entry.text->replace(at, removed, bytes);
    if (entry.text->size() < kSpareMinimum) drop_spare();
    return;
  }
  std::shared_ptr<std::string> edited = take_prepared(entry, text);
  if (edited != nullptr) {
    edited->replace(at, removed, bytes);
  } else {
    edited = text_for_copy(text->size() - removed + bytes.size());
    edited->append(*text, 0, at).append(bytes).append(*text, at + removed);
  }
  entry.text = edited;
  text = std::move(edited);
}

std::string state_get_or(std::string_view key, std::string_view fallback) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  const Value* value = find_value(s, key);
  return value == nullptr ? std::string(fallback) : *value->text;
}

uint64_t state_stamp(std::string_view key) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  const Value* value = find_value(s, key);
  return value == nullptr ? 0 : value->stamp;
}

void state_forget_prefix(std::string_view prefix) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  const size_t before = s.values.size();
  std::erase_if(s.values, [&](const auto& entry) { return std::string_view(entry.first).starts_with(prefix); });
  if (s.values.size() != before) count_change(s, nullptr);
}

uint64_t state_changes() {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.changes;
}

void state_watch_reads(bool watching) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  if (watching && !s.watching) ++s.frame;
  s.watching = watching;
}

uint64_t state_shown_changes() {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.shown_changes;
}

UnshownReads::UnshownReads() {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  was_watching_ = std::exchange(s.watching, false);
}

UnshownReads::~UnshownReads() {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  s.watching = was_watching_;
}

bool state_is(std::string_view key, std::string_view value) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  return value_of(s, key) == value;
}

bool state_same(std::string_view key, std::string_view other_key) {
  StateStore& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  const Value* a = find_value(s, key);
  const Value* b = find_value(s, other_key);
  if (a != nullptr && b != nullptr && a->text == b->text) return true;
  return value_of(s, key) == value_of(s, other_key);
}

void set_copy_piece_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(piece_hook().lock);
  piece_hook().hook = std::move(hook);
}

}  // namespace zv
