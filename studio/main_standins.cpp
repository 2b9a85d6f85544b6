// studio/main_standins.cpp — the least forms of the features that are not built yet, in one place.
// Each later feature deletes its lines here when its real code lands. A stand-in never reports
// success: what it shows says plainly that the feature is not there yet.

#include "studio/publish.h"
#include "window/widgets.h"

namespace zv {

// [SECTION] Pages, publishing, desktop apps
void versions_page() { secondary_label("Versions aren't built into this Studio yet."); }

}  // namespace zv
