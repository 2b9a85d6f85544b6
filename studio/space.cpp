// studio/space.cpp — the space file and the shared-project cache.
// Uses the runtime's files, text and state built-ins and the Studio's paths.

#include "studio/space.h"

#include <string>

#include "runtime/files.h"
#include "runtime/state.h"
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
  std::string flag_key = "isp:" + std::string(proj);
  std::string time_key = flag_key + ":t";
  StrValue stamp = state_get(time_key);
  double now = unix_time();
  // A clock that stands still or runs backwards keeps the cached answer.
  if (!stamp.empty() && now - float_or_zero(stamp) <= kSharedCacheSeconds) {
    return state_get(flag_key) == "1";
  }
  bool shared = !read_space_id(proj).empty();
  state_set(flag_key, shared ? "1" : "0");
  state_set(time_key, number_to_text(now, 1));
  return shared;
}

StrValue email_name(std::string_view email) { return StrValue(email.substr(0, email.find('@'))); }

}  // namespace zv
