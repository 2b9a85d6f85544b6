// studio/canvas.cpp — pages (.zvp): the line format read into a model, ticking a task line in the
// buffer and on disk, and the renderer that draws the model with the window's widgets each frame.
// The model is read again only when the page's buffer changes (a large page on a thread of its
// own), and only the blocks in view are drawn. Uses the runtime's text and state built-ins and window widgets.

#include "studio/canvas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/jobs.h"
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

// Appends the text with every occurrence of piece removed, as replacing it with nothing would: the
// search goes on after each cut, so the text on both sides of a cut never joins into a new
// occurrence. One pass: a line of a million markers costs what it is long.
void append_without(std::string& out, std::string_view text, std::string_view piece) {
  size_t from = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, from)) {
    out.append(text.substr(from, at - from));
    from = at + piece.size();
  }
  out.append(text.substr(from));
}

// Removes every occurrence of piece from the text's bytes after `start`, in place, as
// append_without does.
void erase_all(std::string& text, size_t start, std::string_view piece) {
  size_t at = text.find(piece, start);
  if (at == std::string::npos) return;
  size_t kept = at;  // bytes of the result written so far
  for (size_t from = at + piece.size();; from = at + piece.size()) {
    at = text.find(piece, from);
    const size_t end = at == std::string::npos ? text.size() : at;
    std::memmove(text.data() + kept, text.data() + from, end - from);
    kept += end - from;
    if (at == std::string::npos) break;
  }
  text.resize(kept);
}

// Trims the text's bytes after `start` in place, after cutting them before `cut` when it occurs.
void trim_tail(std::string& text, size_t start, std::optional<char> cut = std::nullopt) {
  std::string_view tail = std::string_view(text).substr(start);
  if (cut) tail = tail.substr(0, tail.find(*cut));
  const std::string_view kept = trim_view(tail);
  std::memmove(text.data() + start, kept.data(), kept.size());
  text.resize(start + kept.size());
}

constexpr std::string_view kNoPercent = "\xE2\x80\x94%";  // "—%"

static_assert(sizeof(PageLine) == 24, "a page of a million short lines holds a million of these");

// Reads the lines into the model in one pass. Values are kept as written: what "auto" shows
// depends on the whole page's task counts, so the model works it out when it is asked.
class PageReader {
 public:
  explicit PageReader(PageModel& page) : page_(page) {}

