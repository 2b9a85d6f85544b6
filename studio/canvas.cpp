// studio/canvas.cpp — pages (.zvp): the line format read into a model, ticking a task line in the
// buffer and on disk, and the renderer that draws the model with the window's widgets each frame.
// The model is read again only when the page's buffer changes, and only the blocks in view are
// drawn. Uses the runtime's text and state built-ins and window widgets.

#include "studio/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "runtime/state.h"
#include "runtime/text.h"
#include "studio/projects.h"
#include "window/chat.h"
#include "window/layout.h"
#include "window/widgets.h"

namespace zv {

namespace {

constexpr std::string_view kTitle = "# ", kSection = "## ", kCallout = "> ";
constexpr std::string_view kOpenTask = "- [ ] ", kDoneTask = "- [x] ", kDoneTaskUpper = "- [X] ";
constexpr std::string_view kProgress = "progress:", kMetric = "metric:";
constexpr std::string_view kDivider = "---", kBoardStart = ":: board", kBoardEnd = ":: end";
constexpr std::string_view kAuto = "auto";

constexpr float kTitleAfter = 4, kSectionBefore = 8, kProgressAfter = 4, kMetricsAfter = 6;
constexpr float kCalloutAfter = 4, kBoardAround = 6, kBlankLine = 6;

// The metric card and the callout: the card fill and border, the accent tint without a stroke.
constexpr BoxLook kMetricCard{14, 12, 12, kCardFill, kContainerBorder, 1};
constexpr BoxLook kCalloutBox{14, 10, 10, kAccentTint, {}, 0};

bool is_task(std::string_view t) noexcept {
  return t.starts_with(kOpenTask) || t.starts_with(kDoneTask) || t.starts_with(kDoneTaskUpper);
}
bool is_done_task(std::string_view t) noexcept { return t.starts_with(kDoneTask) || t.starts_with(kDoneTaskUpper); }

// Removes every occurrence of piece, as replacing it with nothing would: the search goes on after
// each cut, so the text on both sides of a cut never joins into a new occurrence. One pass: a line
// of a million markers costs what it is long.
void erase_all(std::string& text, std::string_view piece) {
  size_t at = text.find(piece);
  if (at == std::string::npos) return;
  size_t kept = at;  // bytes of the result written so far, in place
  for (size_t from = at + piece.size();; from = at + piece.size()) {
    at = text.find(piece, from);
    const size_t end = at == std::string::npos ? text.size() : at;
    std::memmove(text.data() + kept, text.data() + from, end - from);
    kept += end - from;
    if (at == std::string::npos) break;
  }
  text.resize(kept);
}

std::string without(std::string_view text, std::string_view piece) {
  std::string out(text);
  erase_all(out, piece);
  return out;
}

std::string task_text(std::string_view t) {
  std::string out(t);
  for (std::string_view marker : {kOpenTask, kDoneTask, kDoneTaskUpper}) erase_all(out, marker);
  return out;
}

// The text split at "\n" (a text ending in "\n" has an empty last line).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  lines.push_back(text.substr(from));
  return lines;
}

PageLine top_level_line(std::string_view t) {
  PageLine line;
  if (t.starts_with(kTitle)) {
    line.kind = PageLineKind::Title;
    line.shown = without(t, kTitle);
  } else if (t.starts_with(kSection)) {
    line.kind = PageLineKind::Section;
    line.shown = without(t, kSection);
  } else if (is_task(t)) {
    line.kind = PageLineKind::Task;
    line.done = is_done_task(t);
    line.shown = task_text(t);
  } else if (t.starts_with(kProgress)) {
    line.kind = PageLineKind::Progress;
    line.shown = first_field(t, kProgress);
    line.value = last_field(t);  // read once the task counts are known
  } else if (t.starts_with(kMetric)) {
    line.kind = PageLineKind::Metric;
    line.shown = first_field(t, kMetric);
    line.value = last_field(t);
  } else if (t.starts_with(kCallout)) {
    line.kind = PageLineKind::Callout;
    line.shown = without(t, kCallout);
  } else if (t == kDivider) {
    line.kind = PageLineKind::Divider;
  } else if (t == kBoardStart) {
    line.kind = PageLineKind::Board;
  } else if (!t.empty()) {
    line.kind = PageLineKind::Paragraph;
    line.shown = std::string(t);
  }
  return line;
}

// A line inside a board: column headings, tasks, captions and nothing else.
PageLine board_line(std::string_view t) {
  PageLine line;
  line.in_board = true;
  if (t.starts_with(kSection)) {
    line.kind = PageLineKind::Section;
    line.shown = without(t, kSection);
  } else if (is_task(t)) {
    line.kind = PageLineKind::Task;
    line.done = is_done_task(t);
    line.shown = task_text(t);
  } else if (!t.empty()) {
    line.kind = PageLineKind::Paragraph;
    line.shown = std::string(t);
  }
  return line;
}

// Fills the board opened at line `open`; returns the line after its end.
size_t read_board(const std::vector<std::string_view>& trimmed, size_t open, std::vector<PageLine>& lines) {
  size_t end = open + 1;
  size_t headings = 0;
  while (end < trimmed.size() && trimmed[end] != kBoardEnd) {
    if (trimmed[end].starts_with(kSection)) ++headings;
    ++end;
  }
  lines[open].run = std::max<size_t>(headings, 1);
  size_t column = 0;
  bool heading_seen = false;
  for (size_t k = open + 1; k < end; ++k) {
    PageLine line = board_line(trimmed[k]);
    // The first heading does not advance: lines before it belong to the first column.
    if (line.kind == PageLineKind::Section) {
      if (heading_seen) ++column;
      heading_seen = true;
    }
    line.column = column;
    lines[k] = std::move(line);
  }
  if (end < trimmed.size()) lines[end].kind = PageLineKind::BoardEnd;
  return end + 1;
}

constexpr std::string_view kNoPercent = "\xE2\x80\x94%";  // "—%"

// A progress line's value: the share for "auto", 0 when empty, else the decimal number it holds.
std::optional<double> progress_value(std::string_view value, double share) {
  if (value == kAuto) return share;
  if (value.empty()) return 0.0;
  return float_value(value);
}

// Progress values and "auto" metrics, once the task counts are known (no board holds either).
void resolve_values(PageModel& page) {
  for (PageLine& line : page.lines) {
    if (line.kind == PageLineKind::Metric && line.value == kAuto) {
      line.value = int_to_text(page.done).str() + " / " + int_to_text(page.total).str();
    } else if (line.kind == PageLineKind::Progress) {
      const std::optional<double> v = progress_value(line.value, page.share);
      line.value = progress_percent(v.value_or(NAN));
      // What can't be shown as a percentage fills nothing.
      line.fill = v && line.value != kNoPercent && *v > 0 ? std::min(*v, 1.0) : 0.0;
    }
  }
}

void mark_metric_runs(std::vector<PageLine>& lines) {
  for (size_t i = 0; i < lines.size();) {
    size_t n = 0;
    while (i + n < lines.size() && lines[i + n].kind == PageLineKind::Metric) {
      lines[i + n].column = n;
      ++n;
    }
    if (n > 0) lines[i].run = n;
    i += std::max<size_t>(n, 1);
  }
}

}  // namespace

