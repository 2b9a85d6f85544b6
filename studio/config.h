// studio/config.h — the user's settings, kept in "<studio folder>/.zovr/settings.txt" and read
// and written only through setting and set_setting.
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace zv {

// The value of a setting, empty when it has none; the first call of the run reads the file.
StrValue setting(std::string_view key);
// Sets the setting for the run and rewrites the file with the "autosave" and "theme" values; no
// other key is ever written. A file that can't be written is a notice; the value still holds
// for the run.
void set_setting(std::string_view key, std::string_view value);
// False exactly when "autosave" is "off".
bool autosave_on();

// The Settings page's body, drawn in the central area while "view" is "settings".
void settings_page();

}  // namespace zv
