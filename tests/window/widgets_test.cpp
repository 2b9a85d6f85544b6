// Tests of the widget built-ins' tables (menu grouping, tree icons, avatars, key-combination
// modifier rules) and of widgets in frames of a toolkit context without a window.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/state.h"
#include "runtime/text.h"
#include "tests/support/headless.h"
#include "window/chat.h"
#include "window/fields.h"
#include "window/labels.h"
#include "window/keys.h"
#include "window/toolkit.h"
#include "window/widget_kit.h"
#include "window/widgets.h"

namespace zv {
namespace {

using Frames = test::Headless;

ListValue list_of(std::initializer_list<const char*> texts) {
  ListValue out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

// [SECTION] Menu grouping

// One line per node: "item:text=entry", "sep", "sub:name[...]".
std::string describe(const std::vector<MenuNode>& nodes, const ListValue& entries) {
  std::string out;
  for (const MenuNode& node : nodes) {
    if (!out.empty()) out += " | ";
    switch (node.kind) {
      case MenuNode::Kind::Separator: out += "sep"; break;
      case MenuNode::Kind::Item: out += "item:" + std::string(node.text) + "=" + entries[node.entry].str(); break;
      case MenuNode::Kind::Submenu: out += "sub:" + std::string(node.text) + "[" + describe(node.items, entries) + "]"; break;
    }
  }
  return out;
}

TEST(MenuLayout, GroupsSubmenusAtTheirFirstEntry) {
  struct Case {
    std::vector<const char*> entries;
    const char* expected;
  } cases[] = {
      // Later entries of a submenu join it where it first appeared; a chosen item is the whole entry.
      {{"A > x", "-", "A > y", "A > -"}, "sub:A[item:x=A > x | item:y=A > y | sep] | sep"},
      {{"New", "-", "Open"}, "item:New=New | sep | item:Open=Open"},
      // An entry that starts with the separator forms a submenu with an empty name.
      {{" > blank"}, "sub:[item:blank= > blank]"},
      // One level only: the second separator stays in the item's text.
      {{"B > z > deep"}, "sub:B[item:z > deep=B > z > deep]"},
      // Only " > " with its spaces separates; only an entry of exactly "-" is a separator.
      {{"A>x", "A >x", " - ", "--"}, "item:A>x=A>x | item:A >x=A >x | item: - = -  | item:--=--"},
      {{"a > 1", "b > 2", "a > 3"}, "sub:a[item:1=a > 1 | item:3=a > 3] | sub:b[item:2=b > 2]"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    ListValue entries;
    for (const char* e : c.entries) entries.emplace_back(e);
    EXPECT_EQ(describe(menu_layout(entries), entries), c.expected);
  }
}

// [SECTION] Tree icons

TEST(TreeRowIcon, KindFirstThenTheNameEnding) {
  set_light_theme_flag(false);
  struct Case {
    const char* kind;
    const char* name;
    bool open;
    char32_t glyph;
    Color color;
  } cases[] = {
      {"folder", "src", true, 0xE256, Color::hex(0x7AA2F7)},
      {"folder", "src.zv", false, 0xE24A, Color::hex(0x7AA2F7)},  // the kind wins over the ending
      {"space", "team", false, 0xE68E, Color::hex(0x7FDBCA)},
      {"project", "hello", false, 0xE1DA, Color::hex(0xFF8A3D)},
      {"page", "intro", false, 0xE6D6, Color::hex(0xC792EA)},
      {"file", "plan.zvp", false, 0xE6D6, Color::hex(0xC792EA)},
      {"file", "main.zv", false, 0xE914, Color::hex(0xFF8A3D)},
      {"file", "notes.md", false, 0xE348, Color::hex(0x9ECE6A)},
      {"file", "notes.md.txt", false, 0xE23A, Color::hex(0x8C8FA0)},
      {"file", ".zv", false, 0xE914, Color::hex(0xFF8A3D)},
      {"file", "zv", false, 0xE23A, Color::hex(0x8C8FA0)},  // shorter than the ending
      {"Folder", "x", false, 0xE23A, Color::hex(0x8C8FA0)},  // kinds compare exactly
  };
  for (const Case& c : cases) {
    const TreeIcon icon = tree_row_icon(c.kind, c.name, c.open);
    EXPECT_EQ(icon.glyph, c.glyph) << c.kind << " " << c.name;
    EXPECT_EQ(icon.color, c.color) << c.kind << " " << c.name;
  }
  set_light_theme_flag(true);
  EXPECT_EQ(tree_row_icon("project", "p", false).color, Color::hex(0xD9590B));
  EXPECT_EQ(tree_row_icon("file", "a.txt", false).color, Color::hex(0x696978));
  set_light_theme_flag(false);
  EXPECT_TRUE(tree_row_has_caret("space") && tree_row_has_caret("folder") && tree_row_has_caret("project"));
  EXPECT_FALSE(tree_row_has_caret("file") || tree_row_has_caret("page"));
}

// [SECTION] Avatars

TEST(Avatar, ColourIndexAndFullUnicodeInitial) {
  struct Case {
    const char* name;
    size_t index;
    const char* initial;
  } cases[] = {
      {"", 1, "?"},
      {"a", 2, "A"},                      // 7 × 31 + 97 = 314
      {"\xC3\x9F", 1, "SS"},              // ß: (7 × 31 + 0xC3) × 31 + 0x9F = 12,931
      {"ada@example.com", 4, "A"},
      {"#1", 1, "#"},                     // below U+00B5 only a to z change
      {"\xC5\x89x", 5, "\xCA\xBCN"},      // ŉ upper-cases to two characters
      {"\xC3\xA9t\xC3\xA9", 5, "\xC3\x89"},  // é
      {"\xF0\x9F\x98\x80!", 5, "\xF0\x9F\x98\x80"},  // a character outside the first plane
      {"\xFF" "abc", 4, "\xEF\xBF\xBD"},  // a broken first byte is one replacement character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatar_color_index(c.name), c.index) << c.name;
    EXPECT_EQ(avatar_initial(c.name).view(), c.initial) << c.name;
  }
  // The hash wraps in 32 bits; a long name still lands in the table.
  EXPECT_LT(avatar_color_index(std::string(10000, 'z')), std::size(kAvatarColors));
}

TEST(UpperCase, FullMappingOfWholeTexts) {
  EXPECT_EQ(upper_case("stra\xC3\x9F" "e").view(), "STRASSE");
  EXPECT_EQ(upper_case("").view(), "");
  EXPECT_EQ(upper_case("a\xFF").view(), "A\xEF\xBF\xBD");
}

// [SECTION] Key combinations

TEST(KeyComboMatch, ListedModifiersMustBeHeldCommandExactly) {
  struct Case {
    const char* combo;
    Key pressed;
    Modifiers held;  // alt, shift, command
    bool matches;
  } cases[] = {
      {"cmd+shift+k", Key::K, {false, true, true}, true},
      {"cmd+shift+k", Key::K, {false, false, true}, false},  // Shift listed, not held
      {"k", Key::K, {false, false, true}, false},            // Ctrl held, command not listed
      {"k", Key::K, {true, true, false}, true},              // unlisted Alt and Shift don't matter
      {"shift+enter", Key::Enter, {false, true, false}, true},
      {"shift+enter", Key::Enter, {false, false, false}, false},
      {"alt+k", Key::K, {false, false, false}, false},
      {"cmd+k", Key::K, {false, false, false}, false},
      {"ctrl+alt+k", Key::K, {true, true, true}, true},
      {"cmd+k", Key::J, {false, false, true}, false},
      {"cmd+shift", Key::K, {false, true, true}, false},  // no key: never matches
  };
  for (const Case& c : cases) {
    EXPECT_EQ(combo_matches(parse_key_combo(c.combo), c.pressed, c.held), c.matches) << c.combo;
  }
}

TEST(KeyComboDeathTest, WithoutAKeyIsFalseBeforeTheFrameGuard) {
  // No frame is being drawn: a combination naming no key must not reach the guard.
  EXPECT_FALSE(key_combo("cmd+shift"));
  EXPECT_FALSE(key_combo("cmd+nosuchkey"));
  EXPECT_FALSE(key_combo(""));
  EXPECT_EXIT(key_combo("cmd+s"), ::testing::ExitedWithCode(101), "while fn frame\\(\\) is drawing");
}

TEST(KeyCombo, TheFirstMatchConsumesThePress) {
  Frames ui;
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  io.AddKeyEvent(ImGuiKey_S, true);
  ui.frame([] {
    EXPECT_FALSE(key_combo("s"));      // Ctrl is held
    EXPECT_FALSE(key_combo("cmd+k"));
    EXPECT_TRUE(key_combo("Ctrl + S"));
    EXPECT_FALSE(key_combo("cmd+s"));  // already taken
    EXPECT_FALSE(ImGui::IsKeyPressed(ImGuiKey_S));
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_S));
  });
  ui.frame([] { EXPECT_FALSE(key_combo("cmd+s")); });  // one press, one match
  io.AddKeyEvent(ImGuiKey_S, false);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  ui.frame([] {});
  io.AddKeyEvent(ImGuiMod_Shift, true);
  io.AddKeyEvent(ImGuiKey_Enter, true);
  ui.frame([] {
    EXPECT_TRUE(key_combo("shift+enter"));
    EXPECT_FALSE(key_combo("shift+enter"));
  });
}

// [SECTION] Widgets in frames

TEST(Segmented, ReturnsTheSelectionWhenNothingIsClicked) {
  Frames ui;
  ui.frame([] {
    EXPECT_EQ(segmented(list_of({"View", "Edit"}), "Neither").view(), "Neither");
    EXPECT_EQ(segmented({}, "Dark").view(), "Dark");
    EXPECT_EQ(menu_row("Menu", {}).view(), "");
    EXPECT_EQ(row_context_menu(list_of({"Rename"})).view(), "");
  });
}

// A menu button drawn inside an open menu is a row of that menu: it carries the submenu mark, its
// menu opens beside it on hover, a choice there returns the whole entry and closes every menu,
// and closing the outer menu closes it too.
class MenuInAMenu {
 public:
  MenuInAMenu() : ui(true) { set_script_active(); }
  // A frame with the outer menu (opened in the first frame, closed when asked) holding the row.
  void frame(bool close_outer = false) {
    ui.frame([&] {
      if (std::exchange(open_outer, false)) ImGui::OpenPopup("outer");
      if (ImGui::BeginPopup("outer")) {
        const ImVec2 start = ImGui::GetCursorScreenPos();
        Area area({start.x, start.y, start.x + 200, start.y + 1e6f}, Direction::TopDown, Align::Min);
        with_ui(area, [&] {
          const StrValue got = menu_row("More", list_of({"One", "Two"}));
          if (!got.empty()) chosen = got;
        });
        if (close_outer) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
    });
    label_turnover();
  }
  static std::optional<Rect> find(std::string_view text) {
    for (const LabelEntry& e : previous_labels()) {
      if (e.text == text) return e.rect;
    }
    return std::nullopt;
  }
  // Rests the pointer on the row until its submenu shows; the row's rectangle.
  Rect hover_the_row() {
    for (int i = 0; i < 3; ++i) frame();
    const std::optional<Rect> row = find("More");
    EXPECT_TRUE(row);
    if (!row) return {};
    ImGui::GetIO().AddMousePosEvent(row->centre().x, row->centre().y);
    for (int i = 0; i < 3; ++i) frame();
    return *row;
  }
  Frames ui;
  bool open_outer = true;
  StrValue chosen;
};

TEST(MenuRow, InsideAnOpenMenuItIsASubmenuRowThatOpensBesideIt) {
  MenuInAMenu menu;
  for (int i = 0; i < 3; ++i) menu.frame();
  const std::optional<Rect> row = MenuInAMenu::find("More");
  ASSERT_TRUE(row);
  EXPECT_NE(test::drawn_text(*row).find("More\u23F5"), std::string::npos) << test::drawn_text(*row);
  EXPECT_FALSE(MenuInAMenu::find("One")) << "closed until the row is hovered";

  menu.hover_the_row();  // no click needed
  const std::optional<Rect> one = MenuInAMenu::find("One"), two = MenuInAMenu::find("Two");
  ASSERT_TRUE(one && two);
  EXPECT_GE(one->left, row->right - 1) << "opens beside the row";
  EXPECT_LT(one->top, row->bottom) << "level with the row, not below it";

  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(two->centre().x, two->centre().y);
  menu.frame();
  for (bool down : {true, false}) {
    io.AddMouseButtonEvent(0, down);
    menu.frame();
  }
  EXPECT_EQ(menu.chosen.view(), "Two");
  menu.frame();
  EXPECT_FALSE(MenuInAMenu::find("More")) << "a choice closes every menu";
}

TEST(MenuRow, InsideAnOpenMenuItClosesWithThatMenu) {
  MenuInAMenu menu;
  menu.hover_the_row();
  ASSERT_TRUE(MenuInAMenu::find("One"));
  menu.frame(true);
  menu.frame();
  EXPECT_FALSE(MenuInAMenu::find("More"));
  EXPECT_FALSE(MenuInAMenu::find("One"));
}

TEST(Widgets, IdentitiesComeFromPlacesNotTexts) {
  // Two buttons with one text are two widgets: pressing the second does not click the first.
  Frames ui;
  ImGuiIO& io = ImGui::GetIO();
  auto page = [&](std::vector<bool>& clicks) {
    for (const char* text : {"Save", "Save", "Save##x", "%s%n"}) {
      row_start();
      clicks.push_back(button(text));
      row_end();
    }
  };
  std::vector<bool> clicks;
  ui.frame([&] { page(clicks); });
  // The second button sits below the first: press and release on it.
  const float y = 26 + 6 + 13;
  for (bool down : {true, false}) {
    io.AddMousePosEvent(20, y);
    io.AddMouseButtonEvent(0, down);
    clicks.clear();
    ui.frame([&] { page(clicks); });
  }
  EXPECT_EQ(clicks, (std::vector<bool>{false, true, false, false}));
}

// A tree of 400 rows in a 300-point panel: the hidden rows are skipped, yet every row shown sits
// where it would and keeps the identity it has when all rows are drawn.
TEST(Widgets, HiddenTreeRowsKeepThePlacesAndIdentitiesOfTheRowsAfterThem) {
  Frames ui;
  constexpr int kRows = 400;
  struct Seen {
    int row;
    Rect rect;
    uint32_t id;
  };
  auto tree = [&](bool skip, float scroll, std::vector<Seen>& seen) {
    seen.clear();
    ui.frame([&] {
      column(200, [&] {
        scroll_panel("rows", [&] {
          if (scroll >= 0) ImGui::SetScrollY(scroll);
          for (int i = 0; i < kRows; ++i) {
            if (skip && !tree_row_shown()) continue;
            tree_row("row " + std::to_string(i), 0, "file", false, false);
            seen.push_back({i, last_row_response().rect, last_row_response().id});
          }
        });
      });
    }, {0, 0, 1440, 300});
  };
  for (float scroll : {0.0f, 1e6f}) {  // the top, and past the end (held at the last row)
    std::vector<Seen> all, shown;
    for (int settle = 0; settle < 3; ++settle) tree(false, scroll, all);
    for (int settle = 0; settle < 3; ++settle) tree(true, scroll, shown);
    ASSERT_FALSE(shown.empty()) << scroll;
    EXPECT_LT(shown.size(), 20u) << scroll;
    for (const Seen& row : shown) {
      const Seen& drawn = all[size_t(row.row)];
      EXPECT_EQ(row.id, drawn.id) << "row " << row.row << " at " << scroll;
      EXPECT_EQ(row.rect.top, drawn.rect.top) << "row " << row.row << " at " << scroll;
      EXPECT_LT(row.rect.top, 300.0f);
      EXPECT_GT(row.rect.bottom, 0.0f);
    }
    if (scroll > 0) {
      EXPECT_EQ(shown.back().row, kRows - 1) << "scrolled to the end";
    }
  }
}

TEST(Widgets, TheAccentButtonIsAtLeast30HighAndCentredOnTheLineOfTheButtonsBesideIt) {
  Frames ui;
  set_script_active();
  // In a line centred as the top bar's (34 high), and alone in a column.
  ui.frame([] {
    Area bar({0, 0, 600, 34}, Direction::LeftToRight, Align::Center);
    with_ui(bar, [] {
      button("Check");
      accent_button("Preview");
    });
    Area column_area({0, 100, 600, 900}, Direction::TopDown, Align::Min);
    with_ui(column_area, [] { accent_button("Sign in"); });
  });
  label_turnover();
  std::map<std::string, Rect> rects;
  for (const LabelEntry& e : previous_labels()) rects[e.text] = e.rect;
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects["Check"].height(), spacing().interact_height);
  EXPECT_GE(rects["Preview"].height(), 30);
  EXPECT_EQ(rects["Preview"].centre().y, rects["Check"].centre().y);
  EXPECT_EQ(rects["Preview"].centre().y, 17);
  EXPECT_GE(rects["Sign in"].height(), 30);
}

// Letter-spaced labels: every glyph's pen moves on by the glyph's own advance plus the spacing,
// at any start position, so the gaps are even (no pair drawn apart, as "Outp ut" was).
TEST(Widgets, LetterSpacedLabelsAdvanceEachGlyphByItsAdvancePlusTheSpacing) {
  Frames ui(true);
  set_light_theme_flag(false);
  const std::string_view text = "Output";
  const ImU32 muted = to_imgui(kMutedText.pick());
  for (float left : {0.0f, 3.3f, 7.65f}) {
    ui.frame([&] { muted_label(text); }, {left, 10, 400, 100});
    // The label's glyphs: one quad of four vertices each, top-left first, in text order.
    std::vector<float> quad_lefts;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const auto& vertices = data->CmdLists[i]->VtxBuffer;
      for (int v = 0; v + 3 < vertices.Size; v += 4) {
        if (vertices[v].col == muted) quad_lefts.push_back(vertices[v].pos.x);
      }
    }
    ASSERT_EQ(quad_lefts.size(), text.size()) << left;
    ImFont* font = font_at(FontFamily::Proportional, 11);
    const float scale = 11 / font->FontSize;
    std::vector<float> pens;
    for (size_t i = 0; i < text.size(); ++i) pens.push_back(quad_lefts[i] - font->FindGlyph(ImWchar(text[i]))->X0 * scale);
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      const float expected = font->GetCharAdvance(ImWchar(text[i])) * scale + 0.8f;
      EXPECT_NEAR(pens[i + 1] - pens[i], expected, 0.01f) << "after '" << text[i] << "' from x " << left;
    }
  }
}

