// studio/projects_tabs.cpp — editor tabs and their file buffers, kept in the state store under
// "tabs", "file", "buf:", "saved:" and "loaded:"; the files on disk are the durable copy.
// Uses the runtime's files, text and state built-ins and the window's toasts.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "window/toasts.h"

namespace zv {
namespace {

std::string key(std::string_view prefix, std::string_view path) {
  std::string k(prefix);
  k += path;
  return k;
}

bool loaded(std::string_view p) { return state_get(key("loaded:", p)) == "1"; }

// Size and modification time of each open file as last read, so that the once-a-second check
// reads (and compares) a file only when it changed on disk. A time less than two seconds old is
// not trusted: a second write in the same clock tick would keep it. Window thread only.
std::unordered_map<std::string, std::string>& seen_on_disk() {
  static auto* seen = new std::unordered_map<std::string, std::string>;
  return *seen;
}

std::string disk_signature(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return {};
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  if (age < std::chrono::seconds(2)) return {};
  return std::to_string(size) + ":" + std::to_string(written.time_since_epoch().count());
}

void remember_disk_signature(std::string_view p, std::string signature) {
  if (signature.empty()) {
    seen_on_disk().erase(std::string(p));
  } else {
    seen_on_disk()[std::string(p)] = std::move(signature);
  }
}

bool unchanged_on_disk(std::string_view p, const std::string& signature) {
  if (signature.empty()) return false;
  auto found = seen_on_disk().find(std::string(p));
  return found != seen_on_disk().end() && found->second == signature;
}

// The file's text, or nothing when it is there but can't be taken as UTF-8 text. read_file gives
// the empty text both for an empty file and for one it can't read; only the size tells them apart.
std::optional<StrValue> read_text(const std::string& path) {
  StrValue text = read_file(path);
  if (!text.empty()) return text;
  std::error_code error;
  bool empty_file = std::filesystem::is_regular_file(path, error) &&
                    std::filesystem::file_size(path, error) == 0 && !error;
  if (!empty_file) return std::nullopt;
  return text;
}

}  // namespace

void open_tab(std::string_view p) {
  if (state_get(key("loaded:", p)).empty()) {
    std::string path = studio_path(p).str();
    StrValue text;
    // A missing file is a new, empty tab. One that is there but can't be read as UTF-8 text is
    // refused: an empty buffer in its place would be saved over it.
    if (exists(path)) {
      remember_disk_signature(p, disk_signature(path));
      std::optional<StrValue> read = read_text(path);
      if (!read) {
        toast("Can't open " + std::string(p) + " — it can't be read as UTF-8 text");
        return;
      }
      text = std::move(*read);
    }
    state_set(key("buf:", p), text);
    state_copy(key("saved:", p), key("buf:", p));
    state_set(key("loaded:", p), "1");
  }
  std::string tabs = state_get("tabs").str();
  if (("\n" + tabs + "\n").find(key("\n", p) + "\n") == std::string::npos) {
    state_set("tabs", tabs + std::string(p) + "\n");
  }
  state_set(kCurrentFile, p);
  state_set(kCurrentProject, split_path(p));
  state_set(kSelectedPath, p);
  state_set("view", "editor");
}

ListValue open_tabs() {
  ListValue list;
  StrValue tabs = state_get("tabs");
  std::string_view rest = tabs.view();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) list.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

// Asked several times a frame: after a save the two keys hold one text, compared at once.
bool is_dirty(std::string_view p) { return !state_same(key("buf:", p), key("saved:", p)); }

void save_tab(std::string_view p) {
  if (p.empty() || !loaded(p)) return;
  StrValue text = state_get(key("buf:", p));
  FileResult written = try_write_file(studio_path(p), text);
  std::string failed_key = key("save.failed:", p);
  if (written.ok) {
    // The buffer is only set on this thread: it still holds what was written.
    state_copy(key("saved:", p), key("buf:", p));
    remember_disk_signature(p, {});  // read back once: someone may have written after us
    state_set(failed_key, "");
    return;
  }
  // Saving runs every frame while automatic saving is on: tell about a failing file once, until
  // it saves again. The tab stays dirty, so nothing typed is lost.
  if (state_get(failed_key).empty()) {
    state_set(failed_key, "1");
    toast("Couldn't save " + std::string(p) + ": " + written.error);
  }
}

void save_all_tabs() {
  for (const StrValue& p : open_tabs()) {
    if (is_dirty(p)) save_tab(p);
  }
}

void close_tab(std::string_view p) {
  if (is_dirty(p)) {
    save_tab(p);
    // Closing would drop the only copy of the edits: the next open rereads the file.
    if (is_dirty(p)) return;
  }
  std::string tabs;
  StrValue last;
  for (const StrValue& open : open_tabs()) {
    if (open == p) continue;
    tabs += open.view();
    tabs += '\n';
    last = open;
  }
  state_set("tabs", tabs);
  state_set(key("loaded:", p), "");
  remember_disk_signature(p, {});
  if (state_get(kCurrentFile) == p) state_set(kCurrentFile, last);
}

void reload_changed_tabs() {
  for (const StrValue& p : open_tabs()) {
    if (!loaded(p) || is_dirty(p)) continue;
    std::string path = studio_path(p).str();
    if (!exists(path)) continue;
    std::string signature = disk_signature(path);
    if (unchanged_on_disk(p, signature)) continue;
    remember_disk_signature(p, std::move(signature));
    // A file that can no longer be read as text keeps its tab as it was, like a deleted one.
    std::optional<StrValue> text = read_text(path);
    if (!text) continue;
    if (!state_is(key("saved:", p), *text)) {
      state_set(key("buf:", p), *text);
      state_copy(key("saved:", p), key("buf:", p));
    }
  }
}

}  // namespace zv
