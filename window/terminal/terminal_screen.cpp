// window/terminal/terminal_screen.cpp — the libvterm glue. libvterm's parser and state layer interpret
// the output (cursor, modes, pen, replies to queries); the grids are ours, kept as rows that
// scrolling rotates rather than copies, so a line feed at the bottom costs one row instead of
// the whole screen. The scroll-back ring is ours too. All libvterm calls of the project live in
// this file.
//
// [SECTION] Cells and rows
// [SECTION] Scroll-back ring
// [SECTION] State callbacks: glyphs, scrolling, erasing, pen, properties, resizing
// [SECTION] Public interface
#include "window/terminal/terminal_screen.h"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/error.h"
#include "runtime/text.h"

namespace zv {

namespace {

constexpr size_t kMaxWrite = 4096;  // bytes handed to libvterm in one call

// [SECTION] Cells and rows

constexpr uint8_t kBold = 1 << 0;
constexpr uint8_t kItalic = 1 << 1;
constexpr uint8_t kBlink = 1 << 2;
constexpr uint8_t kReverse = 1 << 3;
constexpr uint8_t kStrike = 1 << 4;
constexpr uint8_t kUnderlineShift = 5;  // two bits
constexpr uint8_t kProtected = 1 << 7;  // kept by a selective erase

constexpr char32_t kContinuation = 0xFFFFFFFFu;  // the right half of a wide character

struct Cell {
  char32_t chars[kTerminalCellChars] = {};  // chars[0] == 0: empty
  VTermColor fg{};
  VTermColor bg{};
  uint8_t attrs = 0;
};

// Blank as an untouched cell is: nothing written, default colours, no attributes.
bool plain_blank(const Cell& cell) noexcept {
  return cell.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) &&
         cell.attrs == 0;
}

// Every cell at or after `used` is plain blank, so erasing or keeping a short line costs its
// length rather than the grid's width.
struct Row {
  std::vector<Cell> cells;
  int used = 0;

  void touch(int end) noexcept { used = std::max(used, std::min(end, int(cells.size()))); }
  void fill(const Cell& erased) noexcept {
    if (plain_blank(erased)) {
      std::fill(cells.begin(), cells.begin() + used, erased);
      used = 0;
    } else {
      std::fill(cells.begin(), cells.end(), erased);
      used = int(cells.size());
    }
  }
};

// The rows form a ring: scrolling the whole grid, what a flood of output does at every line
// feed, moves `top` and touches no row; scrolling a part of it rotates the rows themselves.
struct Grid {
  std::vector<Row> rows;  // in storage order; screen row r is rows[(top + r) % rows.size()]
  size_t top = 0;

  Row& row(int r) noexcept {
    size_t i = top + size_t(r);
    return rows[i >= rows.size() ? i - rows.size() : i];
  }
  const Row& row(int r) const noexcept { return const_cast<Grid*>(this)->row(r); }
  // Storage in screen order (top = 0), for what works on the rows as a list.
  void straighten() {
    std::rotate(rows.begin(), rows.begin() + std::ptrdiff_t(top), rows.end());
    top = 0;
  }
  void lift(int count) noexcept { top = (top + size_t(count)) % rows.size(); }
};

VTermColor default_fg() noexcept {
  VTermColor color{};
  color.type = VTERM_COLOR_RGB | VTERM_COLOR_DEFAULT_FG;
  return color;
}

VTermColor default_bg() noexcept {
  VTermColor color{};
  color.type = VTERM_COLOR_RGB | VTERM_COLOR_DEFAULT_BG;
  return color;
}

bool default_background(const VTermColor& color) noexcept { return VTERM_COLOR_IS_DEFAULT_BG(&color); }

bool blank(const Cell& cell) noexcept {
  return cell.chars[0] == 0 && default_background(cell.bg) && (cell.attrs & kReverse) == 0;
}

TerminalColor our_color(const VTermColor& color, bool background) noexcept {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&color) : VTERM_COLOR_IS_DEFAULT_FG(&color)) return {};
  if (VTERM_COLOR_IS_INDEXED(&color)) return TerminalColor::indexed(color.indexed.idx);
  return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

