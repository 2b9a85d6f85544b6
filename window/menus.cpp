// window/menus.cpp — menu buttons, their popup menus with one level of submenus, and the context
// menu of the last tree row; a menu button drawn inside an open menu is a submenu row of it. Menus
// are toolkit popups whose ids come from the widget that opens them, never from entry texts; their
// frames (shadow, fill, border) are drawn here, by the floating-frame painter.
// Window thread only.

#include <algorithm>
#include <cfloat>

#include "window/labels.h"
#include "window/widget_kit.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr std::string_view kSubmenuMark = " > ";  // "Submenu > item"
constexpr float kMenuMinWidth = 190;              // of every menu body
constexpr float kItemMinWidth = 180, kItemHeight = 26;
constexpr float kItemPadX = 8;                    // text inside an item
constexpr float kMenuMargin = 6;                  // inner margin of the menu frame
constexpr float kMenuButtonTextSize = 15;
static_assert(is_text_size(FontFamily::Proportional, kMenuButtonTextSize));
constexpr char kSubmenuArrow[] = "\xE2\x8F\xB5";  // U+23F5

constexpr ImGuiWindowFlags kMenuWindowFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                              ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar;

TextLook item_look() {
  const TextStyleSpec spec = text_style(TextStyle::Button);
  return {spec.family, spec.size, kTransparent, 0};
}

float item_width(std::string_view text, bool submenu) {
  float width = measure_text(text, item_look()).x + 2 * kItemPadX;
  if (submenu) width += measure_text(kSubmenuArrow, item_look()).x + kItemPadX;
  return std::max(width, kItemMinWidth);
}

float body_width(const std::vector<MenuNode>& nodes) {
  float width = kMenuMinWidth;
  for (const MenuNode& node : nodes) {
    if (node.kind != MenuNode::Kind::Separator) width = std::max(width, item_width(node.text, node.kind == MenuNode::Kind::Submenu));
  }
  return width;
}

// Opens a popup at this level with its top-left corner wished at pos (the toolkit keeps it on
// screen).
void open_popup_at(ImGuiID id, ImVec2 pos) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGui::OpenPopupEx(id, ImGuiPopupFlags_None);
  if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) g.OpenPopupStack[g.BeginPopupStack.Size].OpenPopupPos = pos;
}

// Closes the popups opened from the popup being drawn (its submenu).
void close_child_popups() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) ImGui::ClosePopupToLevel(g.BeginPopupStack.Size, true);
}

bool begin_menu_window(ImGuiID id, ImGuiWindowFlags extra = 0) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMenuMargin, kMenuMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0);
  const bool open = ImGui::BeginPopupEx(id, kMenuWindowFlags | extra);
  ImGui::PopStyleVar(2);
  if (open) draw_floating_frame(ImGui::GetCurrentWindow(), visuals().menu_rounding, visuals().popup_shadow);
  return open;
}

// One entry row of a menu; a submenu row carries the arrow and looks open while its menu is.
Interaction menu_item(std::string_view text, float width, bool submenu, bool open) {
  const Rect r = take_rect({width, kItemHeight});
  const Interaction it = interact(r, auto_id());
  if (!it.visible) return it;
  register_label(text, r);
  const Visuals& v = visuals();
  ImDrawList* const list = ImGui::GetWindowDrawList();
  if (open || it.hovered || it.held) {
    const WidgetLook& look = it.held ? v.pressed : open ? v.open : v.hovered;
    list->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), to_imgui(look.fill), look.rounding);
  }
  TextLook look = item_look();
  look.color = look_for(it).text;
  const Vec2 size = measure_text(text, look);
  draw_text(list, {r.left + kItemPadX, (r.top + r.bottom - size.y) / 2}, text, look);
  if (submenu) {
    const Vec2 arrow = measure_text(kSubmenuArrow, look);
    draw_text(list, {r.right - kItemPadX - arrow.x, (r.top + r.bottom - arrow.y) / 2}, kSubmenuArrow, look);
  }
  return it;
}

void menu_separator(float width) {
  const Rect r = take_rect({width, 6});
  const float y = std::round((r.top + r.bottom) / 2) + 0.5f;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(r.left, y), ImVec2(r.right, y), to_imgui(visuals().window_border), 1);
}

// A row of an open menu that opens a submenu beside itself: while it is hovered or clicked, and it
// stays open while the pointer is in it. The submenu is a popup of the menu drawn now, so it
// closes with it.
void submenu_row(std::string_view text, float width, ImGuiID sub_id, Body body) {
  const bool open = ImGui::IsPopupOpen(sub_id, ImGuiPopupFlags_None);
  const Interaction it = menu_item(text, width, true, open);
  if ((it.hovered || it.clicked) && !open) open_popup_at(sub_id, ImVec2(it.rect.right, it.rect.top - kMenuMargin));
  if (begin_menu_window(sub_id, ImGuiWindowFlags_NoFocusOnAppearing)) {
    body();
    ImGui::EndPopup();
  }
}

// Whether the window being drawn is an open menu (a popup that is not a modal dialog).
bool inside_open_menu() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  return (window->Flags & ImGuiWindowFlags_Popup) != 0 && (window->Flags & ImGuiWindowFlags_Modal) == 0;
}

// The popup level a choice closes down to: that of the outermost of the open menus being drawn,
// so a submenu's choice closes every menu it was opened from.
int outermost_menu_level() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  int level = g.BeginPopupStack.Size;
  while (level > 0) {
    const ImGuiWindow* window = g.BeginPopupStack[level - 1].Window;
    if (window == nullptr || (window->Flags & ImGuiWindowFlags_Popup) == 0 || (window->Flags & ImGuiWindowFlags_Modal) != 0) break;
    --level;
  }
  return level;
}

