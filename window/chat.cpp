// window/chat.cpp — the chat's widget built-ins (see chat.h). Code blocks are wrapped on the
// monospace grid as the code editor wraps, and their layout and colours are kept between frames;
// prose is wrapped once per text and width: a long chat costs a lookup per block, not a lexer or
// a wrapping pass.
// Window thread only.

#include "window/chat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/state.h"
#include "window/editor/code_row.h"
#include "window/editor/editor_core.h"
#include "window/editor/highlight.h"
#include "window/labels.h"
#include "window/widget_kit.h"

namespace zv {

namespace {

constexpr float kNameSize = 12;
constexpr float kProseSize = 13.5f;
constexpr float kPlainCodeSize = 12.5f;
constexpr float kSmallButtonSize = 12.5f;
static_assert(is_text_size(FontFamily::Proportional, kNameSize));
static_assert(is_text_size(FontFamily::Proportional, kProseSize));
static_assert(is_text_size(FontFamily::Proportional, kSmallButtonSize));
static_assert(is_text_size(FontFamily::Monospace, kPlainCodeSize));
static_assert(is_text_size(FontFamily::Monospace, kHighlightFontSize));

// [SECTION] Code layouts

struct CodeLayout {
  int columns = 0;
  bool dark = false;
  EditorWrap wrap;
  HighlightJob colours;  // runs empty for plain code
  int used_frame = 0;
};

// Keyed by the highlight flag and the code; blocks not drawn lately are dropped.
thread_local std::unordered_map<std::string, CodeLayout> t_layouts;
thread_local int t_pruned_frame = -1;
constexpr size_t kKeptLayouts = 256;

void prune_layouts(int frame) {
  if (t_pruned_frame == frame) return;
  t_pruned_frame = frame;
  if (t_layouts.size() <= kKeptLayouts) return;
  std::erase_if(t_layouts, [frame](const auto& entry) { return entry.second.used_frame < frame - 1; });
}

CodeLayout& layout_for(std::string_view code, bool highlighted, int columns) {
  const int frame = ImGui::GetFrameCount();
  prune_layouts(frame);
  std::string key(1, highlighted ? 'z' : '-');
  key += code;
  auto [found, fresh] = t_layouts.try_emplace(std::move(key));
  CodeLayout& layout = found->second;
  const bool dark = !light_theme();
  if (fresh || layout.columns != columns) {
    layout.wrap.build(code, columns);
    layout.columns = columns;
  }
  if (highlighted && (fresh || layout.dark != dark)) layout.colours = highlight_source(code, 0, dark);
  layout.dark = dark;
  layout.used_frame = frame;
  return layout;
}

// [SECTION] Prose layouts

// Where a prose text's lines start when wrapped at a width, in glyph codes, as the toolkit wraps
// it: a long answer is wrapped once, and each frame draws the lines in view alone.
struct ProseLayout {
  float wrap = 0;               // the width it was wrapped at (0: not wrapped)
  std::string coded;            // the text in glyph codes
  std::vector<uint32_t> lines;  // where each line starts in `coded`
  std::vector<uint32_t> ends;   // where it ends, the blanks a wrap skips left out
  float widest = 0;
  int used_frame = 0;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

thread_local std::unordered_map<std::string, ProseLayout, TextHash, std::equal_to<>> t_prose;
thread_local int t_prose_pruned_frame = -1;
constexpr size_t kKeptProse = 64;

// The toolkit's own walk through a wrapped text (ImFont::RenderText), noting where each line
// starts and ends: a wrap skips the blanks after it and one line break.
void wrap_prose(ProseLayout& layout, ImFont* font, float size) {
  const float scale = size / font->FontSize;
  layout.lines.assign(1, 0);
  layout.ends.clear();
  layout.widest = 0;
  const char* const base = layout.coded.c_str();
  const char* const end = base + layout.coded.size();
  auto end_line = [&](const char* at, const char* next) {
    const char* const from = base + layout.lines.back();
    layout.ends.push_back(uint32_t(at - base));
    layout.widest = std::max(layout.widest, font->CalcTextSizeA(size, FLT_MAX, 0, from, at).x);
    layout.lines.push_back(uint32_t(next - base));
  };
  const char* eol = nullptr;
  for (const char* s = base; s < end;) {
    if (layout.wrap > 0) {
      if (eol == nullptr) eol = font->CalcWordWrapPositionA(scale, s, end, layout.wrap);
      if (s >= eol) {
        const char* next = s;
        while (next < end && (*next == ' ' || *next == '\t')) ++next;
        if (next < end && *next == '\n') ++next;
        end_line(s, next);
        eol = nullptr;
        s = next;
        continue;
      }
    }
    if (*s == '\n') {
      end_line(s, s + 1);
      ++s;
      continue;
    }
    unsigned int c = 0;
    s += std::max(ImTextCharFromUtf8(&c, s, end), 1);
  }
  if (layout.lines.size() > 1 && layout.lines.back() == layout.coded.size()) {
    layout.lines.pop_back();  // a text ending in a line break is no taller for it
    return;
  }
  const char* const from = base + layout.lines.back();
  layout.ends.push_back(uint32_t(layout.coded.size()));
  layout.widest = std::max(layout.widest, font->CalcTextSizeA(size, FLT_MAX, 0, from, end).x);
}

ProseLayout& prose_layout(std::string_view text, ImFont* font, float size, float wrap) {
  const int frame = ImGui::GetFrameCount();
  if (t_prose_pruned_frame != frame) {
    t_prose_pruned_frame = frame;
    if (t_prose.size() > kKeptProse) {
      std::erase_if(t_prose, [frame](const auto& entry) { return entry.second.used_frame < frame - 1; });
    }
  }
  auto found = t_prose.find(text);
  if (found == t_prose.end()) {
    found = t_prose.try_emplace(std::string(text)).first;
    std::string scratch;
    const std::string_view coded = in_glyph_codes(text, scratch);
    found->second.coded.assign(coded);
    found->second.wrap = -1;
  }
  ProseLayout& layout = found->second;
  if (layout.wrap != wrap) {
    layout.wrap = wrap;
    wrap_prose(layout, font, size);
  }
  layout.used_frame = frame;
  return layout;
}

// [SECTION] The chat input

constexpr std::string_view kChatIdSpace = "zovr-chat";

ImGuiID chat_field_input_id(std::string_view key) { return field_input_id(pair_id(kChatIdSpace, key)); }

}  // namespace

void numbered_scope(int64_t n, Body body, CodeLocation where) {
  guard(where);
  ImGui::PushID(static_cast<int>(n));
  body();
  ImGui::PopID();
}

void name_label(std::string_view text, ThemeColor color, CodeLocation where) {
  const Rect r = label_with(text, {FontFamily::Proportional, kNameSize, color.pick(), 0}, where);
  register_label(text, r);
}

void prose_label(std::string_view text, bool muted, CodeLocation where) {
  Area& area = guard(where);
  const Color color = muted ? kMutedText.pick() : kPlainText.pick();
  ImFont* const font = font_at(FontFamily::Proportional, kProseSize);
  const float wrap = area.direction() == Direction::TopDown ? area.free_rect().width() : 0;
  const ProseLayout& layout = prose_layout(text, font, kProseSize, wrap);
  const size_t rows = layout.lines.size();
  const Rect r = take_rect({layout.widest, float(rows) * kProseSize}, where);

  // Only the lines inside the clip rectangle are drawn, from an even line so that they start on
  // the whole pixel the text as a whole would.
  ImDrawList* const list = ImGui::GetWindowDrawList();
  const ImVec2 clip_lo = list->GetClipRectMin(), clip_hi = list->GetClipRectMax();
  if (rows == 0 || r.bottom < clip_lo.y || r.top > clip_hi.y) return;
  const size_t first = size_t(std::max(0.0f, std::floor((clip_lo.y - r.top) / kProseSize))) & ~size_t(1);
  const size_t last = std::min(rows, size_t(std::max(0.0f, std::ceil((clip_hi.y - r.top) / kProseSize))) + 1);
  if (first >= last) return;
  const char* const base = layout.coded.c_str();
  list->AddText(font, kProseSize, ImVec2(std::trunc(r.left), std::trunc(r.top) + float(first) * kProseSize),
                to_imgui(color), base + layout.lines[first], base + layout.ends[last - 1], std::max(wrap, 0.0f));
}

void code_view(std::string_view code, bool highlighted, CodeLocation where) {
  Area& area = guard(where);
  const float size = highlighted ? kHighlightFontSize : kPlainCodeSize;
  ImFont* const font = font_at(FontFamily::Monospace, size);
  const float cell = std::max(text_size(font, size, "M").x, 1.0f);
  const float width = std::max(area.free_rect().width(), cell);
  const int columns = std::max(1, int(std::floor(width / cell)));
  CodeLayout& layout = layout_for(code, highlighted, columns);
  const size_t rows = layout.wrap.row_count();
  const Rect r = take_rect({width, float(rows) * size}, where);

  // Only the rows inside the clip rectangle are drawn.
  ImDrawList* const list = ImGui::GetWindowDrawList();
  const ImVec2 clip_lo = list->GetClipRectMin(), clip_hi = list->GetClipRectMax();
  if (r.bottom < clip_lo.y || r.top > clip_hi.y) return;
  const size_t first = size_t(std::max(0.0f, std::floor((clip_lo.y - r.top) / size)));
  const size_t last = std::min(rows, size_t(std::max(0.0f, std::ceil((clip_hi.y - r.top) / size))) + 1);
  const Color plain = kPlainText.pick();
  const CodeGrid grid{font, size, r.left, cell};
  size_t run = 0;
  for (size_t row = first; row < last; ++row) {
    size_t begin = 0, end = 0;
    layout.wrap.row_range(code, row, begin, end);
    draw_code_row(list, grid, r.top + float(row) * size, code, begin, end, layout.colours.runs, 0, run, plain);
  }
}

bool small_button(std::string_view text, CodeLocation where) {
  ButtonSpec spec;
  spec.text = {FontFamily::Proportional, kSmallButtonSize, kTransparent, 0};
  return text_button(text, spec, where).clicked;
}

bool chat_input_focused(std::string_view key) noexcept { return ImGui::GetActiveID() == chat_field_input_id(key); }

ChatInputReport chat_input_field(std::string_view key, std::string_view hint, double height, CodeLocation where) {
  Area& area = guard(where);
  ChatInputReport report;
  const ImGuiID input = chat_field_input_id(key);
  report.focused = ImGui::GetActiveID() == input;
  // A plain Enter is taken before the field sees it (its repeats too, so holding it adds no
  // line breaks); Enter with Shift reaches the field.
  if (report.focused && ImGui::GetIO().KeyMods == ImGuiMod_None) {
    for (ImGuiKey enter : {ImGuiKey_Enter, ImGuiKey_KeypadEnter}) {
      if (!ImGui::IsKeyPressed(enter, true)) continue;
      report.enter = report.enter || ImGui::IsKeyPressed(enter, false);
      ImGui::SetKeyOwner(enter, input, ImGuiInputFlags_LockThisFrame);
    }
  }
  std::string text = state_get_or(key, "");
  const float h = std::max(float(std::isfinite(height) ? height : 0), text_style(TextStyle::Body).size);
  const Rect r = take_rect({area.free_rect().width(), h}, where);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  text_area(pair_id(kChatIdSpace, key), r, text, hint);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  state_set(key, text);  // every frame, changed or not
  return report;
}

}  // namespace zv
