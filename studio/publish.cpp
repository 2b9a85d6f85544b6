// studio/publish.cpp — publish records and version folders of a project, the live version's
// short cache, and the start of a publish (the check's reply is taken by poll_publish_check).
// Uses the runtime's text, JSON, files and state built-ins and the service client.

#include "studio/publish.h"

#include <optional>
#include <string>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "studio/projects.h"

namespace zv {

namespace {
constexpr double kLiveVersionCache = 3.0;  // seconds a read live version is trusted
constexpr std::string_view kDefaultRecord = "{\"version\":0,\"history\":[]}";

StrValue record_path(std::string_view proj) { return concat(proj, "/.zovr/live.json"); }
}  // namespace

// [SECTION] The publish record

StrValue read_live_json(std::string_view proj) {
  StrValue text = read_file(studio_path(record_path(proj)));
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

void start_publish_check(std::string_view note) {
  save_all_tabs();
  wait_for_saves(state_get(kCurrentProject));  // the files object is read from the disk
  state_set("pub.note", note);
  state_set("pub.phase", "checking");
  state_set("override.path", "");
  std::string body = "{\"files\":" + files_object("").str() + "," + json_pair("main", "main.zv").str() + "}";
  core_post_job("pubcheck", "/v1/check", body);
  if (const StrValue left_out = files_left_out(); !left_out.empty()) state_set(kOutputText, left_out);
}

}  // namespace zv