struct MenuWalk {
  const ListValue& entries;
  int root_level;  // the popup level a choice closes down to
  std::optional<std::string> chosen;
};

void draw_nodes(const std::vector<MenuNode>& nodes, MenuWalk& walk);

// The body of the popup being drawn: an area over its content, the nodes in it.
void menu_area(const std::vector<MenuNode>& nodes, MenuWalk& walk) {
  const ImVec2 start = ImGui::GetCurrentWindow()->DC.CursorStartPos;
  const float width = body_width(nodes);
  Area area({start.x, start.y, start.x + width, start.y + 1e6f}, Direction::TopDown, Align::Min);
  area.set_min_width(width);
  with_ui(area, [&] { draw_nodes(nodes, walk); });
}

void draw_nodes(const std::vector<MenuNode>& nodes, MenuWalk& walk) {
  const float width = body_width(nodes);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const MenuNode& node = nodes[i];
    if (node.kind == MenuNode::Kind::Separator) {
      menu_separator(width);
      continue;
    }
    if (node.kind == MenuNode::Kind::Item) {
      const Interaction it = menu_item(node.text, width, false, false);
      if (it.hovered) close_child_popups();
      if (it.clicked) {
        walk.chosen = walk.entries[node.entry].str();
        ImGui::ClosePopupToLevel(walk.root_level, true);
      }
      continue;
    }
    const ImGuiID button_id_seed = ImGui::GetCurrentWindow()->IDStack.back();
    const ImGuiID sub_id = ImHashData(&i, sizeof(i), ImHashStr("zovr-submenu", 0, button_id_seed));
    submenu_row(node.text, width, sub_id, [&] { menu_area(node.items, walk); });
  }
}

}  // namespace

// [SECTION] Grouping

std::vector<MenuNode> menu_layout(const ListValue& entries) {
  std::vector<MenuNode> top;
  std::vector<std::string_view> submenus_done;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view entry = entries[i];
    if (entry == "-") {
      top.push_back({MenuNode::Kind::Separator, entry, i, {}});
      continue;
    }
    const size_t mark = entry.find(kSubmenuMark);
    if (mark == std::string_view::npos) {
      top.push_back({MenuNode::Kind::Item, entry, i, {}});
      continue;
    }
    const std::string_view name = entry.substr(0, mark);
    if (std::find(submenus_done.begin(), submenus_done.end(), name) != submenus_done.end()) continue;
    submenus_done.push_back(name);
    MenuNode submenu{MenuNode::Kind::Submenu, name, i, {}};
    for (size_t j = i; j < entries.size(); ++j) {
      const std::string_view other = entries[j];
      const size_t other_mark = other.find(kSubmenuMark);
      if (other_mark == std::string_view::npos || other.substr(0, other_mark) != name) continue;
      const std::string_view rest = other.substr(other_mark + kSubmenuMark.size());
      submenu.items.push_back({rest == "-" ? MenuNode::Kind::Separator : MenuNode::Kind::Item, rest, j, {}});
    }
    top.push_back(std::move(submenu));
  }
  return top;
}

// [SECTION] Menu bodies and buttons

std::optional<std::string> menu_body(const ListValue& entries, int root_level) {
  const std::vector<MenuNode> nodes = menu_layout(entries);
  MenuWalk walk{entries, root_level, std::nullopt};
  menu_area(nodes, walk);
  return walk.chosen;
}

StrValue menu_row(std::string_view label_text, const ListValue& entries, CodeLocation where) {
  Area& area = guard(where);
  const ImGuiID button_id = auto_id();
  const ImGuiID popup_id = ImHashStr("zovr-menu", 0, button_id);
  std::optional<std::string> chosen;
  if (inside_open_menu()) {
    // A row of the menu it is drawn in, as wide as the area: its menu opens beside it.
    const float width = std::max(area.free_rect().width(), item_width(label_text, true));
    const int level = outermost_menu_level();
    submenu_row(label_text, width, popup_id, [&] { chosen = menu_body(entries, level); });
    return chosen ? StrValue(std::move(*chosen)) : StrValue();
  }
  const bool open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);

  // The button: a standard one, in the open look while its menu is up.
  ButtonSpec spec;
  spec.text = {FontFamily::Proportional, kMenuButtonTextSize, kTransparent, 0};
  spec.open_look = open;
  spec.id = button_id;
  const Interaction it = text_button(label_text, spec, where);
  const Rect r = it.rect;
  // A press on the button while the menu is up closes it (the toolkit closes popups on a press
  // outside them), so the click that follows only ever opens.
  if (it.clicked) open_popup_at(popup_id, ImVec2(r.left, r.bottom));

  const int level = ImGui::GetCurrentContext()->BeginPopupStack.Size;
  if (begin_menu_window(popup_id)) {
    chosen = menu_body(entries, level);
    ImGui::EndPopup();
  }
  return chosen ? StrValue(std::move(*chosen)) : StrValue();
}

StrValue row_context_menu(const ListValue& entries, CodeLocation where) {
  guard(where);
  const RowResponse& row = last_row_response();
  const ImGuiID popup_id = ImHashStr("zovr-row-menu", 0, row.id);
  if (row.secondary_clicked) open_popup_at(popup_id, ImGui::GetIO().MousePos);
  std::optional<std::string> chosen;
  const int level = ImGui::GetCurrentContext()->BeginPopupStack.Size;
  if (begin_menu_window(popup_id)) {
    chosen = menu_body(entries, level);
    ImGui::EndPopup();
  }
  return chosen ? StrValue(std::move(*chosen)) : StrValue();
}

}  // namespace zv
