// studio/publish.h — publishing a project: its publish record and kept version folders.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// The root-relative folder of a kept version: proj + "/.zovr/versions/v" + n. Touches no file.
StrValue version_dir(std::string_view proj, int64_t n);

}  // namespace zv