// Wrapped text held in a buffer of exactly its size (as texts of the state store are), drawn above
// the visible part (a chat scrolled down): the toolkit skips such lines by wrapping them and must
// read nothing past the text's end (the sanitizer build tells).
TEST(Widgets, WrappedTextAboveTheClipReadsNothingPastItsEnd) {
  Frames ui(true);
  for (std::string_view sentence : {"Short.", "A sentence of the conversation, long enough to wrap at the width."}) {
    const std::unique_ptr<char[]> exact(new char[sentence.size()]);
    std::copy_n(sentence.data(), sentence.size(), exact.get());
    const std::string_view text(exact.get(), sentence.size());
    ui.frame(
        [&] {
          column(380, [&] {
            prose_label(text, false);
            text_label(text, ImGui::GetFont(), 13, kWhite, 380);
          });
        },
        {0, -200, 1440, 900});
  }
}

// Glyph quads the last frame drew with their top-left corner in the window: place and atlas corner.
std::vector<std::tuple<float, float, float, float>> drawn_glyph_quads() {
  std::vector<std::tuple<float, float, float, float>> quads;
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; i += 4) {
      const ImVec2 a = v[i].uv, c = v[i + 2].uv;
      if (a.x == c.x || v[i + 1].uv.x != c.x || v[i + 1].uv.y != a.y || v[i + 3].uv.x != a.x) continue;
      if (v[i].pos.y < 0 || v[i].pos.y >= 900) continue;
      quads.emplace_back(v[i].pos.x, v[i].pos.y, a.x, a.y);
    }
  }
  std::sort(quads.begin(), quads.end());
  return quads;
}

