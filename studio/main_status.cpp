// studio/main_status.cpp — the status bar at the foot of the main screen: the language version,
// the platform, the service, the project's check and Co-Op, and at the right the current file.
// It only reads state. Uses runtime/ and window/ headers only.

#include <string>

#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "studio/main_output.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/layout.h"
#include "window/widgets.h"

namespace zv {

namespace {

#if defined(__linux__)
constexpr std::string_view kOsName = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kOsName = "macos";
#elif defined(_WIN32)
constexpr std::string_view kOsName = "windows";
#else
constexpr std::string_view kOsName = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArchName = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArchName = "aarch64";
#else
constexpr std::string_view kArchName = "unknown";
#endif

// Every label after the first two begins with this separator.
constexpr std::string_view kSep = "·  ";

void part(std::string_view glyph_name, std::string_view words) {
  std::string text(kSep);
  text += icon(glyph_name).view();
  text += words;
  secondary_label(text);
}

// What the last finished call got, and nothing else: a renewal's outcome is not the service's
// answer to the user's work, and a later call's answer tells what holds now.
void service_part() {
  const StrValue status = state_get(kCoreStatus);
  if (status == "200") {
    part("cloud", " Core connected");
  } else if (status == "0") {
    part("warning", " Core offline");
  } else {
    part("cloud", " Core");
  }
}

void check_part(std::string_view proj) {
  const StrValue result = state_get(concat(kAutocheckStatusPrefix, proj));
  if (result == kAutocheckOk) part("check-circle", " no problems");
  if (result != kAutocheckProblems) return;
  // The Output may show them already, after a Check.
  if (!state_is(kOutputText, "") && state_same(kOutputText, concat(kLastErrorsPrefix, proj))) {
    part("warning", " problems — shown in Output");
  } else {
    part("warning", " problems — press Check to see them");
  }
}

void coop_part(std::string_view proj) {
  if (!project_is_shared(proj)) return;
  if (state_get(kSyncState) == kSyncLive) {
    // The key holds the length of the member list; an empty one counts the user alone.
    const int64_t members = text_to_int(state_get(concat(kSpaceMembersPrefix, proj)), 1);
    part("users", concat(concat(" live with ", int_to_text(members - 1)), " other"));
  } else if (const StrValue too_large = too_large_words(); !too_large.empty()) {
    part("warning", concat(" ", too_large));
  } else {
    part("users", " connecting…");
  }
  const std::string here = state_get(concat(kSpaceHerePrefix, proj)).str();
  size_t start = 0;
  while (start <= here.size()) {
    size_t end = here.find('\n', start);
    if (end == std::string::npos) end = here.size();
    const std::string_view line = std::string_view(here).substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    const std::string_view email = line.substr(0, tab);
    std::string_view path;
    if (tab != std::string_view::npos) {
      path = line.substr(tab + 1);
      path = path.substr(0, path.find('\t'));
    }
    std::string text(kSep);
    text += email_name(email).view();
    if (path.empty()) {
      text += " is here";
    } else {
      text += " is in ";
      text += path;
    }
    secondary_label(text);
  }
}

}  // namespace

void status_bar() {
  logo(13);
  secondary_label(concat("Zovra ", state_get(kZovrVersion)));
  secondary_label(concat(concat(kSep, kOsName), concat(" ", kArchName)));
  service_part();
  const StrValue proj = state_get(kCurrentProject);
  check_part(proj);
  coop_part(proj);

  bar_start();
  if (const StrValue file = state_get(kCurrentFile); !file.empty()) {
    std::string text = is_dirty(file) ? "● unsaved" : "saved";
    text += "  ·  ";
    text += base_name(file).view();
    secondary_label(text);
  }
  row_end();
}

}  // namespace zv
