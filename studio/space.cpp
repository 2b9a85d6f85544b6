// studio/space.cpp — the space file, the shared-project cache, the names of conflict copies and
// the list of a project's synced files.
// Uses the runtime's files, text and state built-ins, the Studio's paths and its short caches.

#include "studio/space.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/files.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/projects.h"

namespace zv {
namespace {

constexpr double kSharedCacheSeconds = 3.0;  // how long a look at a space file holds
constexpr size_t kPersonNameLimit = 64;      // bytes of a name inside a conflict copy's name
constexpr size_t kFileNameLimit = 255;       // bytes of one file name the file system takes
constexpr std::string_view kDesktopAppFolder = "Desktop app";  // the project's built app, never synced

// The Terminal AI reads these as its instructions: another person must never write them.
bool instruction_file(std::string_view name) { return name == "CLAUDE.md" || name == "ZOVR_FOR_AI.md"; }

}  // namespace

StrValue read_space_id(std::string_view proj) {
  StrValue id = trim(read_small_file(studio_path(std::string(proj) + "/.zovr/space.txt"), kSpaceIdFileLimit));
  // The sync book keeps the id in a line of tab-separated fields: such an id would not read back.
  if (id.view().find_first_of("\t\n") != std::string_view::npos) return {};
  return id;
}

bool project_is_shared(std::string_view proj) {
  if (proj.empty()) return false;
  const StrValue flag = cached_for(concat(kSharedFlagPrefix, proj), kSharedCacheSeconds,
                                   [proj] { return StrValue::literal(read_space_id(proj).empty() ? "0" : "1"); });
  return flag == "1";
}

StrValue email_name(std::string_view email) { return StrValue(email.substr(0, email.find('@'))); }

StrValue person_name(std::string_view email) {
  std::string name = clean_name(utf8_lossy(email_name(email))).str();
  name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
  if (name.size() > kPersonNameLimit) {
    size_t cut = kPersonNameLimit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    name.resize(cut);
  }
  return name.empty() ? StrValue::literal("someone") : value_from_string(std::move(name));
}

StrValue conflict_copy_name(std::string_view path, std::string_view who, int number) {
  const size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = path.substr(folder.size());
  const size_t dot = name.rfind('.');
  std::string stem(name);
  std::string suffix = " (from " + person_name(who).str();
  if (number > 1) suffix += " " + std::to_string(number);
  suffix += ")";
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    stem = replace(name, concat(".", extension), "").str();
    suffix += ".";
    suffix += extension;
  }
  // The stem gives way, at a character's start, so the copy's name always fits the file system.
  if (stem.size() + suffix.size() > kFileNameLimit) {
    size_t cut = kFileNameLimit > suffix.size() ? kFileNameLimit - suffix.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return value_from_string(std::string(folder) + stem + suffix);
}

bool synced_file_name(std::string_view name) {
  if (instruction_file(name)) return false;
  for (std::string_view extension : {".zv", ".zvp", ".md", ".txt", ".csv", ".json"}) {
    if (name.ends_with(extension)) return true;
  }
  return false;
}

void visit_project_files(std::string_view folder,
                         const std::function<void(std::string_view relative, std::string_view path, const FileFacts&)>& visit) {
  walk_tree(studio_path(folder), [&](const TreeEntry& entry) {
    if (entry.name.starts_with('.')) return false;  // ".zovr" and every hidden file or folder
    if (instruction_file(entry.name)) return false;  // at every depth, folders too
    // A line of the list can't hold a line break, and a push can't name what isn't UTF-8.
    if (!utf8_valid(entry.name) || has_control_character(entry.name)) return false;
    if (entry.facts.kind == FileKind::missing) return false;
    // What a pull could never write back (it only writes inside the project) is not sent either.
    if (entry.outside) return false;
    // The desktop app built from the project is each machine's own; a pull never writes there.
    if (entry.facts.kind == FileKind::folder) return entry.relative != kDesktopAppFolder;
    if (synced_file_name(entry.name)) visit(entry.relative, entry.path, entry.facts);
    return false;
  });
}

StrValue project_files(std::string_view folder, std::string_view prefix, std::string_view list) {
  std::string files(list);
  visit_project_files(folder, [&](std::string_view relative, std::string_view, const FileFacts&) {
    files += prefix;
    files += relative;
    files += '\n';
  });
  return value_from_string(std::move(files));
}

void forget_shared_flag(std::string_view proj) {
  state_set(concat(kSharedFlagPrefix, proj), "");
  state_set(concat(concat(kSharedFlagPrefix, proj), ":t"), "");
}

void WorkHook::set(std::function<void()> hook) {
  std::lock_guard hold(lock_);
  hook_ = std::move(hook);
}

void WorkHook::run() const {
  std::function<void()> hook;
  {
    std::lock_guard hold(lock_);
    hook = hook_;
  }
  if (hook) hook();
}

}  // namespace zv