// A long answer is wrapped once and only its lines in view are drawn, yet it takes the height and
// shows the glyphs, each in its place, that laying out the whole text each frame gave: scrolled
// to its middle, with paragraphs short and wrapping, blank lines, blanks at wraps, words longer
// than a line.
TEST(Widgets, ProseInViewLooksAsTheWholeTextLaidOutWould) {
  Frames ui(true);
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "Paragraph " + std::to_string(i) + (i % 3 == 0 ? " is short." : " runs on, and on, and on, so that it wraps at the width of its column,   twice or more.");
    if (i % 7 == 0) text += " " + std::string(90, 'w');
    text += i % 5 == 0 ? "\n\n" : "\n";
  }
  text += "The end.";
  const TextLook look{FontFamily::Proportional, 13.5f, kWhite, 0};  // prose's
  for (const float top : {0.0f, -6000.0f, -12001.5f}) {
    SCOPED_TRACE(top);
    float cached_bottom = 0, whole_bottom = 0;
    ui.frame(
        [&] {
          column(380, [&] {
            prose_label(text, false);
            cached_bottom = free_rect().top;
          });
        },
        {0, top, 1440, 900});
    const auto cached = drawn_glyph_quads();
    ui.frame(
        [&] {
          column(380, [&] {
            label_with(text, look, CodeLocation{});
            whole_bottom = free_rect().top;
          });
        },
        {0, top, 1440, 900});
    EXPECT_EQ(cached_bottom, whole_bottom);
    EXPECT_FALSE(cached.empty());
    EXPECT_TRUE(cached == drawn_glyph_quads()) << cached.size() << " glyphs drawn";
  }
}