// A character is wide when a right half follows it, and a right half counts only after a wide
// character: whatever overwrites one half leaves the other as an empty cell.
void to_snapshot(const Cell& cell, bool left_is_wide, bool right_half_follows, TerminalCell& out) noexcept {
  out = TerminalCell{};
  if (cell.chars[0] == kContinuation) {
    out.width = left_is_wide ? 0 : 1;
  } else {
    std::copy(std::begin(cell.chars), std::end(cell.chars), out.chars);
    out.width = right_half_follows && cell.chars[0] != 0 ? 2 : 1;
  }
  out.fg = our_color(cell.fg, false);
  out.bg = our_color(cell.bg, true);
  out.bold = (cell.attrs & kBold) != 0;
  out.inverse = (cell.attrs & kReverse) != 0;
}

// [SECTION] Scroll-back ring

// A line kept in the scroll-back: one code point per cell and the colours as runs, so a
// typical line costs a few hundred bytes and 5000 of them stay small and quick to write.
struct StyleRun {
  uint16_t column = 0;  // first column of the run
  VTermColor fg{};
  VTermColor bg{};
  uint8_t attrs = 0;
};

struct StoredLine {
  std::vector<char32_t> codes;                            // base characters; trailing blanks left out
  std::vector<StyleRun> styles;                           // in column order, the first at column 0
  std::vector<std::pair<uint16_t, char32_t>> combining;  // (column, character), in column order

  // Calls cell_at(column, cell, wide) for each of the first `columns` cells, blank ones included.
  template <typename CellAt>
  void for_each_cell(size_t columns, const Cell& blank_cell, CellAt&& cell_at) const {
    size_t style = 0;
    size_t mark = 0;
    for (size_t col = 0; col < columns; ++col) {
      Cell cell = blank_cell;
      bool wide = false;
      if (col < codes.size()) {
        while (style + 1 < styles.size() && styles[style + 1].column <= col) ++style;
        const StyleRun& run = styles[style];
        cell.chars[0] = codes[col];
        cell.fg = run.fg;
        cell.bg = run.bg;
        cell.attrs = run.attrs;
        wide = col + 1 < codes.size() && codes[col + 1] == kContinuation;
        int slot = 1;
        while (mark < combining.size() && combining[mark].first == col) {
          if (slot < kTerminalCellChars) cell.chars[slot++] = combining[mark].second;
          ++mark;
        }
      }
      cell_at(col, cell, wide);
    }
  }
};

