// window/keys.h — key combinations written as text ("cmd+shift+k"): the key set, the aliases and
// the parser shared by key_combo and the UI script's "key" step, the modifier rules, and the
// key_combo built-in (window/key_combo.cpp). No toolkit types here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/error.h"

namespace zv {

// The key set, in the order names are compared.
enum class Key : uint8_t {
  Down, Left, Right, Up, Escape, Tab, Backspace, Enter, Insert, Delete, Home, End, PageUp, PageDown,
  Copy, Cut, Paste, Space, Colon, Comma, Minus, Period, Plus, Equals, Semicolon, OpenBracket,
  CloseBracket, Backtick, Backslash, Slash, Pipe, Questionmark, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
  Count
};

struct Modifiers {
  bool alt = false;
  bool shift = false;
  bool command = false;  // the platform's command key: Ctrl on Linux
  friend bool operator==(Modifiers, Modifiers) = default;
};

struct KeyCombo {
  Modifiers modifiers;
  std::optional<Key> key;  // unset: the combination never matches
};

// The name of a key as the key set spells it ("PageUp", "0", "F35").
std::string_view key_name(Key key) noexcept;
// A key name: only its ASCII letters and digits count, compared ignoring case; then the aliases
// up, down, left, right, esc, del and return.
std::optional<Key> key_from_name(std::string_view name) noexcept;
// Parts separated by "+", each trimmed and lower-cased; modifiers accumulate, the last other part
// sets the key.
KeyCombo parse_key_combo(std::string_view text);

// Whether a press of `pressed` with `held` down matches: a listed Alt or Shift must be held, an
// unlisted one doesn't matter; the command modifier must be held exactly when it is listed.
bool combo_matches(const KeyCombo& combo, Key pressed, Modifiers held) noexcept;

// True when a press matching the combination arrived in this frame; the matching presses are
// consumed. A combination without a key is false at once, before the frame guard is checked.
bool key_combo(std::string_view text, CodeLocation where = {});

}  // namespace zv
