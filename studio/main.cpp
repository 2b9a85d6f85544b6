// studio/main.cpp — the Studio's frame function. Until the Studio shell lands it is a placeholder
// that shows the window layer's containers. Uses runtime/ and window/ headers only.

#include "studio/main.h"

#include "window/icons.h"
#include "window/layout.h"
#include "window/theme.h"

namespace zv {

void frame(Area& root) {
  with_ui(root, [] {
    central_panel([] {
      column(720, [] {
        row_start();
        logo(56);
        shadow_card("Zovra Studio");
        row_end();
        card([] { framed_group("The Studio's screens are not built yet; this window shows its layout layer."); });
        columns_start(3);
        shadow_card(concat(icon("code").view(), "  Code").view());
        next_column();
        shadow_card(concat(icon("note").view(), "  Pages").view());
        next_column();
        shadow_card(concat(icon("users").view(), "  Co-Op").view());
        columns_end();
      });
    });
  });
}

}  // namespace zv
