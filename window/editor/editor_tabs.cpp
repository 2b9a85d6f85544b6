// window/editor/editor_tabs.cpp — the editor's hand-drawn tab: measured, claimed, clicked, drawn.
// Uses the toolkit through window/toolkit.h and the widget palette of window/widget_kit.h.

#include "window/editor/editor_tabs.h"

#include <string>

#include "window/icons.h"
#include "window/labels.h"
#include "window/toolkit.h"
#include "window/widget_kit.h"

namespace zv {

namespace {
// The name starts at 30, so 28 points remain after it: the close box's left edge is 14 + 9 = 23
// from the right, which leaves a gap of 5. Change this together with kNameLeft, kCloseBox or
// kCloseFromRight.
constexpr float kTabExtraWidth = 58;  // room for the glyph, the gaps and the close box
constexpr float kTabHeight = 34;
constexpr float kNameSize = 13;
constexpr float kGlyphSize = 14;
constexpr float kGlyphLeft = 12;       // from the tab's left edge to the glyph's left edge
constexpr float kNameLeft = 30;        // from the tab's left edge to the name
constexpr float kCloseBox = 18;        // side of the close box
constexpr float kCloseFromRight = 14;  // from the tab's right edge to the box's centre
constexpr float kCloseGlyphSize = 12;
constexpr float kDirtyMarkSize = 8;
static_assert(is_text_size(FontFamily::Proportional, kNameSize) && is_text_size(FontFamily::Proportional, kGlyphSize) &&
              is_text_size(FontFamily::Proportional, kCloseGlyphSize) &&
              is_text_size(FontFamily::Proportional, kDirtyMarkSize));
constexpr char32_t kCircleOutline = 0xE18A;


// Writes the three-byte form only, so `c` must lie in U+0800 to U+FFFF; 0xE18A becomes EE 86 8A.
std::string utf8_char(char32_t c) {
  std::string out;
  out += char(0xE0 | (c >> 12));
  out += char(0x80 | ((c >> 6) & 0x3F));
  out += char(0x80 | (c & 0x3F));
  return out;
}

void centred(ImDrawList* list, Vec2 centre, std::string_view text, float size, Color color) {
  const TextLook look{FontFamily::Proportional, size, color, 0};
  const Vec2 extent = measure_text(text, look);
  draw_text(list, {centre.x - extent.x / 2, centre.y - extent.y / 2}, text, look);
}
}  // namespace

int64_t editor_tab(std::string_view id_text, std::string_view name, bool selected, bool dirty, CodeLocation where) {
  guard(where);
  // The same look measures and draws the name, so the claimed width fits the drawn text.
  const TextLook name_look{FontFamily::Proportional, kNameSize, selected ? kPlainText.pick() : kMutedText.pick(), 0};
  const Vec2 name_size = measure_text(name, name_look);
  // Claimed even when the tab is out of view, so the tabs after it keep their places. A name 70
  // wide takes 128 by 34.
  const Rect r = take_rect({name_size.x + kTabExtraWidth, kTabHeight});
  // The id comes from id_text, so two files with the same shown name stay separate tabs.
  const Interaction it = interact(r, pair_id("zovr-tab", id_text),
                                  ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
  const float mid = (r.top + r.bottom) / 2;
  const Vec2 box_centre{r.right - kCloseFromRight, mid};
  const Rect box{box_centre.x - kCloseBox / 2, mid - kCloseBox / 2, box_centre.x + kCloseBox / 2, mid + kCloseBox / 2};
  const ImGuiIO& io = ImGui::GetIO();
  auto in_box = [&](ImVec2 p) { return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom; };

  if (it.visible) {
    register_label(name, r);
    ImDrawList* const list = ImGui::GetWindowDrawList();
    if (selected) {
      list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(kEditorFill.pick()), 8,
                          ImDrawFlags_RoundCornersTop);
      // The inset of 8 equals the corner radius above, which keeps the accent line off the rounded
      // corners.
      list->AddRectFilled(ImVec2(r.left + 8, r.top), ImVec2(r.right - 8, r.top + 2), to_imgui(kAccentColor.pick()));
    } else if (it.hovered) {
      list->AddRectFilled(ImVec2(r.left + 3, r.top + 3), ImVec2(r.right - 3, r.bottom - 3), to_imgui(kCardFill.pick()), 6);
    }
    const std::string glyph = icon("code").str();
    const TextLook glyph_look{FontFamily::Proportional, kGlyphSize, kAccentColor.pick(), 0};
    const Vec2 glyph_size = measure_text(glyph, glyph_look);
    draw_text(list, {r.left + kGlyphLeft, mid - glyph_size.y / 2}, glyph, glyph_look);
    draw_text(list, {r.left + kNameLeft, mid - name_size.y / 2}, name, name_look);
    const Color muted = kMutedText.pick();
    // Tested before `dirty`: with the pointer on the box, an unsaved tab shows the cross in place
    // of its mark. Elsewhere on the tab the mark wins over the cross.
    if (it.hovered && in_box(io.MousePos)) {
      list->AddRectFilled(ImVec2(box.left, box.top), ImVec2(box.right, box.bottom), to_imgui(kHoveredFill.pick()), 4);
      centred(list, box_centre, icon("x"), kCloseGlyphSize, muted);
    } else if (dirty) {
      centred(list, box_centre, utf8_char(kCircleOutline), kDirtyMarkSize, muted);
    } else if (selected || it.hovered) {
      centred(list, box_centre, icon("x"), kCloseGlyphSize, muted);
    }
  }

  if (!it.clicked) return kTabNone;
  // Must come before the position test, which reads the left button's last press and says nothing
  // about a middle click.
  if (io.MouseReleased[ImGuiMouseButton_Middle]) return kTabClose;
  // Without a known click position the click opens the tab.
  const ImVec2 at = io.MouseClickedPos[ImGuiMouseButton_Left];
  // This is where the button went down, not where the pointer is now: a click that began in the
  // box closes the tab even if the pointer has since moved onto the name.
  if (ImGui::IsMousePosValid(&at) && in_box(at)) return kTabClose;
  return kTabOpen;
}

}  // namespace zv
