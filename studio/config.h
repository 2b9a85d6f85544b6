// studio/config.h — the user's settings, kept in "<studio folder>/.zovr/settings.txt" and read
// and written only through setting and set_setting.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// State keys of the settings and of the Settings page's fields.
inline constexpr std::string_view kSettingPrefix = "set:";         // + a setting's name: its value this run
inline constexpr std::string_view kSettingsLoaded = "set.loaded";  // "1" once the file was read
inline constexpr std::string_view kThemeName = "theme.name";       // the appearance picked: "Light" or "Dark"
inline constexpr std::string_view kClaudeKeyField = "claude key";  // the Claude key as typed
inline constexpr std::string_view kOpenaiKeyField = "openai key";  // the OpenAI key as typed
inline constexpr std::string_view kGptModelField = "gpt.model";    // the GPT model's name as typed

// The value of a setting, empty when it has none; the first call of the run reads the file.
StrValue setting(std::string_view key);
// Sets the setting for the run and rewrites the file with the "autosave" and "theme" values; no
// other key is ever written. A file that can't be written is a notice; the value still holds
// for the run.
void set_setting(std::string_view key, std::string_view value);
// Shows the appearance ("Light" or "Dark") from the next frame and keeps its name for the
// Appearance card; saving it is set_setting's. Called by that card and at start-up with the saved
// setting (boot_studio).
void apply_theme(std::string_view name);
// False exactly when "autosave" is "off".
bool autosave_on();
// The line "Output" gets for a small state file too large to read (the runtime's oversize hook).
void tell_oversized_file(std::string_view path, uint64_t max_bytes);

// The Settings page (drawn while "view" is "settings") and the bodies of its first three cards;
// the fourth is the account card. Inside the frame function only.
void settings_page();
void settings_ai_keys();
void settings_saving();
void settings_appearance();
// What "Save keys" does: each key field's trimmed text, when not empty, goes to the key store
// ("claude_key", "openai_key"); both fields are emptied and a toast tells so. An empty field
// never removes a stored key.
void save_ai_keys();

}  // namespace zv
