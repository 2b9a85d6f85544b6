// studio/learn.h — lessons and notes the Studio sends to the service.
#pragma once

namespace zv {

// The lessons uploader's per-frame step.
void lessons_tick();

}  // namespace zv