// Exact equality, flags included (libvterm's own comparison ignores the default flags).
bool same_color(const VTermColor& a, const VTermColor& b) noexcept {
  if (a.type != b.type) return false;
  if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
  return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

// Cells written with one pen hold byte-identical colours: compared as bytes first.
bool same_color_quick(const VTermColor& a, const VTermColor& b) noexcept {
  return std::memcmp(&a, &b, sizeof a) == 0 || same_color(a, b);
}

// The colours and attributes of two cells are the same bytes (then the same style).
inline bool same_style_bytes(const Cell& a, const Cell& b) noexcept {
  return std::memcmp(&a.fg, &b.fg, sizeof a.fg) == 0 && std::memcmp(&a.bg, &b.bg, sizeof a.bg) == 0 && a.attrs == b.attrs;
}

bool same_style(const StyleRun& run, const Cell& cell) noexcept {
  return run.attrs == cell.attrs && same_color_quick(run.fg, cell.fg) && same_color_quick(run.bg, cell.bg);
}

// A fixed-capacity ring: the oldest line is dropped when a new one arrives on a full ring.
// Overwritten lines keep their storage, so a steady stream of output allocates nothing.
class ScrollbackRing {
 public:
  size_t size() const noexcept { return count_; }
  // i = 0 is the oldest line.
  const StoredLine& line(size_t i) const { return lines_[(head_ + i) % kTerminalScrollbackLines]; }

  void push(const Row& row) {
    size_t index;
    if (count_ == kTerminalScrollbackLines) {
      index = head_;
      head_ = (head_ + 1) % kTerminalScrollbackLines;
    } else {
      index = (head_ + count_) % kTerminalScrollbackLines;
      if (index == lines_.size()) lines_.emplace_back();
      ++count_;
    }
    StoredLine& line = lines_[index];
    size_t used = size_t(row.used);
    while (used > 0 && blank(row.cells[used - 1])) --used;
    line.codes.resize(used);
    line.styles.clear();
    line.combining.clear();
    const Cell* cells = row.cells.data();
    char32_t* codes = line.codes.data();
    for (size_t col = 0; col < used; ++col) {
      const Cell& cell = cells[col];
      codes[col] = cell.chars[0];
      // A cell styled byte for byte as the one before it continues that cell's run.
      if (col == 0 || !same_style_bytes(cells[col - 1], cell)) {
        if (line.styles.empty() || !same_style(line.styles.back(), cell)) {
          line.styles.push_back({uint16_t(col), cell.fg, cell.bg, cell.attrs});
        }
      }
      if (cell.chars[1] == 0 || cell.chars[0] == kContinuation) [[likely]] continue;
      for (int i = 1; i < kTerminalCellChars && cell.chars[i] != 0; ++i) line.combining.emplace_back(uint16_t(col), cell.chars[i]);
    }
  }

  // Moves the newest line into `row`; false when the ring is empty.
  bool pop(Row& row, const Cell& blank_cell) {
    if (count_ == 0) return false;
    const StoredLine& newest = line(count_ - 1);
    --count_;
    newest.for_each_cell(row.cells.size(), blank_cell, [&](size_t col, const Cell& cell, bool) { row.cells[col] = cell; });
    row.used = int(std::min(row.cells.size(), newest.codes.size()));
    return true;
  }

 private:
  std::vector<StoredLine> lines_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace

// [SECTION] State callbacks: glyphs, scrolling, erasing, pen, properties, resizing

struct TerminalScreen::Impl {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  int rows = 0;
  int columns = 0;
  Grid primary;
  Grid alternate_grid;
  bool alternate = false;
  ScrollbackRing scrollback;
  uint64_t primary_offset = 0;  // the primary grid's scroll-back offset
  bool cursor_visible = true;
  Cell pen;                     // colours and attributes of the next glyph and of erased cells
  std::string output;           // everything the emulator wrote towards the program
  TerminalOutputFilter filter;  // what the emulator can't take never reaches it
  std::string filtered;         // the last chunk as filtered; kept for its storage

  Grid& active() noexcept { return alternate ? alternate_grid : primary; }
  Cell blank_cell() const noexcept {
    Cell cell;
    cell.fg = default_fg();
    cell.bg = default_bg();
    return cell;
  }
  Cell erased_cell() const noexcept {
    Cell cell = pen;
    std::fill(std::begin(cell.chars), std::end(cell.chars), char32_t(0));
    cell.attrs &= uint8_t(~kProtected);
    return cell;
  }
  void clamp_offset() noexcept { primary_offset = std::min<uint64_t>(primary_offset, scrollback.size()); }
  void clip(VTermRect& rect) const noexcept {
    rect.start_row = std::clamp(rect.start_row, 0, rows);
    rect.end_row = std::clamp(rect.end_row, rect.start_row, rows);
    rect.start_col = std::clamp(rect.start_col, 0, columns);
    rect.end_col = std::clamp(rect.end_col, rect.start_col, columns);
  }
  void scroll_rows(int top, int bottom, int down);

  static int put_glyph(VTermGlyphInfo* info, VTermPos pos, void* user);
  [[gnu::noinline]] void put_glyph_slowly(const VTermGlyphInfo& info, VTermPos pos, Row& row);
  static int scroll_rect(VTermRect rect, int down, int right, void* user);
  static int move_rect(VTermRect dest, VTermRect src, void* user);
  static int erase(VTermRect rect, int selective, void* user);
  static int init_pen(void* user);
  static int set_pen_attr(VTermAttr attr, VTermValue* value, void* user);
  static int set_property(VTermProp prop, VTermValue* value, void* user);
  static int resize(int rows, int cols, VTermPos* delta, void* user);
  static void write_output(const char* bytes, size_t length, void* user);
};

int TerminalScreen::Impl::put_glyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  if (pos.row < 0 || pos.row >= s.rows || pos.col < 0 || pos.col >= s.columns) return 1;
  Row& row = s.active().row(pos.row);
  Cell* const cells = row.cells.data();
  const uint32_t first = info->chars[0];
  // Most glyphs: one character one cell wide, over a cell that is no wide character's left half
  // (cells from `used` on are blank: output that extends a line reads no cell).
  if (info->width == 1 && (first == 0 || info->chars[1] == 0) &&
      (pos.col + 1 >= row.used || cells[pos.col + 1].chars[0] != kContinuation)) [[likely]] {
    Cell& cell = cells[pos.col];
    cell.chars[0] = first;
    std::fill(cell.chars + 1, std::end(cell.chars), char32_t(0));
    cell.fg = s.pen.fg;
    cell.bg = s.pen.bg;
    cell.attrs = uint8_t((s.pen.attrs & ~kProtected) | (info->protected_cell ? kProtected : 0));
    if (pos.col >= row.used) row.used = pos.col + 1;
    return 1;
  }
  s.put_glyph_slowly(*info, pos, row);
  return 1;
}

void TerminalScreen::Impl::put_glyph_slowly(const VTermGlyphInfo& info, VTermPos pos, Row& row) {
  Cell& cell = row.cells[size_t(pos.col)];
  cell.chars[0] = info.chars[0];
  int i = 1;
  if (cell.chars[0] != 0) {
    for (; i < kTerminalCellChars && info.chars[i] != 0; ++i) cell.chars[i] = info.chars[i];
  }
  std::fill(cell.chars + i, std::end(cell.chars), char32_t(0));
  cell.fg = pen.fg;
  cell.bg = pen.bg;
  cell.attrs = uint8_t((pen.attrs & ~kProtected) | (info.protected_cell ? kProtected : 0));
  // A narrow character over a wide one's left half orphans the right half.
  if (info.width < 2 && pos.col + 1 < columns && row.cells[size_t(pos.col) + 1].chars[0] == kContinuation) {
    row.cells[size_t(pos.col) + 1].chars[0] = 0;
  }
  for (int col = pos.col + 1; col < pos.col + info.width && col < columns; ++col) {
    Cell& right = row.cells[size_t(col)];
    right = cell;
    right.chars[0] = kContinuation;
    right.chars[1] = 0;
  }
  row.touch(pos.col + info.width);
}

// Rows [top, bottom) move up by `down` (down by -down); rows leaving the top of the primary
// grid at row 0 go to the scroll-back. The rows are rotated, then the uncovered ones erased.
void TerminalScreen::Impl::scroll_rows(int top, int bottom, int down) {
  Grid& grid = active();
  int count = std::min(std::abs(down), bottom - top);
  if (count <= 0) return;
  Cell erased = erased_cell();
  const bool whole = top == 0 && bottom == rows;
  if (down > 0) {
    if (top == 0 && !alternate) {
      for (int r = 0; r < count; ++r) scrollback.push(grid.row(r));
    }
    if (whole) {
      grid.lift(count);
    } else {
      grid.straighten();
      std::rotate(grid.rows.begin() + top, grid.rows.begin() + top + count, grid.rows.begin() + bottom);
    }
    for (int r = bottom - count; r < bottom; ++r) grid.row(r).fill(erased);
  } else {
    if (whole) {
      grid.lift(rows - count);
    } else {
      grid.straighten();
      std::rotate(grid.rows.begin() + top, grid.rows.begin() + bottom - count, grid.rows.begin() + bottom);
    }
    for (int r = top; r < top + count; ++r) grid.row(r).fill(erased);
  }
}

int TerminalScreen::Impl::scroll_rect(VTermRect rect, int down, int right, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  s.clip(rect);
  if (right == 0 && rect.start_col == 0 && rect.end_col == s.columns) {
    s.scroll_rows(rect.start_row, rect.end_row, down);
  } else {
    // Inside side margins, or characters inserted and deleted within rows: cell by cell.
    vterm_scroll_rect(rect, down, right, &Impl::move_rect, &Impl::erase, user);
  }
  return 1;
}

int TerminalScreen::Impl::move_rect(VTermRect dest, VTermRect src, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  s.clip(dest);
  s.clip(src);
  int height = std::min(dest.end_row - dest.start_row, src.end_row - src.start_row);
  int width = std::min(dest.end_col - dest.start_col, src.end_col - src.start_col);
  if (height <= 0 || width <= 0) return 1;
  Grid& grid = s.active();
  auto copy_row = [&](int r) {
    const Row& from = grid.row(src.start_row + r);
    Row& to = grid.row(dest.start_row + r);
    auto first = from.cells.begin() + src.start_col;
    if (&from == &to && dest.start_col > src.start_col) {
      std::copy_backward(first, first + width, to.cells.begin() + dest.start_col + width);
    } else {
      std::copy(first, first + width, to.cells.begin() + dest.start_col);
    }
    to.touch(dest.start_col + width);
  };
  // Overlapping rows: copy in the direction that reads each source row before it is written.
  if (dest.start_row <= src.start_row) {
    for (int r = 0; r < height; ++r) copy_row(r);
  } else {
    for (int r = height - 1; r >= 0; --r) copy_row(r);
  }
  return 1;
}

int TerminalScreen::Impl::erase(VTermRect rect, int selective, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  s.clip(rect);
  Cell erased = s.erased_cell();
  bool plain = plain_blank(erased);
  for (int r = rect.start_row; r < rect.end_row; ++r) {
    Row& row = s.active().row(r);
    int end = plain ? std::min(rect.end_col, row.used) : rect.end_col;  // the rest is blank already
    for (int c = rect.start_col; c < end; ++c) {
      if (selective && (row.cells[size_t(c)].attrs & kProtected) != 0) continue;
      row.cells[size_t(c)] = erased;
    }
    if (!plain) {
      row.touch(rect.end_col);
    } else if (!selective && rect.end_col >= row.used) {
      row.used = std::min(row.used, rect.start_col);
    }
  }
  return 1;
}

int TerminalScreen::Impl::init_pen(void* user) {
  Impl& s = *static_cast<Impl*>(user);
  s.pen = s.blank_cell();
  return 1;
}

int TerminalScreen::Impl::set_pen_attr(VTermAttr attr, VTermValue* value, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  auto flag = [&](uint8_t bit) { s.pen.attrs = uint8_t(value->boolean ? (s.pen.attrs | bit) : (s.pen.attrs & ~bit)); };
  switch (attr) {
    case VTERM_ATTR_BOLD: flag(kBold); break;
    case VTERM_ATTR_ITALIC: flag(kItalic); break;
    case VTERM_ATTR_BLINK: flag(kBlink); break;
    case VTERM_ATTR_REVERSE: flag(kReverse); break;
    case VTERM_ATTR_STRIKE: flag(kStrike); break;
    case VTERM_ATTR_UNDERLINE:
      s.pen.attrs = uint8_t((s.pen.attrs & ~(3u << kUnderlineShift)) | ((unsigned(value->number) & 3u) << kUnderlineShift));
      break;
    case VTERM_ATTR_FOREGROUND: s.pen.fg = value->color; break;
    case VTERM_ATTR_BACKGROUND: s.pen.bg = value->color; break;
    default: break;  // fonts are not drawn
  }
  return 1;
}

int TerminalScreen::Impl::set_property(VTermProp prop, VTermValue* value, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) s.cursor_visible = value->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) {
    bool on = value->boolean != 0;
    if (on && !s.alternate) {
      Cell blank_cell = s.blank_cell();
      for (Row& row : s.alternate_grid.rows) row.fill(blank_cell);
    }
    s.alternate = on;
  }
  return 1;
}

