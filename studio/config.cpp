// studio/config.cpp — the settings file and its two preferences, automatic saving and the theme.
// The file is read once per run into "set:" keys of the state store; every change rewrites it.
// Uses the runtime's files, text and state built-ins and the window's toasts.

#include "studio/config.h"

#include <string>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/main_output.h"
#include "studio/projects.h"
#include "window/toasts.h"

namespace zv {
namespace {

// The only keys the file keeps, in the order they are written.
constexpr std::string_view kWrittenKeys[] = {"autosave", "theme"};

std::string set_key(std::string_view key) { return std::string(kSettingPrefix) + std::string(key); }

StrValue settings_file_path() { return concat(studio_root(), "/.zovr/settings.txt"); }

// Every line with exactly one "=" sets "set:" + key; neither side is trimmed, a later line wins.
void apply_settings_text(std::string_view text) {
  // Every piece between "\n"s, the one after a trailing "\n" included; a "\r" stays in the value.
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    size_t equals = line.find('=');
    if (equals != std::string_view::npos && line.find('=', equals + 1) == std::string_view::npos) {
      state_set(set_key(line.substr(0, equals)), line.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// "autosave=…\n" then "theme=…\n", each only when it has a value; no other key is written.
std::string settings_file_text() {
  std::string text;
  for (std::string_view key : kWrittenKeys) {
    StrValue value = state_get(set_key(key));
    if (value.empty()) continue;
    text += key;
    text += '=';
    text += value.view();
    text += '\n';
  }
  return text;
}

}  // namespace

StrValue setting(std::string_view key) {
  if (state_get(kSettingsLoaded).empty()) {
    // Marked first: a file that can't be read is not tried again in this run.
    state_set(kSettingsLoaded, "1");
    apply_settings_text(read_small_file(settings_file_path(), kSettingsFileLimit));
  }
  return state_get(set_key(key));
}

void set_setting(std::string_view key, std::string_view value) {
  setting(key);  // loads the file first, so that values not yet asked for are kept
  state_set(set_key(key), value);
  // A choice on the Settings page must not end the Studio (and lose unsaved tabs) because the
  // folder is read-only or the disk is full: the new value still holds for this run.
  FileResult made = try_make_dir(concat(studio_root(), "/.zovr"));
  FileResult written = made.ok ? try_write_file(settings_file_path(), settings_file_text()) : made;
  if (!written.ok) toast("Couldn't save the settings: " + written.error);
}

bool autosave_on() { return setting("autosave") != "off"; }

void tell_oversized_file(std::string_view path, uint64_t max_bytes) {
  const bool mebibytes = max_bytes >= (1u << 20);
  std::string line = "Not read: ";
  line += path;
  line += " is larger than ";
  line += std::to_string(max_bytes >> (mebibytes ? 20 : 10));
  line += mebibytes ? " MiB" : " KiB";
  line += ", so it's taken as unreadable.";
  const StrValue output = output_text();
  if (!output.empty() && !output.view().ends_with('\n')) line.insert(0, "\n");
  append_output(line);
}

}  // namespace zv