TEST(WidgetsDeathTest, OutsideAFrameAreTheGuardsError) {
  const char* const message = "Zovra runtime error at main.zv:0: window widgets can only be used while fn frame\\(\\) is drawing";
  EXPECT_EXIT(label("x"), ::testing::ExitedWithCode(101), message);
  EXPECT_EXIT(button("x"), ::testing::ExitedWithCode(101), message);
  EXPECT_EXIT(tree_row("x", 0, "file", false, false), ::testing::ExitedWithCode(101), message);
  EXPECT_EXIT(avatar("x"), ::testing::ExitedWithCode(101), message);
  EXPECT_EXIT(text_input("k", ""), ::testing::ExitedWithCode(101), message);
  EXPECT_EXIT(prompt_dialog("t", "m"), ::testing::ExitedWithCode(101), message);
  EXPECT_EXIT(copy_to_clipboard("x"), ::testing::ExitedWithCode(101), message);
}

TEST(TextInput, AbsentKeyTakesTheDefaultPresentEmptyStaysEmpty) {
  Frames ui;
  state_set("widgets-test empty", "");
  ui.frame([] {
    EXPECT_EQ(text_input("widgets-test absent", "preset").view(), "preset");
    EXPECT_EQ(text_input("widgets-test empty", "preset").view(), "");
    EXPECT_EQ(password_input("widgets-test secret").view(), "");
  });
  EXPECT_EQ(state_get_or("widgets-test absent", "-"), "preset");  // stored at the end of the call
  EXPECT_EQ(state_get_or("widgets-test empty", "-"), "");
  EXPECT_EQ(state_get_or("widgets-test secret", "-"), "");
  // A byte the toolkit's field cannot hold comes back unchanged while nobody edits it.
  state_set("widgets-test nul", std::string_view("a\0b", 3));
  ui.frame([] { EXPECT_EQ(text_input("widgets-test nul", "").view(), std::string_view("a\0b", 3)); });
}