  void read(std::string_view text) {
    size_t index = 0, from = 0;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
      read_line(index++, trim_view(text.substr(from, at - from)));
      from = at + 1;
    }
    read_line(index, trim_view(text.substr(from)));
    if (board_) close_board();
  }

 private:
  PageLine& start_line() {
    PageLine& line = page_.lines.emplace_back();
    line.shown_at = uint32_t(page_.texts.size());
    return line;
  }
  void end_text(PageLine& line) {
    line.shown_size = uint32_t(page_.texts.size() - line.shown_at);
  }
  void shown_without(PageLine& line, std::string_view t, std::string_view prefix) {
    append_without(page_.texts, t, prefix);
    end_text(line);
  }
  void shown_as_is(PageLine& line, std::string_view t) {
    page_.texts.append(t);
    end_text(line);
  }
  void task(PageLine& line, std::string_view t) {
    line.kind = PageLineKind::Task;
    line.done = is_done_task(t);
    ++page_.total;
    if (line.done) ++page_.done;
    const size_t start = page_.texts.size();
    append_without(page_.texts, t, kOpenTask);
    erase_all(page_.texts, start, kDoneTask);
    erase_all(page_.texts, start, kDoneTaskUpper);
    end_text(line);
  }
  // A progress or metric line: the label, then the value as written right after it.
  void fields(PageLine& line, std::string_view t, std::string_view prefix) {
    const size_t start = page_.texts.size();
    append_without(page_.texts, t, prefix);
    trim_tail(page_.texts, start, '|');
    end_text(line);
    const size_t bar = t.rfind('|');
    if (bar != std::string_view::npos) page_.texts.append(trim_view(t.substr(bar + 1)));
    line.value_size = uint32_t(page_.texts.size() - line.shown_at - line.shown_size);
  }

  void read_line(size_t i, std::string_view t) {
    PageLine& line = start_line();
    if (board_) {
      board_line(line, t);
    } else {
      top_level_line(line, i, t);
    }
    // Consecutive metric lines make one run.
    if (line.kind == PageLineKind::Metric) {
      if (i > 0 && page_.lines[i - 1].kind == PageLineKind::Metric) {
        page_.lines[i].column = page_.lines[i - 1].column + 1;
      } else {
        metric_run_ = i;
      }
      page_.lines[metric_run_].run = page_.lines[i].column + 1;
    }
  }

  void top_level_line(PageLine& line, size_t i, std::string_view t) {
    if (t.starts_with(kTitle)) {
      line.kind = PageLineKind::Title;
      shown_without(line, t, kTitle);
    } else if (t.starts_with(kSection)) {
      line.kind = PageLineKind::Section;
      shown_without(line, t, kSection);
    } else if (is_task(t)) {
      task(line, t);
    } else if (t.starts_with(kProgress)) {
      line.kind = PageLineKind::Progress;
      fields(line, t, kProgress);
    } else if (t.starts_with(kMetric)) {
      line.kind = PageLineKind::Metric;
      fields(line, t, kMetric);
    } else if (t.starts_with(kCallout)) {
      line.kind = PageLineKind::Callout;
      shown_without(line, t, kCallout);
    } else if (t == kDivider) {
      line.kind = PageLineKind::Divider;
    } else if (t == kBoardStart) {
      line.kind = PageLineKind::Board;
      board_ = i;
      headings_ = 0;
      column_ = 0;
    } else if (!t.empty()) {
      line.kind = PageLineKind::Paragraph;
      shown_as_is(line, t);
    }
  }

  // A line inside a board: column headings, tasks, captions and nothing else.
  void board_line(PageLine& line, std::string_view t) {
    if (t == kBoardEnd) {
      line.kind = PageLineKind::BoardEnd;
      close_board();
      return;
    }
    line.in_board = true;
    if (t.starts_with(kSection)) {
      // The first heading does not advance: lines before it belong to the first column.
      if (headings_++ > 0) ++column_;
      line.kind = PageLineKind::Section;
      shown_without(line, t, kSection);
    } else if (is_task(t)) {
      task(line, t);
    } else if (!t.empty()) {
      line.kind = PageLineKind::Paragraph;
      shown_as_is(line, t);
    }
    line.column = column_;
  }

  void close_board() {
    page_.lines[*board_].run = std::max<uint32_t>(headings_, 1);
    board_.reset();
  }

  PageModel& page_;
  std::optional<size_t> board_;       // the ":: board" line of the board being read
  uint32_t headings_ = 0, column_ = 0;  // its "## " lines so far, and the column they reached
  size_t metric_run_ = 0;             // the first line of the last metric run
};

}  // namespace

// [SECTION] The page model

