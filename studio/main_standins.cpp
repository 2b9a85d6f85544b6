// studio/main_standins.cpp — the least forms of the features that are not built yet, in one place.
// Each later feature deletes its lines here when its real code lands. A stand-in never reports
// success: what it shows says plainly that the feature is not there yet.

#include "studio/ai.h"
#include "studio/canvas.h"
#include "studio/deskapp.h"
#include "studio/main.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

// [SECTION] Pages, publishing, desktop apps
void render_page() { secondary_label("Pages can't be drawn yet in this Studio."); }
void app_build_tick() {}
void publish_complete() {}
void versions_page() { secondary_label("Versions aren't built into this Studio yet."); }

// [SECTION] Assistant and lessons
void ai_panel() { secondary_label("The assistant isn't built into this Studio yet."); }
void assistant_panel() {}

// [SECTION] Co-Op
void sync_tick() {}
void coop_page() { secondary_label("Co-Op isn't built into this Studio yet."); }
void create_space(std::string_view, std::string_view) { toast("Co-Op isn't built into this Studio yet."); }
void share_project(std::string_view, std::string_view) { toast("Co-Op isn't built into this Studio yet."); }
void invite_to_space(std::string_view) { toast("Co-Op isn't built into this Studio yet."); }

}  // namespace zv
