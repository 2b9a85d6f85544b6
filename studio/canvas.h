// studio/canvas.h — pages (.zvp): the line format read into a page model, ticking a task line,
// and the renderer of the page view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// [SECTION] The page model (pure; any thread)

// Kinds of a line, tested on the trimmed line in this order. Inside a board only Section (its
// column headings), Task, Paragraph (shown as captions) and Blank occur; BoardEnd is the ":: end"
// line that closes a board.
enum class PageLineKind : uint8_t {
  Title, Section, Task, Progress, Metric, Callout, Divider, Board, Paragraph, Blank, BoardEnd, Count
};

// One line of the model: 24 bytes, its texts held in the model's one text store.
struct PageLine {
  uint32_t shown_at = 0;    // where the shown text starts in PageModel::texts
  uint32_t shown_size = 0;  // the shown text: a progress or metric line's label; a paragraph's trimmed line
  uint32_t value_size = 0;  // right after the shown text: a progress or metric line's value as written
  uint32_t run = 0;         // a metric line that starts a run: the run's length; a board line: its columns
  uint32_t column = 0;      // a metric's place in its run; a line inside a board: its column
  PageLineKind kind = PageLineKind::Blank;
  bool in_board = false;    // strictly between a ":: board" line and its end
  bool done = false;        // a ticked task
};

// The model of a page: one line per line of the text, in one allocation, and one text store for
// all of their shown texts and values, so that a page of a million short lines stays cheap.
struct PageModel {
  std::vector<PageLine> lines;  // one per line of the text, in order
  std::string texts;            // every line's shown text and value, one after another
  int64_t total = 0;            // task lines, boards included
  int64_t done = 0;             // ticked task lines
  double share = 0;             // done / max(total, 1)

  std::string_view shown(const PageLine& line) const noexcept;
  // What a metric shows ("auto" as "done / total") or a progress line's percent.
  std::string value(const PageLine& line) const;
  // A progress bar's fill, 0..1.
  double fill(const PageLine& line) const;
};

// The largest text a model reads (bytes): the model's offsets are 32 bits wide and its text store
// can be a few times the text. What lies beyond the last line break before it is left out.
inline constexpr size_t kLargestPage = size_t(1) << 29;

PageModel page_model(std::string_view text);

// The line with every occurrence of prefix removed, then the part before the first "|", trimmed.
std::string first_field(std::string_view line, std::string_view prefix);
// The part after the last "|", trimmed; empty when there is no "|".
std::string last_field(std::string_view line);
// "p%" for a progress value read as v (p = v × 100 rounded half to even), or "—%" when that is
// no finite whole number in the signed 64-bit range.
std::string progress_percent(double v);

// The text with line `index` ticked or unticked; every other line byte for byte.
std::string toggled_task_text(std::string_view text, int64_t index);

// [SECTION] State and drawing (window thread)

// Ticks or unticks line `index` of "buf:<file>", stores the buffer and saves the file.
void toggle_task(std::string_view file, int64_t index);
// Draws the current file ("file") as a page from its buffer.
void render_page();

}  // namespace zv
