// studio/deskapp.h — desktop apps: building a published project for this computer and placing it.
#pragma once

namespace zv {

// The desktop-app build's per-frame step.
void app_build_tick();

}  // namespace zv