// Shrinking drops empty rows below the cursor first and scrolls the rest into the scroll-back;
// growing pulls lines back from it. `delta` moves the cursor with the text.
int TerminalScreen::Impl::resize(int new_rows, int new_cols, VTermPos* delta, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  s.primary.straighten();
  s.alternate_grid.straighten();
  if (new_rows < s.rows) {
    VTermPos cursor{};
    vterm_state_get_cursorpos(s.state, &cursor);
    const std::vector<Row>& grid = s.active().rows;
    int first_blank = new_rows;
    for (int r = s.rows - 1; r >= new_rows; --r) {
      const Row& row = grid[size_t(r)];
      bool empty = std::all_of(row.cells.begin(), row.cells.begin() + row.used, [](const Cell& c) { return c.chars[0] == 0; });
      if (!empty || r == cursor.row) {
        first_blank = r + 1;
        break;
      }
    }
    if (first_blank > new_rows) {
      s.scroll_rows(0, s.rows, first_blank - new_rows);
      s.active().straighten();
      // The cursor moves with its line, or to the top when that went to the scroll-back: libvterm
      // takes the row as given.
      delta->row -= std::min(first_blank - new_rows, cursor.row);
    }
  }
  Cell blank_cell = s.blank_cell();
  for (Grid* grid : {&s.primary, &s.alternate_grid}) {
    grid->rows.resize(size_t(new_rows), Row{std::vector<Cell>(size_t(new_cols), blank_cell), 0});
    for (Row& row : grid->rows) {
      row.cells.resize(size_t(new_cols), blank_cell);
      row.used = std::min(row.used, new_cols);
    }
  }
  int old_rows = s.rows;
  s.rows = new_rows;
  s.columns = new_cols;
  if (new_rows > old_rows && !s.alternate) {
    std::vector<Row>& grid = s.primary.rows;
    for (int pulled = 0; pulled < new_rows - old_rows; ++pulled) {
      Row& bottom = grid.back();
      if (!s.scrollback.pop(bottom, blank_cell)) break;
      std::rotate(grid.begin(), grid.end() - 1, grid.end());
      delta->row += 1;
    }
    s.clamp_offset();
  }
  return 1;
}