TEST(TextInput, TypingAndTheStoreChangingUnderAFocusedField) {
  state_forget_prefix("widgets-test typed");  // what a repeat of this test left
  Frames ui;
  ImGuiIO& io = ImGui::GetIO();
  auto field = [] { text_input("widgets-test typed", "ab"); };
  ui.frame(field);
  io.AddMousePosEvent(100, 13);  // into the field, which starts at the top-left
  io.AddMouseButtonEvent(0, true);
  ui.frame(field);
  io.AddMouseButtonEvent(0, false);  // the cursor lands after the text
  ui.frame(field);
  io.AddInputCharacter('c');
  StrValue returned;
  ui.frame([&] { returned = text_input("widgets-test typed", "ab"); });
  EXPECT_EQ(returned.view(), "abc");  // the typing shows in the same frame
  EXPECT_EQ(state_get("widgets-test typed").view(), "abc");
  // Another part of the program replaces the text while the field has the focus: the field
  // takes it, and typing goes on from there.
  state_set("widgets-test typed", "xyz");
  ui.frame(field);
  io.AddInputCharacter('!');
  ui.frame(field);
  EXPECT_EQ(state_get("widgets-test typed").view(), "xyz!");
}

// The toolkit's field holds its text in the atlas's glyph codes: stored emoji and icons show as
// themselves (a letter of the compact block as the fallback '?', as ever), and what is typed, pasted
// or copied is the code points the user gave.
TEST(TextInput, EmojiAndIconsShowAndComeBackAsTheirOwnCodePoints) {
  Frames ui(true);
  ImGuiIO& io = ImGui::GetIO();
  const std::string stored = "a\U0001F600\uE3E8\u3400";
  state_set("widgets-test emoji", stored);
  auto field = [] { text_input("widgets-test emoji", ""); };
  ui.frame(field);
  EXPECT_EQ(test::drawn_text({0, 0, 1440, 900}), "a\U0001F600\uE3E8?");
  io.AddMousePosEvent(200, 13);
  io.AddMouseButtonEvent(0, true);
  ui.frame(field);
  io.AddMouseButtonEvent(0, false);  // the cursor lands after the text
  ui.frame(field);
  io.AddInputCharacter(0x1F680);
  ui.frame(field);
  EXPECT_EQ(state_get("widgets-test emoji").view(), stored + "\U0001F680");
  // Letters of scripts no font holds, whose codes hold other glyphs, are kept as typed and show
  // the fallback; a dash and an ellipsis, held under other codes, show themselves.
  const std::string scripts = "\u05D0\u0627\u0915\u0E01\u2014\u2026";
  for (char32_t c : {0x05D0, 0x0627, 0x0915, 0x0E01, 0x2014, 0x2026}) io.AddInputCharacter(c);
  ui.frame(field);
  EXPECT_EQ(state_get("widgets-test emoji").view(), stored + "\U0001F680" + scripts);
  EXPECT_EQ(test::drawn_text({0, 0, 1440, 900}), "a\U0001F600\uE3E8?\U0001F680????\u2014\u2026");
  for (int i = 0; i < 6; ++i) {
    io.AddKeyEvent(ImGuiKey_Backspace, true);
    ui.frame(field);
    io.AddKeyEvent(ImGuiKey_Backspace, false);
    ui.frame(field);
  }
  ASSERT_EQ(state_get("widgets-test emoji").view(), stored + "\U0001F680");
  const auto chord = [&](ImGuiKey key) {
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(key, true);
    ui.frame(field);
    io.AddKeyEvent(key, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    ui.frame(field);
  };
  ImGui::SetClipboardText("\U0001F4CB\u3401");
  chord(ImGuiKey_V);
  const std::string typed = stored + "\U0001F680\U0001F4CB\u3401";
  EXPECT_EQ(state_get("widgets-test emoji").view(), typed);
  EXPECT_EQ(test::drawn_text({0, 0, 1440, 900}), "a\U0001F600\uE3E8?\U0001F680\U0001F4CB?");
  chord(ImGuiKey_A);
  chord(ImGuiKey_C);
  EXPECT_EQ(std::string_view(ImGui::GetClipboardText()), typed);
}

TEST(PromptDialog, EscapeWinsOverOkInTheSameFrame) {
  Frames ui;
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigInputTrickleEventQueue = false;  // a release and a key press in one frame
  state_set("dialog.text", "draft");
  int64_t answer = -1;
  ImVec2 ok;
  auto ask = [&] {
    answer = prompt_dialog("Rename %s", "To %n");
    ImGuiWindow* dialog = ImGui::FindWindowByName("##zovr-prompt");
    ok = ImVec2(dialog->Pos.x + 14 + 12, dialog->Pos.y + dialog->Size.y - 14 - 13);
  };
  for (int i = 0; i < 3; ++i) ui.frame(ask);  // sized, shown, field focused
  EXPECT_EQ(answer, kPromptOpen);
  io.AddMousePosEvent(ok.x, ok.y);
  io.AddMouseButtonEvent(0, true);
  ui.frame(ask);
  io.AddMouseButtonEvent(0, false);
  io.AddKeyEvent(ImGuiKey_Escape, true);
  ui.frame(ask);
  EXPECT_EQ(answer, kPromptCancel);
  EXPECT_EQ(state_get("dialog.text").view(), "draft");
}

}  // namespace
}  // namespace zv
