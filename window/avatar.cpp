// window/avatar.cpp — avatars: a coloured circle with the upper-cased initial of a name, and the
// name as its tooltip. The colour table and the initial are pure; the widget runs on the window
// thread.

#include <cstdint>

#include "window/widget_kit.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr float kAvatarSize = kWidgetSide;
constexpr float kInitialSize = 13;
static_assert(is_text_size(FontFamily::Proportional, kInitialSize));
constexpr Color kInitialColor = Color::hex(0x14141A);  // both themes
constexpr uint32_t kHashStart = 7, kHashFactor = 31;

}  // namespace

size_t avatar_color_index(std::string_view name) noexcept {
  if (name.empty()) return 1;
  uint32_t h = kHashStart;
  for (unsigned char b : name) h = h * kHashFactor + b;  // wraps in 32 bits
  return h % std::size(kAvatarColors);
}

StrValue avatar_initial(std::string_view name) {
  if (name.empty()) return StrValue::literal("?");
  // The first character; a broken sequence counts as one replacement character.
  const std::string head = utf8_lossy(name.substr(0, std::min<size_t>(name.size(), 4)));
  size_t length = 1;
  const auto lead = static_cast<unsigned char>(head[0]);
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return upper_case(std::string_view(head).substr(0, length));
}

void avatar(std::string_view name, CodeLocation where) {
  guard(where);
  const Rect r = take_rect({kAvatarSize, kAvatarSize});
  // A hover-only item: no click sensing, but the tooltip needs the pointer.
  if (!ImGui::ItemAdd(to_imrect(r), auto_id(), nullptr, ImGuiItemFlags_NoNav)) return;
  ImDrawList* const list = ImGui::GetWindowDrawList();
  const ImVec2 centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  list->AddCircleFilled(centre, kAvatarSize / 2, to_imgui(kAvatarColors[avatar_color_index(name)]));
  const StrValue initial = avatar_initial(name);
  const TextLook look{FontFamily::Proportional, kInitialSize, kInitialColor, 0};
  const Vec2 size = measure_text(initial, look);
  draw_text(list, {centre.x - size.x / 2, centre.y - size.y / 2}, initial, look);
  hover_tooltip(name);
}

}  // namespace zv
