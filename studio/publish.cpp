// studio/publish.cpp — publish records and version folders of a project.
// Uses the runtime's text built-ins.

#include "studio/publish.h"

#include <string>

namespace zv {

StrValue version_dir(std::string_view proj, int64_t n) {
  return value_from_string(std::string(proj) + "/.zovr/versions/v" + int_to_text(n).str());
}

}  // namespace zv
