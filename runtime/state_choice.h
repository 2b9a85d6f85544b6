// runtime/state_choice.h — a state key that holds one value of a state machine. The machine is an
// enum class whose last value is Count; the store keeps each value's text from the table given
// here, so what reads the store by its text (tests, the UI scripts) sees the same texts as ever,
// while code can only set and compare values of that one machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/error.h"
#include "runtime/state.h"

namespace zv {

template <typename Value>
class StateChoice {
 public:
  static constexpr size_t kSize = static_cast<size_t>(Value::Count);

  // The texts in the enum's order, one for each value. The first is also what an absent key, or
  // a text the table doesn't hold, reads as.
  template <typename... Texts>
  constexpr StateChoice(std::string_view key, Texts... texts) : key_(key), texts_{std::string_view(texts)...} {
    static_assert(sizeof...(Texts) == kSize, "one text for each value of the machine");
    for (size_t i = 0; i < kSize; ++i) {
      for (size_t j = i + 1; j < kSize; ++j) {
        if (texts_[i] == texts_[j]) raise_internal_error("two values of a state machine share a text");
      }
    }
  }

  Value get() const {
    const StrValue now = state_get(key_);
    for (size_t i = 0; i < kSize; ++i) {
      if (now == texts_[i]) return static_cast<Value>(i);
    }
    return static_cast<Value>(0);
  }
  void set(Value value) const { state_set(key_, text(value)); }
  // Changes whenever the value is set (state_stamp), even to the value it held.
  uint64_t stamp() const { return state_stamp(key_); }
  constexpr std::string_view text(Value value) const {
    const auto index = static_cast<size_t>(value);
    if (index >= kSize) raise_internal_error("not a value of the state machine");
    return texts_[index];
  }

 private:
  std::string_view key_;
  std::array<std::string_view, kSize> texts_;
};

}  // namespace zv
