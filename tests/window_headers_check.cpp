// tests/window_headers_check.cpp — built without the toolkit's include paths, as the Studio is:
// the window layer's Studio-facing headers must compile without any toolkit header.
#include "window/editor/code_editor.h"
#include "window/fields.h"
#include "window/icons.h"
#include "window/keys.h"
#include "window/layout.h"
#include "window/terminal/terminal_widget.h"
#include "window/theme.h"
#include "window/toasts.h"
#include "window/widgets.h"