std::string first_field(std::string_view line, std::string_view prefix) {
  std::string out;
  if (prefix.empty()) out = line;
  else append_without(out, line, prefix);
  trim_tail(out, 0, '|');
  return out;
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

std::string_view PageModel::shown(const PageLine& line) const noexcept {
  return std::string_view(texts).substr(line.shown_at, line.shown_size);
}

namespace {

// A progress line's value: the share for "auto", 0 when empty, else the decimal number it holds.
std::optional<double> progress_value(std::string_view value, double share) {
  if (value == kAuto) return share;
  if (value.empty()) return 0.0;
  return float_value(value);
}

}  // namespace

std::string PageModel::value(const PageLine& line) const {
  const std::string_view written = std::string_view(texts).substr(line.shown_at + line.shown_size, line.value_size);
  if (line.kind == PageLineKind::Progress) return progress_percent(progress_value(written, share).value_or(NAN));
  if (written == kAuto) return int_to_text(done).str() + " / " + int_to_text(total).str();
  return std::string(written);
}

double PageModel::fill(const PageLine& line) const {
  if (line.kind != PageLineKind::Progress) return 0;
  const std::string_view written = std::string_view(texts).substr(line.shown_at + line.shown_size, line.value_size);
  const std::optional<double> v = progress_value(written, share);
  // What can't be shown as a percentage fills nothing.
  return v && progress_percent(*v) != kNoPercent && *v > 0 ? std::min(*v, 1.0) : 0.0;
}

PageModel page_model(std::string_view text) {
  if (text.size() > kLargestPage) {
    const size_t last_break = text.rfind('\n', kLargestPage);
    text = text.substr(0, last_break == std::string_view::npos ? 0 : last_break);
  }
  PageModel page;
  page.lines.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  page.texts.reserve(text.size());
  PageReader(page).read(text);
  page.share = double(page.done) / double(std::max<int64_t>(page.total, 1));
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
  change_tab_text(file, toggled_task_text(state_get(buffer_key(file)).view(), index));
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

// A block of the page: a line, a run of blank lines, a board, a metric run or a piece of a long
// paragraph, with what it took when it was last drawn.
struct PageBlock {
  uint32_t start = 0;   // its first line
  uint32_t blanks = 0;  // a run of blank lines: how many; 0 for every other block
  uint32_t from = 0;    // a piece of a long paragraph: its bytes of the shown text; to == 0: all
  uint32_t to = 0;
  float height = -1;    // as drawn last, the spacing after it included; < 0: not drawn yet
  PageLineKind kind{};
};

// What reading a page's text gives: its model and its blocks. Any thread.
struct PageRead {
  PageModel page;
  std::vector<PageBlock> blocks;  // the top-level blocks in order
  size_t line_heights = 0;        // a board or a metric run keeps a height per line: the line count
};

// A page larger than this (bytes) is read on a thread of its own, so that no frame waits for its
// model: until it is read the view shows the text it read before (nothing for a newly opened page).
constexpr size_t kReadAsideFrom = 64 * 1024;

// A read running on its own thread. The window thread owns it and lets go of it (and the text)
// only once it has ended; the thread only reads the text and fills `read`.
struct PendingRead {
  std::shared_ptr<const std::string> text;
  std::string file;
  uint64_t stamp = 0;
  PageRead read;
  std::atomic<bool> done{false};
};

// The model of the page on screen and what its lines took when they were last drawn, so that a
// line out of view costs one addition.
struct PageView {
  std::string file;
  uint64_t stamp = 0;
  bool built = false;
  bool stale = false;  // a newer text is being read: shown as it was, and its ticks are not taken
  PageModel page;
  std::vector<PageBlock> blocks;  // the top-level blocks in order
  std::vector<float> heights;  // per line in a board or a metric run, as PageBlock::height
  float width = -1;            // the width the heights were taken at
  // The first height drawn per kind, top level and in boards, for the lines not drawn yet; kept, so
  // that those stay where they are.
  float typical[2][size_t(PageLineKind::Count)] = {};
  Rect shown;                  // this frame's visible rectangle
  std::unique_ptr<PendingRead> pending;                 // the read of the newest text
  std::vector<std::unique_ptr<PendingRead>> superseded;  // older reads, kept until they end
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

void metric_card(const PageModel& page, const PageLine& line) {
  framed_box(kMetricCard, [&] { hint_label_body(page.shown(line), page.value(line)); });
}

void progress_row(const PageModel& page, const PageLine& line) {
  row_start();
  label(page.shown(line));
  bar_start();
  secondary_label(page.value(line));
  row_end();
  row_end();
  progress_bar(page.fill(line));
  vertical_space(kProgressAfter);
}

// Draws the metric run starting at line i, the cards out of view as gaps in their columns (past
// twelve they stack in the last one); returns the line after it.
size_t metric_run(PageView& view, size_t i) {
  const PageModel& page = view.page;
  const size_t n = page.lines[i].run;
  columns_start(int64_t(n));
  Flow flow = flow_here();
  for (size_t k = i; k < i + n; ++k) {
    if (k > i) {
      add_gap(std::exchange(flow.gap, 0.0f));
      next_column();
      flow = flow_here();
    }
    clipped(view, int64_t(k), view.heights[k], PageLineKind::Metric, true, flow,
            [&] { metric_card(page, page.lines[k]); });
  }
  add_gap(flow.gap);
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
        muted_label(page.shown(line));
      } else if (line.kind == PageLineKind::Task) {
        if (list_row(page.shown(line), line.done) && !view.stale) toggle_task(file, int64_t(k));
      } else if (line.kind == PageLineKind::Paragraph) {
        caption(page.shown(line));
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
      heading(page.shown(line));
      vertical_space(kTitleAfter);
      break;
    case PageLineKind::Section:
      vertical_space(kSectionBefore);
      section_heading(page.shown(line));
      break;
    case PageLineKind::Task:
      if (list_row(page.shown(line), line.done) && !view.stale) toggle_task(file, int64_t(i));
      break;
    case PageLineKind::Progress:
      progress_row(page, line);
      break;
    case PageLineKind::Metric:
      return metric_run(view, i);
    case PageLineKind::Callout:
      framed_box(kCalloutBox, [&] { callout_row(page.shown(line)); });
      vertical_space(kCalloutAfter);
      break;
    case PageLineKind::Divider:
      divider();
      break;
    case PageLineKind::Board:
      return board(view, file, i);
    case PageLineKind::Paragraph:
      label(page.shown(line));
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

PageRead read_page(std::string_view text) {
  PageRead read;
  read.page = page_model(text);
  const std::vector<PageLine>& lines = read.page.lines;
  read.blocks.reserve(lines.size());  // never more blocks than lines, pieces aside; untouched room costs nothing
  bool drawn_by_line = false;
  for (size_t i = 0; i < lines.size();) {
    drawn_by_line = drawn_by_line || lines[i].kind == PageLineKind::Board || lines[i].kind == PageLineKind::Metric;
    size_t end = i;
    while (end < lines.size() && lines[end].kind == PageLineKind::Blank) ++end;
    if (end == i) end = block_end(read.page, i);
    if (lines[i].kind == PageLineKind::Paragraph && lines[i].shown_size > kPieceBytes) {
      const std::string_view shown = read.page.shown(lines[i]);
      for (size_t from = 0; from < shown.size();) {
        const size_t to = piece_end(shown, from);
        read.blocks.push_back({uint32_t(i), 0, uint32_t(from), uint32_t(to), -1, PageLineKind::Paragraph});
        from = to;
      }
    } else {
      const size_t blanks = lines[i].kind == PageLineKind::Blank ? end - i : 0;
      read.blocks.push_back({uint32_t(i), uint32_t(blanks), 0, 0, -1, lines[i].kind});
    }
    i = end;
  }
  read.line_heights = drawn_by_line ? lines.size() : 0;
  return read;
}

void show_read(PageView& view, PageRead&& read, std::string_view file, uint64_t stamp) {
  view.built = true;
  view.file = std::string(file);
  view.stamp = stamp;
  view.page = std::move(read.page);
  view.blocks = std::move(read.blocks);
  view.heights.assign(read.line_heights, -1);
}

void start_read(PageView& view, std::shared_ptr<const std::string> text, std::string_view file, uint64_t stamp) {
  if (view.pending) view.superseded.push_back(std::move(view.pending));
  view.pending = std::make_unique<PendingRead>();
  PendingRead* const read = view.pending.get();
  read->text = std::move(text);
  read->file = std::string(file);
  read->stamp = stamp;
  std::thread([read] {
    read->read = read_page(*read->text);
    read->done.store(true, std::memory_order_release);
    request_repaint();  // the frame it brings shows the page
  }).detach();
}

PageView& page_view(const StrValue& file) {
  thread_local PageView t_view;
  PageView& view = t_view;
  std::erase_if(view.superseded, [](const auto& read) { return read->done.load(std::memory_order_acquire); });
  if (view.pending && view.pending->done.load(std::memory_order_acquire)) {
    const std::unique_ptr<PendingRead> read = std::move(view.pending);
    if (read->file == file.view()) show_read(view, std::move(read->read), read->file, read->stamp);
  }
  const StrValue key = buffer_key(file);
  const uint64_t stamp = state_stamp(key.view());
  view.stale = !view.built || view.file != file.view() || view.stamp != stamp;
  if (!view.stale) return view;
  if (view.pending && view.pending->file == file.view() && view.pending->stamp == stamp) return view;
  std::shared_ptr<const std::string> text = state_share(key.view());
  if (text->size() < kReadAsideFrom) {
    show_read(view, read_page(*text), file.view(), stamp);
    view.stale = false;
    return view;
  }
  if (view.file != file.view()) show_read(view, PageRead{}, file.view(), 0);  // not another page's lines meanwhile
  start_read(view, std::move(text), file.view(), stamp);
  return view;
}

}  // namespace

void render_page() {
  const StrValue file = state_get(kCurrentFile);
  PageView& view = page_view(file);
  const float width = available_width();
  if (width != view.width) {
    view.width = width;
    std::fill(view.heights.begin(), view.heights.end(), -1.0f);
    for (PageBlock& block : view.blocks) block.height = -1;
  }
  view.shown = visible_rect();
  // A click below changes the buffer; this frame goes on drawing the model read before it.
  Flow flow = flow_here();
  for (size_t b = 0; b < view.blocks.size(); ++b) {
    PageBlock& block = view.blocks[b];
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
        label(view.page.shown(view.page.lines[block.start]).substr(block.from, block.to - block.from));
      }
    });
  }
  add_gap(flow.gap);
}

}  // namespace zv