void TerminalScreen::Impl::write_output(const char* bytes, size_t length, void* user) {
  static_cast<Impl*>(user)->output.append(bytes, length);
}

// [SECTION] Public interface

TerminalScreen::TerminalScreen(uint16_t rows, uint16_t columns) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.rows = std::max<int>(rows, 1);
  s.columns = std::max<int>(columns, 1);
  s.pen = s.blank_cell();
  for (Grid* grid : {&s.primary, &s.alternate_grid}) {
    grid->rows.assign(size_t(s.rows), Row{std::vector<Cell>(size_t(s.columns), s.pen), 0});
  }
  s.vt = vterm_new(s.rows, s.columns);
  if (s.vt == nullptr) raise_internal_error("the terminal screen model could not be created");
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Impl::write_output, &s);
  s.state = vterm_obtain_state(s.vt);
  static const VTermStateCallbacks kCallbacks = {
      .putglyph = &Impl::put_glyph,
      .movecursor = nullptr,
      .scrollrect = &Impl::scroll_rect,
      .moverect = &Impl::move_rect,
      .erase = &Impl::erase,
      .initpen = &Impl::init_pen,
      .setpenattr = &Impl::set_pen_attr,
      .settermprop = &Impl::set_property,
      .bell = nullptr,
      .resize = &Impl::resize,
      .setlineinfo = nullptr,
  };
  vterm_state_set_callbacks(s.state, &kCallbacks, &s);
  vterm_state_reset(s.state, 1);
}

