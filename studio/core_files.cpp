// studio/core_files.cpp — the files object of a project: every ".zv" file under a folder as one
// JSON object member, depth first in byte order, with one file's text optionally replaced.
// Uses the runtime's files, JSON and state built-ins and the shell's studio paths.
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/encode.h"
#include "runtime/file_hashes.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/projects.h"

namespace zv {
namespace {

// How a file that isn't sent as its own text stands in the fingerprint.
constexpr std::string_view kReadStatusNames[] = {"text", "missing", "unreadable", "not UTF-8", "binary", "too large"};
static_assert(std::size(kReadStatusNames) == size_t(ReadStatus::too_large) + 1);

struct Walk {
  std::string_view override_text;
  StrValue override_path;         // state "override.path", read once per walk
  std::string& out;               // members are appended here
  size_t start;                   // where this walk's first member goes
  std::vector<std::string> left;  // members left out, each with the reason
};

// json_pair(name, text), quoted straight into the result, unless the body would grow past what
// the service accepts.
void add_member(Walk& walk, std::string_view name, std::string_view text) {
  const size_t before = walk.out.size();
  if (before > walk.start) walk.out += ',';
  append_json_quoted(walk.out, name);
  walk.out += ':';
  append_json_quoted(walk.out, text);
  if (walk.out.size() > kTextFileLimit) {
    walk.out.resize(before);
    walk.left.push_back(std::string(name) + " (the files together pass " + std::to_string(kTextFileLimit >> 20) + " MiB)");
  }
}

void add_file(Walk& walk, const TreeEntry& entry, const std::string& member) {
  if (!walk.override_text.empty() && walk.override_path == member) {
    add_member(walk, member, walk.override_text);
    return;
  }
  // Quoted from where it was read: a large file's text is not copied into a value first.
  std::string text;
  const ReadResult read = try_read_file_into(entry.path, text);
  switch (read.status) {
    case ReadStatus::text:
      add_member(walk, member, text);
      return;
    case ReadStatus::too_large:
      walk.left.push_back(member + " (over " + std::to_string(kTextFileLimit >> 20) + " MiB)");
      return;
    case ReadStatus::binary:
      // NUL bytes are valid UTF-8 but no source text, and each would grow sixfold in JSON.
      walk.left.push_back(member + " (not text: it holds NUL bytes)");
      return;
    case ReadStatus::missing:
    case ReadStatus::unreadable:
    case ReadStatus::not_utf8:
      break;
  }
  add_member(walk, member, "");  // unreadable or not UTF-8: sent empty, as ever
}

// The name of the file that a copy kept for safety was made of, told by the copy's name: "main
// copy.zv" and "main copy 2.zv" (Keep both), "main (from ana).zv" and "main (from ana 2).zv" (a
// Co-Op conflict); "" for any other name. Such a copy of main.zv holds a second `fn main():`.
std::string safety_copy_original(std::string_view name) {
  std::string_view stem = name.substr(0, name.size() - 3);  // without ".zv"
  if (stem.ends_with(')')) {
    const size_t open = stem.rfind(" (from ");
    return open != std::string_view::npos && open > 0 ? std::string(stem.substr(0, open)) + ".zv" : "";
  }
  size_t end = stem.size();
  while (end > 0 && stem[end - 1] >= '0' && stem[end - 1] <= '9') --end;
  if (end < stem.size()) {
    if (end == 0 || stem[end - 1] != ' ') return "";
    --end;
  }
  const std::string_view head = stem.substr(0, end);
  constexpr std::string_view kCopy = " copy";
  if (!head.ends_with(kCopy) || head.size() == kCopy.size()) return "";
  return std::string(head.substr(0, head.size() - kCopy.size())) + ".zv";
}

// Every source file under studio_path(folder) in walk order, with its member name; names that
// can't be members are added to `left`. A link that leads out of the folder is passed over: it
// would send other people's files.
void walk_sources(std::string_view folder, std::string_view prefix, std::vector<std::string>& left,
                  const std::function<void(const TreeEntry&, const std::string&)>& visit) {
  walk_tree(studio_path(folder), [&](const TreeEntry& entry) {
    if (entry.name.starts_with('.')) return false;  // ".zovr" and every hidden file or folder
    if (entry.outside) return false;
    if (entry.facts.kind == FileKind::folder) return true;
    if (entry.name.size() < 3 || !entry.name.ends_with(".zv")) return false;
    // A name that isn't UTF-8 can't be a JSON member name the service reads back as the file.
    const std::string member = std::string(prefix) + std::string(entry.relative);
    if (!utf8_valid(member)) {
      left.push_back(utf8_lossy(member) + " (its name isn't UTF-8)");
      return false;
    }
    // A copy kept beside its file is the user's to compare, not a part of the program.
    if (const std::string original = safety_copy_original(entry.name);
        !original.empty() && exists(std::string(entry.path.substr(0, entry.path.size() - entry.name.size())) + original)) {
      left.push_back(member + " (a copy kept beside " + original + ")");
      return false;
    }
    visit(entry, member);
    return false;
  });
}

// Appends the members for the tree under studio_path(folder) to out.
std::vector<std::string> append_entries(std::string& out, std::string_view folder, std::string_view prefix,
                                        std::string_view override_text, StrValue override_path) {
  Walk walk{override_text, std::move(override_path), out, out.size(), {}};
  walk_sources(folder, prefix, walk.left,
               [&](const TreeEntry& entry, const std::string& member) { add_file(walk, entry, member); });
  return walk.left;
}

// The note of the last walk on this thread, for the callers that send the object.
thread_local std::string g_left_out_note;

void note_left_out(const std::vector<std::string>& left) {
  g_left_out_note.clear();
  if (left.empty()) return;
  g_left_out_note = "Not sent to Zovra Core:";
  for (const std::string& item : left) g_left_out_note += "\n  " + item;
}

// Appends "{" + the members of the tree under studio_path(folder) + "}" to out.
void append_object(std::string& out, std::string_view folder, std::string_view override_text) {
  out += '{';
  const std::vector<std::string> left = append_entries(out, folder, "", override_text, state_get(kOverridePath));
  out += '}';
  note_left_out(left);
}

// "{" + the members of the tree under studio_path(folder) + "}".
StrValue object_of(std::string_view folder, std::string_view override_text) {
  // Built in a buffer that keeps its size between calls when it is small: growing a fresh one
  // each time costs page faults. A large project's object is handed over instead of copied.
  constexpr size_t kKeptBufferBytes = size_t{1} << 20;
  thread_local std::string object;
  object.clear();
  append_object(object, folder, override_text);
  if (object.size() <= kKeptBufferBytes) return StrValue(std::string_view{object});
  StrValue result = value_from_string(std::move(object));
  object = std::string();
  return result;
}

}  // namespace

StrValue files_entries(std::string_view folder, std::string_view prefix, std::string_view override_text) {
  return files_entries(folder, prefix, override_text, state_get(kOverridePath).view());
}

StrValue files_entries(std::string_view folder, std::string_view prefix, std::string_view override_text,
                       std::string_view override_path) {
  std::string entries;
  note_left_out(append_entries(entries, folder, prefix, override_text, StrValue(override_path)));
  return value_from_string(std::move(entries));
}

StrValue folder_files_object(std::string_view folder) {
  std::string object(1, '{');
  note_left_out(append_entries(object, folder, "", "", StrValue()));
  object += '}';
  return value_from_string(std::move(object));
}

StrValue files_object(std::string_view override_text) {
  return object_of(state_get(kCurrentProject), override_text);
}

StrValue project_files_object(std::string_view proj) { return object_of(proj, ""); }

std::string project_files_text(std::string_view proj) {
  std::string object;
  append_object(object, proj, "");
  return object;
}

StrValue files_fingerprint(std::string_view proj) {
  // What project_files_object would send, told by each member's name and the hash of its text;
  // only files whose facts changed are read.
  std::string list;
  std::vector<std::string> left;
  walk_sources(proj, "", left, [&](const TreeEntry& entry, const std::string& member) {
    const FileHash hash = shared_file_hashes().hash(entry.path, entry.facts);
    list += member;
    list += '\0';
    list += hash.status == ReadStatus::text ? hash.sha256.view() : std::string_view(kReadStatusNames[size_t(hash.status)]);
    list += '\n';
  });
  for (const std::string& item : left) (list += item) += '\n';
  return sha256_hex(list);
}

StrValue files_left_out() { return StrValue(std::string_view(g_left_out_note)); }

std::shared_ptr<ProjectRequest> start_project_request(std::string_view proj, std::string_view target,
                                                      std::function<StrValue()> files) {
  auto request = std::make_shared<ProjectRequest>();
  request->proj = std::string(proj);
  request->target = std::string(target);
  auto make = [files = std::move(files)](ProjectRequest& made) {
    try {
      const StrValue object = files ? files() : project_files_object(made.proj);
      made.left_out = files_left_out().str();
      made.files_sha256 = sha256_hex(object).str();
      made.body.text = compiler_request_text(object, made.target);
      made.body.sha256 = sha256_hex(made.body.text).str();
    } catch (const std::bad_alloc&) {
      made.body = {};
      made.failed = true;  // memory ran out: a sentence, not an exit
    }
  };
  run_off_frame(request, make, make);
  return request;
}

}  // namespace zv
