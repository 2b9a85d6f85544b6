// studio/publish.h — publishing a project: its publish record and kept version folders.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// The root-relative folder of a kept version: proj + "/.zovr/versions/v" + n. Touches no file.
StrValue version_dir(std::string_view proj, int64_t n);

// Publishing.
void start_publish_check(std::string_view note);
void publish_complete();
int64_t live_version(std::string_view proj);
void versions_page();

}  // namespace zv