TerminalScreen::~TerminalScreen() { vterm_free(impl_->vt); }

void TerminalScreen::feed(std::string_view bytes) {
  Impl& s = *impl_;
  s.filtered.clear();
  filter_terminal_output(s.filter, bytes, s.filtered);
  feed_filtered(s.filtered);
}

void TerminalScreen::feed_filtered(std::string_view filtered) {
  // libvterm decodes text into a stack array as long as what it was given: bounded pieces. It
  // draws a character split between two writes as two U+FFFD, so a piece never ends inside one.
  const auto continues = [&](size_t at) { return (static_cast<unsigned char>(filtered[at]) & 0xC0u) == 0x80u; };
  for (size_t at = 0; at < filtered.size();) {
    size_t end = std::min(filtered.size(), at + kMaxWrite);
    for (size_t back = 0; back < 3 && end < filtered.size() && end > at + 1 && continues(end); ++back) --end;
    vterm_input_write(impl_->vt, filtered.data() + at, end - at);
    at = end;
  }
}

std::string TerminalScreen::take_replies() { return std::exchange(impl_->output, std::string()); }

void TerminalScreen::resize(uint16_t rows, uint16_t columns) {
  rows = std::max<uint16_t>(rows, 1);
  columns = std::max<uint16_t>(columns, 1);
  Impl& s = *impl_;
  if (rows == s.rows && columns == s.columns) return;
  vterm_set_size(s.vt, rows, columns);  // calls Impl::resize through the state
  // libvterm keeps the scroll region's top and the left margin as they were, so a region can end
  // above its top; reset both (each also homes the cursor) and put the cursor back. The filter
  // gives the emulator only whole sequences, so it is between two here.
  VTermPos cursor{};
  vterm_state_get_cursorpos(s.state, &cursor);
  const std::string reset =
      "\x1b[r\x1b[s\x1b[" + std::to_string(cursor.row + 1) + ";" + std::to_string(cursor.col + 1) + "H";
  vterm_input_write(s.vt, reset.data(), reset.size());
}