// [SECTION] The page model

std::string first_field(std::string_view line, std::string_view prefix) {
  const std::string rest = prefix.empty() ? std::string(line) : without(line, prefix);
  const std::string_view view = rest;
  return std::string(trim_view(view.substr(0, view.find('|'))));
}

std::string last_field(std::string_view line) {
  const size_t bar = line.rfind('|');
  if (bar == std::string_view::npos) return {};
  return std::string(trim_view(line.substr(bar + 1)));
}

std::string progress_percent(double v) {
  // The default rounding mode sends halves to the even neighbour (12.5 gives 12).
  const double p = std::nearbyint(v * 100);
  constexpr double kInt64Edge = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(p) || p < -kInt64Edge || p >= kInt64Edge) return std::string(kNoPercent);
  return int_to_text(int64_t(p)).str() + "%";  // -0 reads as 0
}

PageModel page_model(std::string_view text) {
  PageModel page;
  std::vector<std::string_view> trimmed = split_lines(text);
  for (std::string_view& t : trimmed) {
    t = trim_view(t);
    if (is_task(t)) {
      ++page.total;
      if (is_done_task(t)) ++page.done;
    }
  }
  page.share = double(page.done) / double(std::max<int64_t>(page.total, 1));

  page.lines.resize(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    page.lines[i] = top_level_line(trimmed[i]);
    i = page.lines[i].kind == PageLineKind::Board ? read_board(trimmed, i, page.lines) : i + 1;
  }
  mark_metric_runs(page.lines);
  resolve_values(page);
  return page;
}

