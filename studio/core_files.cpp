// studio/core_files.cpp — the files object of a project: every ".zv" file under a folder as one
// JSON object member, depth first in byte order, with one file's text optionally replaced.
// Uses the runtime's files, JSON and state built-ins and the shell's studio paths.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/projects.h"

namespace zv {
namespace {

// A folder's identity: links are followed, so the same folder can be reached under two names.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

struct Walk {
  std::string_view override_text;
  StrValue override_path;           // state "override.path", read once per walk
  std::vector<FolderId> ancestors;  // the folders being walked, outermost first
  std::string& out;                 // members are appended here
  size_t start;                     // where this walk's first member goes
};

// The folder's identity when the path names a folder (links followed); nothing otherwise.
bool folder_identity(const std::string& path, FolderId& id) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  id = FolderId{info.st_dev, info.st_ino};
  return true;
}

// json_pair(name, text), written straight into the result.
void add_member(Walk& walk, std::string_view name, std::string_view text) {
  if (walk.out.size() > walk.start) walk.out += ',';
  walk.out += json_quote(name);
  walk.out += ':';
  walk.out += json_quote(text);
}

void walk_folder(Walk& walk, const std::string& folder, const std::string& prefix) {
  std::string base = folder;
  if (!base.ends_with('/')) base += '/';
  for (const StrValue& name : list_dir(folder)) {
    if (name.view().starts_with('.')) continue;  // ".zovr" and every hidden file or folder
    std::string path = base;
    path += name;
    FolderId id{};
    if (folder_identity(path, id)) {
      // A link back to a folder above would otherwise be walked until the stack gives out.
      bool inside_itself = false;
      for (const FolderId& above : walk.ancestors) inside_itself = inside_itself || above == id;
      if (inside_itself) continue;
      walk.ancestors.push_back(id);
      std::string inner = prefix;
      inner += name;
      inner += '/';
      walk_folder(walk, path, inner);
      walk.ancestors.pop_back();
      continue;
    }
    if (name.size() < 3 || !name.view().ends_with(".zv")) continue;
    std::string member = prefix;
    member += name;
    if (!walk.override_text.empty() && walk.override_path == member)
      add_member(walk, member, walk.override_text);
    else
      add_member(walk, member, read_file(path));
  }
}

// Appends the members for the tree under studio_path(folder) to out.
void append_entries(std::string& out, std::string_view folder, std::string_view prefix, std::string_view override_text) {
  Walk walk{override_text, state_get("override.path"), {}, out, out.size()};
  const std::string root = studio_path(folder).str();
  FolderId id{};
  if (folder_identity(root, id)) walk.ancestors.push_back(id);
  walk_folder(walk, root, std::string(prefix));
}

}  // namespace

StrValue files_entries(std::string_view folder, std::string_view prefix, std::string_view override_text) {
  std::string entries;
  append_entries(entries, folder, prefix, override_text);
  return value_from_string(std::move(entries));
}

StrValue files_object(std::string_view override_text) {
  // Built in a buffer that keeps its size between calls: the automatic check asks for the object
  // every few seconds, and growing a fresh buffer of a large project each time costs page faults.
  thread_local std::string object;
  object.clear();
  object += '{';
  append_entries(object, state_get(kCurrentProject), "", override_text);
  object += '}';
  return StrValue(std::string_view(object));
}

}  // namespace zv
