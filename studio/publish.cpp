// studio/publish.cpp — publish records and version folders of a project, the live version's
// short cache, and publishing: the check's start (its reply is taken by poll_publish_check) and
// the new version made from the checked project.
// Uses the runtime's text, JSON, files and state built-ins, the service client and the toasts.

#include "studio/publish.h"

#include <algorithm>
#include <optional>
#include <string>

#include <vector>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/deskapp.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {

namespace {
constexpr double kLiveVersionCache = 3.0;  // seconds a read live version is trusted
constexpr std::string_view kDefaultRecord = "{\"version\":0,\"history\":[]}";
constexpr int64_t kKeptVersions = 9;  // versions a publish keeps, the new one included

StrValue record_path(std::string_view proj) { return concat(proj, "/.zovr/live.json"); }
}  // namespace

// [SECTION] The publish record

StrValue read_live_json(std::string_view proj) {
  StrValue text = read_small_file(studio_path(record_path(proj)), kPublishRecordLimit);
  if (!json_valid(text)) return StrValue::literal(kDefaultRecord);
  return text;
}

FileResult write_live_json(std::string_view proj, int64_t version, std::string_view items) {
  state_set(concat(concat("lv:", proj), ":t"), "");
  // The first publish of a project may be the first thing to need its ".zovr" folder.
  if (FileResult made = try_make_dir(studio_path(concat(proj, "/.zovr"))); !made.ok) return made;
  const std::string text = "{\"version\":" + int_to_text(version).str() + ",\"history\":[" + std::string(items) + "]}";
  return try_write_file(studio_path(record_path(proj)), text);
}

StrValue history_item(std::string_view record, int64_t i) {
  std::optional<JsonDoc> item;
  if (const std::optional<JsonDoc> doc = json_document(record); doc && i >= 0) {
    item = doc->at(concat(concat("history[", int_to_text(i)), "]").view());
  }
  // A record changed by hand may lack a member: that member reads as "".
  auto member_text = [&](std::string_view key) {
    return item ? item->text(key).value_or(StrValue()) : StrValue();
  };
  return value_from_string("{" + json_pair("v", member_text("v")).str() + "," +
                           json_pair("note", member_text("note")).str() + "," +
                           json_pair("when", member_text("when")).str() + "}");
}

StrValue version_dir(std::string_view proj, int64_t n) {
  return value_from_string(std::string(proj) + "/.zovr/versions/v" + int_to_text(n).str());
}

int64_t live_version(std::string_view proj) {
  const StrValue n = cached_for(concat("lv:", proj), kLiveVersionCache, [proj] {
    const StrValue record = read_live_json(proj);
    // A record changed by hand whose "version" is no whole number reads as never published.
    const int64_t version = json_has(record, "version") ? text_to_int(json_text(record, "version"), 0) : 0;
    return int_to_text(version);
  });
  return text_to_int(n, 0);
}

std::vector<KeptVersion> kept_versions(std::string_view record) {
  std::vector<KeptVersion> listed;
  const std::optional<JsonDoc> doc = json_document(record);
  if (!doc) return listed;
  for (int64_t i = 0;; ++i) {
    const std::optional<JsonDoc> item = doc->at(concat(concat("history[", int_to_text(i)), "]").view());
    if (!item) break;
    const std::optional<StrValue> v = item->text("v");
    if (!v) continue;
    // Two fallbacks agree only when the text is a whole number.
    const int64_t n = text_to_int(*v, 0);
    if (n == text_to_int(*v, 1)) listed.push_back({i, n});
  }
  return listed;
}

int64_t next_version_number(const std::vector<KeptVersion>& kept) {
  int64_t n = 1;
  for (const KeptVersion& item : kept) n = std::max(n, item.v + 1);
  return n;
}

// [SECTION] Publishing