std::string toggled_task_text(std::string_view text, int64_t index) {
  if (index < 0) return std::string(text);
  size_t begin = 0;
  for (int64_t line = 0; line < index; ++line) {
    const size_t at = text.find('\n', begin);
    if (at == std::string_view::npos) return std::string(text);
    begin = at + 1;
  }
  const size_t end = std::min(text.find('\n', begin), text.size());
  const std::string_view piece = text.substr(begin, end - begin);
  std::string changed;
  if (is_done_task(trim_view(piece))) {
    changed = replace(replace(piece, kDoneTask, kOpenTask).view(), kDoneTaskUpper, kOpenTask).str();
  } else {
    changed = replace(piece, kOpenTask, kDoneTask).str();
  }
  std::string out;
  out.reserve(text.size() + changed.size() - piece.size());
  out.append(text.substr(0, begin)).append(changed).append(text.substr(end));
  return out;
}

// [SECTION] State and drawing

void toggle_task(std::string_view file, int64_t index) {
  const StrValue buffer_key = concat(kBufferPrefix, file);
  state_set(buffer_key, value_from_string(toggled_task_text(state_get(buffer_key).view(), index)));
  save_tab(file);
}

namespace {

// [SECTION] The page in view

// Points of a block of each kind before one has been drawn.
constexpr float kFirstGuess = 24;
// How far beyond the view blocks are still drawn (points), so that a short scroll finds them drawn.
constexpr float kDrawnAround = 400;
// The longest gap one vertical_space is asked for (points).
constexpr float kLongestGap = 1e6f;
// A paragraph longer than this (bytes) is drawn in pieces about this long, each starting a new
// line: text that long is laid out anew in every frame it shows, and only the pieces in view are.
constexpr size_t kPieceBytes = 4096;

// The model of the page on screen and what its lines took when they were last drawn, so that a
// line out of view costs one addition.
struct PageView {
  std::string file;
  uint64_t stamp = 0;
  bool built = false;
  PageModel page;
  struct Block {
    size_t start = 0;    // its first line
    size_t blanks = 0;   // a run of blank lines: how many; 0 for every other block
    PageLineKind kind{};
    size_t from = 0;     // a piece of a long paragraph: its bytes of the shown text; to == 0: all
    size_t to = 0;
    float height = -1;   // as drawn last, the spacing after it included; < 0: not drawn yet
  };
  std::vector<Block> blocks;  // the top-level blocks in order
  std::vector<float> heights;  // per line in a board, as Block::height
  float width = -1;            // the width the heights were taken at
  // The first height drawn per kind, top level and in boards, for the lines not drawn yet; kept, so
  // that those stay where they are.
  float typical[2][size_t(PageLineKind::Count)] = {};
  Rect shown;                  // this frame's visible rectangle
};

void add_gap(float points) {
  for (; points > 0; points -= kLongestGap) vertical_space(std::min(points, kLongestGap));
}

// Where the next line goes in the current area: the cursor and the gap not added yet.
struct Flow {
  float y = 0;    // the line's top
  float gap = 0;  // added before the next line drawn; the caller adds what is left at the end
};

Flow flow_here() { return {free_rect().top, 0}; }

// Draws line i of the page (of that kind, top level or in a board) with `draw`, or stands in for it
// with space while it is out of view.
template <class Draw>
void clipped(PageView& view, int64_t id, float& drawn, PageLineKind kind, bool in_board, Flow& flow, Draw draw) {
  float& typical = view.typical[in_board][size_t(kind)];
  const float height = drawn >= 0 ? drawn : typical > 0 ? typical : kFirstGuess;
  if (flow.y + height < view.shown.top - kDrawnAround || flow.y > view.shown.bottom + kDrawnAround) {
    flow.gap += height;
    flow.y += height;
    return;
  }
  add_gap(std::exchange(flow.gap, 0.0f));
  const float top = free_rect().top;
  numbered_scope(id, draw);
  flow.y = free_rect().top;
  drawn = flow.y - top;
  if (typical <= 0) typical = drawn;
}

void metric_card(const PageLine& line) {
  framed_box(kMetricCard, [&] { hint_label_body(line.shown, line.value); });
}

void progress_row(const PageLine& line) {
  row_start();
  label(line.shown);
  bar_start();
  secondary_label(line.value);
  row_end();
  row_end();
  progress_bar(line.fill);
  vertical_space(kProgressAfter);
}

// Draws the metric run starting at line i; returns the line after it.
size_t metric_run(const PageModel& page, size_t i) {
  const size_t n = page.lines[i].run;
  columns_start(int64_t(n));
  for (size_t k = 0; k < n; ++k) {
    metric_card(page.lines[i + k]);
    if (k + 1 < n) next_column();
  }
  columns_end();
  vertical_space(kMetricsAfter);
  return i + n;
}

// Draws the board opened at line i, its lines out of view as gaps in their columns; returns the
// line after its end.
size_t board(PageView& view, std::string_view file, size_t i) {
  const PageModel& page = view.page;
  vertical_space(kBoardAround);
  columns_start(int64_t(page.lines[i].run));
  size_t k = i + 1, column = 0;
  Flow flow = flow_here();
  for (; k < page.lines.size() && page.lines[k].in_board; ++k) {
    const PageLine& line = page.lines[k];
    if (line.column != column) {
      add_gap(flow.gap);
      next_column();
      column = line.column;
      flow = flow_here();
    }
    const bool draws = line.kind == PageLineKind::Section || line.kind == PageLineKind::Task ||
                       line.kind == PageLineKind::Paragraph;
    if (!draws) continue;
    clipped(view, int64_t(k), view.heights[k], line.kind, true, flow, [&] {
      if (line.kind == PageLineKind::Section) {
        muted_label(line.shown);
      } else if (line.kind == PageLineKind::Task) {
        if (list_row(line.shown, line.done)) toggle_task(file, int64_t(k));
      } else if (line.kind == PageLineKind::Paragraph) {
        caption(line.shown);
      }
    });
  }
  add_gap(flow.gap);
  columns_end();
  vertical_space(kBoardAround);
  return k + 1;  // past ":: end"
}

// Draws the top-level block starting at line i; returns the line after it.
size_t draw_block(PageView& view, std::string_view file, size_t i) {
  const PageModel& page = view.page;
  const PageLine& line = page.lines[i];
  switch (line.kind) {
    case PageLineKind::Title:
      heading(line.shown);
      vertical_space(kTitleAfter);
      break;
    case PageLineKind::Section:
      vertical_space(kSectionBefore);
      section_heading(line.shown);
      break;
    case PageLineKind::Task:
      if (list_row(line.shown, line.done)) toggle_task(file, int64_t(i));
      break;
    case PageLineKind::Progress:
      progress_row(line);
      break;
    case PageLineKind::Metric:
      return metric_run(page, i);
    case PageLineKind::Callout:
      framed_box(kCalloutBox, [&] { callout_row(line.shown); });
      vertical_space(kCalloutAfter);
      break;
    case PageLineKind::Divider:
      divider();
      break;
    case PageLineKind::Board:
      return board(view, file, i);
    case PageLineKind::Paragraph:
      label(line.shown);
      break;
    case PageLineKind::Blank:
      vertical_space(kBlankLine);
      break;
    case PageLineKind::BoardEnd:  // only ever inside a board's walk
    case PageLineKind::Count:
      break;
  }
  return i + 1;
}

// The first line after the top-level block that starts at line i, as draw_block walks it.
size_t block_end(const PageModel& page, size_t i) {
  const PageLine& line = page.lines[i];
  if (line.kind == PageLineKind::Metric) return i + line.run;
  if (line.kind != PageLineKind::Board) return i + 1;
  size_t k = i + 1;
  while (k < page.lines.size() && page.lines[k].in_board) ++k;
  return k + 1;  // past ":: end"
}

// Where the piece of a long paragraph that starts at `from` ends: after the last blank in its
// second half, else before the character that would pass the size.
size_t piece_end(std::string_view text, size_t from) {
  size_t end = from + kPieceBytes;
  if (end >= text.size()) return text.size();
  const size_t blank = text.rfind(' ', end - 1);
  if (blank != std::string_view::npos && blank >= from + kPieceBytes / 2) return blank + 1;
  while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

PageView& page_view(const StrValue& file) {
  thread_local PageView t_view;
  const StrValue key = buffer_key(file);
  const uint64_t stamp = state_stamp(key.view());
  if (!t_view.built || t_view.file != file.view() || t_view.stamp != stamp) {
    t_view.built = true;
    t_view.file = file.str();
    t_view.stamp = stamp;
    t_view.page = page_model(state_get(key).view());
    const std::vector<PageLine>& lines = t_view.page.lines;
    t_view.blocks.clear();
    for (size_t i = 0; i < lines.size();) {
      size_t end = i;
      while (end < lines.size() && lines[end].kind == PageLineKind::Blank) ++end;
      if (end == i) end = block_end(t_view.page, i);
      if (lines[i].kind == PageLineKind::Paragraph && lines[i].shown.size() > kPieceBytes) {
        const std::string_view shown = lines[i].shown;
        for (size_t from = 0; from < shown.size();) {
          const size_t to = piece_end(shown, from);
          t_view.blocks.push_back({i, 0, PageLineKind::Paragraph, from, to});
          from = to;
        }
      } else {
        t_view.blocks.push_back({i, lines[i].kind == PageLineKind::Blank ? end - i : 0, lines[i].kind});
      }
      i = end;
    }
    t_view.heights.assign(t_view.page.lines.size(), -1);
  }
  return t_view;
}

}  // namespace

void render_page() {
  const StrValue file = state_get(kCurrentFile);
  PageView& view = page_view(file);
  const float width = available_width();
  if (width != view.width) {
    view.width = width;
    std::fill(view.heights.begin(), view.heights.end(), -1.0f);
    for (PageView::Block& block : view.blocks) block.height = -1;
  }
  view.shown = visible_rect();
  // A click below changes the buffer; this frame goes on drawing the model read before it.
  Flow flow = flow_here();
  for (size_t b = 0; b < view.blocks.size(); ++b) {
    PageView::Block& block = view.blocks[b];
    if (block.blanks > 0) {
      // What blank lines draw, and nothing else.
      flow.gap += kBlankLine * float(block.blanks);
      flow.y += kBlankLine * float(block.blanks);
      continue;
    }
    clipped(view, int64_t(b), block.height, block.kind, false, flow, [&] {
      if (block.to == 0) {
        draw_block(view, file.view(), block.start);
      } else {
        label(std::string_view(view.page.lines[block.start].shown).substr(block.from, block.to - block.from));
      }
    });
  }
  add_gap(flow.gap);
}

}  // namespace zv