uint16_t TerminalScreen::rows() const noexcept { return uint16_t(impl_->rows); }
uint16_t TerminalScreen::columns() const noexcept { return uint16_t(impl_->columns); }

void TerminalScreen::set_scroll_offset(uint64_t lines) {
  Impl& s = *impl_;
  if (s.alternate) return;
  s.primary_offset = lines;
  s.clamp_offset();
}

uint64_t TerminalScreen::scroll_offset() const noexcept { return impl_->alternate ? 0 : impl_->primary_offset; }
uint64_t TerminalScreen::scrollback_lines() const noexcept { return impl_->scrollback.size(); }

TerminalModes TerminalScreen::modes() {
  Impl& s = *impl_;
  TerminalModes modes;
  modes.cursor_hidden = !s.cursor_visible;
  modes.alternate_screen = s.alternate;
  // libvterm keeps the cursor-key and bracketed-paste modes to itself; ask its keyboard what it
  // would send. Query replies are taken out under the same lock, so the buffer holds only this.
  size_t mark = s.output.size();
  vterm_keyboard_key(s.vt, VTERM_KEY_UP, VTERM_MOD_NONE);
  std::string_view up = std::string_view(s.output).substr(mark);
  modes.application_cursor = up.find('O') != std::string_view::npos || up.find('\x8F') != std::string_view::npos;
  s.output.resize(mark);
  vterm_keyboard_start_paste(s.vt);
  modes.bracketed_paste = s.output.size() > mark;
  s.output.resize(mark);
  vterm_keyboard_end_paste(s.vt);
  s.output.resize(mark);
  return modes;
}

void TerminalScreen::snapshot(TerminalSnapshot& into) {
  Impl& s = *impl_;
  into.rows = uint16_t(s.rows);
  into.columns = uint16_t(s.columns);
  into.cells.resize(size_t(s.rows) * size_t(s.columns));
  into.scroll_offset = scroll_offset();
  into.scrollback_lines = s.scrollback.size();
  into.session_offset = 0;  // the session fills in its own
  into.modes = modes();

  uint64_t offset = into.scroll_offset;
  uint64_t held = s.scrollback.size();
  const Grid& grid = s.active();
  Cell blank_cell = s.blank_cell();
  for (int row = 0; row < s.rows; ++row) {
    TerminalCell* out = &into.cells[size_t(row) * size_t(s.columns)];
    if (uint64_t(row) < offset) {
      const StoredLine& line = s.scrollback.line(size_t(held - offset + uint64_t(row)));
      bool left_is_wide = false;
      line.for_each_cell(size_t(s.columns), blank_cell, [&](size_t col, const Cell& cell, bool wide) {
        to_snapshot(cell, left_is_wide, wide, out[col]);
        left_is_wide = out[col].width == 2;
      });
      continue;
    }
    const Row& live = grid.row(int(uint64_t(row) - offset));
    bool left_is_wide = false;
    for (int col = 0; col < live.used; ++col) {
      bool right_half_follows = col + 1 < s.columns && live.cells[size_t(col) + 1].chars[0] == kContinuation;
      to_snapshot(live.cells[size_t(col)], left_is_wide, right_half_follows, out[col]);
      left_is_wide = out[col].width == 2;
    }
    std::fill(out + live.used, out + s.columns, TerminalCell{});
  }

  VTermPos cursor{};
  vterm_state_get_cursorpos(s.state, &cursor);
  into.cursor_row = uint16_t(std::clamp(cursor.row, 0, s.rows - 1));
  into.cursor_column = uint16_t(std::clamp(cursor.col, 0, s.columns - 1));
}

void append_cell_text(const TerminalCell& cell, std::string& out) {
  if (cell.chars[0] == 0) {
    out += ' ';
    return;
  }
  for (int i = 0; i < kTerminalCellChars && cell.chars[i] != 0; ++i) append_utf8(out, cell.chars[i]);
}

std::string terminal_row_text(const TerminalSnapshot& snapshot, uint16_t row) {
  std::string text;
  if (row >= snapshot.rows) return text;
  for (uint16_t col = 0; col < snapshot.columns; ++col) {
    const TerminalCell& cell = snapshot.at(row, col);
    if (cell.width != 0) append_cell_text(cell, text);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace zv
