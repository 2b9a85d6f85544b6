// studio/main.h — the Studio's frame function, called by the window host once per redraw.
#pragma once

#include "window/layout.h"

namespace zv {

void frame(Area& root);

}  // namespace zv
