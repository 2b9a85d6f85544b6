// studio/space.h — Co-Op shared spaces: the space file of a shared project and the small
// functions the rest of Co-Op leans on.
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace zv {

// The trimmed text of "<studio folder>/<proj>/.zovr/space.txt"; empty when missing or unreadable.
StrValue read_space_id(std::string_view proj);
// Whether the project has a space id, looked up at most once every 3 seconds ("isp:" + proj and
// "isp:" + proj + ":t"; clearing the time key forces a fresh look). An empty name is false.
bool project_is_shared(std::string_view proj);
// The text before the first "@", or the whole text without one.
StrValue email_name(std::string_view email);

// Co-Op: the sync step, the page and the blocking space requests.
void sync_tick();
void coop_page();
void create_space(std::string_view name, std::string_view email);
void share_project(std::string_view proj, std::string_view email);
void invite_to_space(std::string_view email);

}  // namespace zv
