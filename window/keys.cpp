// window/keys.cpp — the key set and the key-combination grammar. Pure; any thread.

#include "window/keys.h"

#include <array>
#include <string>

#include "runtime/text.h"

namespace zv {

namespace {

// Indexed by the value of Key, so the order must follow the enum exactly. The assertion below
// compares only the counts and would not notice two swapped names.
constexpr std::string_view kKeyNames[] = {
    "Down", "Left", "Right", "Up", "Escape", "Tab", "Backspace", "Enter", "Insert", "Delete", "Home", "End",
    "PageUp", "PageDown", "Copy", "Cut", "Paste", "Space", "Colon", "Comma", "Minus", "Period", "Plus", "Equals",
    "Semicolon", "OpenBracket", "CloseBracket", "Backtick", "Backslash", "Slash", "Pipe", "Questionmark", "Quote",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
    "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17",
    "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32", "F33",
    "F34", "F35",
};
static_assert(std::size(kKeyNames) == size_t(Key::Count), "one name per key");
static_assert(size_t(Key::Count) == 104, "the key set has 104 keys");

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Key::Count and anything above it give an empty name instead of reading past the table.
std::string_view key_name(Key key) noexcept {
  return key < Key::Count ? kKeyNames[size_t(key)] : std::string_view();
}

// Copies the letters and digits into a fixed buffer, then tries the full names and after them the
// aliases. "page-up" is reduced to "pageup" and matches "PageUp".
std::optional<Key> key_from_name(std::string_view name) noexcept {
  char kept[64];
  size_t length = 0;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) continue;
    // Tested before the write, so a 65th letter or digit ends the search instead of overrunning
    // the buffer.
    if (length == sizeof(kept)) return std::nullopt;  // longer than any key name
    kept[length++] = c;
  }
  const std::string_view wanted(kept, length);
  if (wanted.empty()) return std::nullopt;
  for (size_t i = 0; i < std::size(kKeyNames); ++i) {
    // The index is the key itself, because the table and the enum share one order.
    if (equal_ignoring_case(wanted, kKeyNames[i])) return Key(i);
  }
  struct Alias {
    std::string_view name;
    Key key;
  };
  // Reached only when no full name matched: "esc" differs from "Escape" and is found here.
  static constexpr Alias kAliases[] = {{"up", Key::Up},    {"down", Key::Down}, {"left", Key::Left},
                                       {"right", Key::Right}, {"esc", Key::Escape}, {"del", Key::Delete},
                                       {"return", Key::Enter}};
  for (const Alias& alias : kAliases) {
    if (equal_ignoring_case(wanted, alias.name)) return alias.key;
  }
  return std::nullopt;
}

// "Ctrl + K" splits into "ctrl" and "k", giving the command modifier and Key::K. The loop body
// runs at least once, so empty text yields one empty part and no key.
KeyCombo parse_key_combo(std::string_view text) {
  KeyCombo combo;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    const std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const StrValue part = lower_case(trim_view(raw));
    const std::string_view p = part.view();
    if (p == "cmd" || p == "command" || p == "ctrl") {
      combo.modifiers.command = true;
    } else if (p == "alt" || p == "option") {
      combo.modifiers.alt = true;
    } else if (p == "shift") {
      combo.modifiers.shift = true;
    } else {
      // Assigned even when the name is unknown, so a later bad part clears an earlier key: "k+foo"
      // and "k+" both end without one. The plus key has to be written as a word, as in "cmd+plus".
      combo.key = key_from_name(p);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return combo;
}

}  // namespace zv
