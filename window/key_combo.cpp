// window/key_combo.cpp — key_combo(): tests this frame's key presses against a combination and
// consumes the presses that match, so later calls and widgets of the frame don't see them.
// Window thread only.

#include "window/keys.h"
#include "window/platform.h"
#include "window/toolkit.h"

namespace zv {

bool combo_matches(const KeyCombo& combo, Key pressed, Modifiers held) noexcept {
  if (!combo.key || *combo.key != pressed) return false;
  if (combo.modifiers.alt && !held.alt) return false;      // listed: must be held
  if (combo.modifiers.shift && !held.shift) return false;  // unlisted Alt or Shift don't matter
  return combo.modifiers.command == held.command;          // command only when listed
}

bool key_combo(std::string_view text, CodeLocation where) {
  const KeyCombo combo = parse_key_combo(text);
  if (!combo.key) return false;  // never matches, and needs no frame
  guard(where);
  const ImGuiKey key = toolkit_key(*combo.key);
  if (key == ImGuiKey_None || !ImGui::IsKeyPressed(key, true)) return false;  // repeats are presses
  const ImGuiIO& io = ImGui::GetIO();
  if (!combo_matches(combo, *combo.key, {io.KeyAlt, io.KeyShift, io.KeyCtrl})) return false;
  // Consumed: for the rest of the frame the key reads as not pressed (and not held).
  ImGuiKeyData* const data = ImGui::GetKeyData(key);
  data->Down = false;
  data->DownDuration = -1;
  data->DownDurationPrev = -1;
  return true;
}

}  // namespace zv
