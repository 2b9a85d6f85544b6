// studio/main_standins.cpp — the least forms of the features that are not built yet, in one place.
// Each later feature deletes its lines here when its real code lands. A stand-in never reports
// success: what it shows says plainly that the feature is not there yet.

#include "studio/ai.h"
#include "studio/learn.h"
#include "studio/main.h"
#include "studio/space.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

// [SECTION] Assistant and lessons
void ai_panel() { secondary_label("The assistant isn't built into this Studio yet."); }
void assistant_panel() {}
void ai_tick() {}
void lessons_tick() {}

// [SECTION] Co-Op
void sync_tick() {}
void coop_page() { secondary_label("Co-Op isn't built into this Studio yet."); }
void create_space(std::string_view, std::string_view) { toast("Co-Op isn't built into this Studio yet."); }
void share_project(std::string_view, std::string_view) { toast("Co-Op isn't built into this Studio yet."); }
void invite_to_space(std::string_view) { toast("Co-Op isn't built into this Studio yet."); }

}  // namespace zv
