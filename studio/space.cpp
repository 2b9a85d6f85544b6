// studio/space.cpp — the space file and the shared-project cache.
// Uses the runtime's files, text and state built-ins, the Studio's paths and its short caches.

#include "studio/space.h"

#include <string>

#include "runtime/files.h"
#include "studio/core_client.h"
#include "studio/projects.h"

namespace zv {
namespace {

constexpr double kSharedCacheSeconds = 3.0;  // how long a look at a space file holds

}  // namespace

StrValue read_space_id(std::string_view proj) {
  return trim(read_file(studio_path(std::string(proj) + "/.zovr/space.txt")));
}

bool project_is_shared(std::string_view proj) {
  if (proj.empty()) return false;
  const StrValue flag = cached_for(concat("isp:", proj), kSharedCacheSeconds,
                                   [proj] { return StrValue::literal(read_space_id(proj).empty() ? "0" : "1"); });
  return flag == "1";
}

StrValue email_name(std::string_view email) { return StrValue(email.substr(0, email.find('@'))); }

}  // namespace zv