namespace {

// What the check was sent for: the project's source files object, as a digest.
StrValue sources_digest(std::string_view proj) {
  return sha256_hex(concat(concat("{", files_entries(proj, "", "")), "}"));
}

// A top-level entry that no version holds: hidden ones, the terminal AI's notes, the desktop app.
bool left_out_of_versions(std::string_view name) {
  return name.starts_with(".") || name == "ZOVR_FOR_AI.md" || name == "CLAUDE.md" || name == "Desktop app";
}

bool not_published(std::string_view reason) {
  const StrValue text = concat("Not published: ", reason);
  state_set("pub.msg", text);
  state_set(kOutputText, text);
  return false;
}

// Copies the project's entries into a fresh hidden folder beside the versions; the folder is
// removed again when any copy fails.
FileResult stage_version(std::string_view proj, const std::string& staging) {
  if (FileResult made = try_make_dir(studio_path(staging)); !made.ok) return made;
  for (const std::string& name : list_dir_bytes(studio_path(proj))) {
    if (left_out_of_versions(name)) continue;
    FileResult copied = try_copy_path(studio_path(concat(concat(proj, "/"), name)),
                                      studio_path(concat(concat(staging, "/"), name)));
    if (!copied.ok) {
      try_delete_path(studio_path(staging));
      return copied;
    }
  }
  return {};
}

}  // namespace

void start_publish_check(std::string_view note) {
  save_all_tabs();
  const StrValue proj = state_get(kCurrentProject);
  wait_for_saves(proj);  // the files object is read from the disk
  state_set("pub.note", note);
  state_set("pub.phase", "checking");
  state_set("override.path", "");
  const StrValue files = files_object("");
  // The reply publishes the project that was checked, and only as it was checked.
  state_set("pub.proj", proj);
  state_set("pub.files", sha256_hex(files));
  core_post_job("pubcheck", "/v1/check", compiler_request(files, ""));
  if (const StrValue left_out = files_left_out(); !left_out.empty()) state_set(kOutputText, left_out);
}

bool publish_complete() {
  const StrValue proj = state_get("pub.proj");
  if (proj.empty() || !is_dir(studio_path(proj))) return not_published("the project isn't there any more.");
  if (sources_digest(proj) != state_get("pub.files")) {
    return not_published("the project changed during the check — publish again.");
  }

  // NUMBER: one above every kept version; the live one plays no part.
  const StrValue record = read_live_json(proj);
  const std::vector<KeptVersion> listed = kept_versions(record);
  const int64_t n = next_version_number(listed);
  const StrValue number = int_to_text(n);

  // COPY into a staging folder, renamed to vN only when complete.
  const StrValue versions = concat(proj, "/.zovr/versions");
  const StrValue target = version_dir(proj, n);
  if (FileResult made = try_make_dir(studio_path(versions)); !made.ok) return not_published(made.error);
  if (file_facts(studio_path(target)).kind != FileKind::missing) {
    // A folder the record doesn't list (an interrupted publish, a hand edit) is kept, aside.
    const StrValue aside = concat(concat(concat(versions, "/.orphan-v"), number), concat("-", random_id()));
    if (FileResult moved = try_move_path(studio_path(target), studio_path(aside)); !moved.ok) {
      return not_published(moved.error);
    }
  }
  const std::string staging = concat(versions, "/.staging-").str() + random_id().str();
  if (FileResult staged = stage_version(proj, staging); !staged.ok) {
    return not_published("copying the project into v" + number.str() + " failed — " + staged.error);
  }
  if (FileResult renamed = try_move_path(studio_path(staging), studio_path(target)); !renamed.ok) {
    try_delete_path(studio_path(staging));
    return not_published(renamed.error);
  }

  // RECORD: the kept items in their order, the new one last; pruned folders go only after.
  std::string kept;
  std::vector<int64_t> pruned;
  for (const KeptVersion& item : listed) {
    if (item.v > n - kKeptVersions) {
      kept += history_item(record, item.index).str() + ",";
    } else {
      pruned.push_back(item.v);
    }
  }
  kept += "{" + json_pair("v", number).str() + "," + json_pair("note", state_get("pub.note")).str() + "," +
          json_pair("when", number_to_text(unix_time(), 0)).str() + "}";
  if (FileResult written = write_live_json(proj, n, kept); !written.ok) {
    try_delete_path(studio_path(target));
    return not_published("the publish record couldn't be written — " + written.error);
  }
  for (int64_t v : pruned) {
    if (is_dir(studio_path(version_dir(proj, v)))) try_delete_path(studio_path(version_dir(proj, v)));
  }

  toast(icon("rocket").str() + "  " + proj.str() + " v" + number.str() + " is live");
  state_set(kOutputText, "Published " + proj.str() + " v" + number.str() +
                             " — the live version is now exactly what's in your project folder. The 9 newest "
                             "versions are kept under Versions (list icon, top bar): preview any of them, make one "
                             "live again, or restore its files.\n\nBuilding the desktop app of v" +
                             number.str() + " for this computer…");
  start_app_build(proj, target, n);
  return true;
}

}  // namespace zv
