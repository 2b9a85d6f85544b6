// studio/publish.h — publishing a project: its publish record and kept version folders.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/files.h"
#include "runtime/text.h"

namespace zv {

// [SECTION] The publish record, <proj>/.zovr/live.json: {"version":N,"history":[items]}

// The record file's text when it is valid JSON (of any shape), else {"version":0,"history":[]}.
StrValue read_live_json(std::string_view proj);
// Writes the record with this live version and the comma-joined history items, making the
// ".zovr" folder when needed; the next live_version reads it afresh. The failure, if any.
FileResult write_live_json(std::string_view proj, int64_t version, std::string_view items);
// History item i rebuilt as {"v":…,"note":…,"when":…}, every value a JSON string (a missing
// member, or a record of another shape, gives ""); other keys are dropped.
StrValue history_item(std::string_view record, int64_t i);

// The root-relative folder of a kept version: proj + "/.zovr/versions/v" + n. Touches no file.
StrValue version_dir(std::string_view proj, int64_t n);

// [SECTION] Publishing

// Saves the tabs and sends the current project to "/v1/check" as the job "pubcheck", noting
// which project it was ("pub.proj") and a digest of its sources ("pub.files").
void start_publish_check(std::string_view note);
// After a passed check: the checked project, unchanged since, becomes the next kept version and
// the live one, and its desktop app is built. False, with the reason in "pub.msg" and "output",
// when nothing was published.
bool publish_complete();
int64_t live_version(std::string_view proj);
void versions_page();

}  // namespace zv
