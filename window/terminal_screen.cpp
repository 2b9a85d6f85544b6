// window/terminal_screen.cpp — the libvterm glue: parser and grids from libvterm, the scroll-back
// ring is ours (fed by sb_pushline, drained by sb_popline when the grid grows). All libvterm
// calls of the project live in this file.
#include "window/terminal_screen.h"

#include <vterm.h>

#include <algorithm>
#include <utility>

#include "runtime/error.h"

namespace zv {

namespace {

// [SECTION] Scroll-back ring

constexpr uint8_t kBold = 1 << 0;
// Each attribute has its own bit in StoredCell::attrs, and the underline style takes bits 5 and 6,
// so one byte holds them all. A new flag has to stay clear of those two bits and be added to both
// pack_attrs and unpack_attrs.
constexpr uint8_t kItalic = 1 << 1;
constexpr uint8_t kBlink = 1 << 2;
constexpr uint8_t kReverse = 1 << 3;
constexpr uint8_t kStrike = 1 << 4;
constexpr uint8_t kUnderlineShift = 5;  // two bits

constexpr uint32_t kContinuation = 0xFFFFFFFFu;  // libvterm's mark for the right half of a wide character

// One cell of a line kept in the scroll-back: 16 bytes, so 5000 wide lines stay small.
struct StoredCell {
  uint32_t ch = 0;  // base character; 0 empty, kContinuation for a wide character's right half
  VTermColor fg;
  VTermColor bg;
  uint8_t attrs = 0;
  uint8_t width = 1;
};

// Combining characters sit beside the cells, so a cell without them costs nothing extra. Both
// readers walk this list once alongside the columns, which works only while it stays in column
// order.
struct StoredLine {
  std::vector<StoredCell> cells;                          // trailing blank cells left out
  std::vector<std::pair<uint16_t, uint32_t>> combining;  // (column, character), in column order
};

// A fixed-capacity ring: the oldest line is dropped when a new one arrives on a full ring.
// Overwritten lines keep their storage, so a steady stream of output allocates nothing.
class ScrollbackRing {
 public:
  size_t size() const noexcept { return count_; }
  // i = 0 is the oldest line.
  const StoredLine& line(size_t i) const { return lines_[(head_ + i) % kTerminalScrollbackLines]; }

  // Hands out an emptied slot for the next line. Until the ring is full, head_ stays 0 and lines_
  // grows by one at a time; once full, the slot at head_ is reused and head_ moves on, making the
  // second-oldest line the oldest. The clear() calls drop the old content but keep the vectors'
  // capacity.
  StoredLine& push() {
    size_t index;
    if (count_ == kTerminalScrollbackLines) {
      index = head_;
      head_ = (head_ + 1) % kTerminalScrollbackLines;
    } else {
      index = (head_ + count_) % kTerminalScrollbackLines;
      if (index == lines_.size()) lines_.emplace_back();
      ++count_;
    }
    StoredLine& slot = lines_[index];
    slot.cells.clear();
    slot.combining.clear();
    return slot;
  }
  // The newest line; valid until the next push.
  const StoredLine& pop() {
    // There must be at least one line: with count_ at 0 the subtraction would wrap. pop_line
    // checks size() first.
    const StoredLine& newest = line(count_ - 1);
    --count_;
    return newest;
  }

 private:
  std::vector<StoredLine> lines_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// Bold with underline style 2 packs to 1 | (2 << 5) = 65, and unpack_attrs turns it back into the
// same two values.
uint8_t pack_attrs(const VTermScreenCellAttrs& a) noexcept {
  return uint8_t((a.bold ? kBold : 0) | (a.italic ? kItalic : 0) | (a.blink ? kBlink : 0) |
                 (a.reverse ? kReverse : 0) | (a.strike ? kStrike : 0) | ((a.underline & 3u) << kUnderlineShift));
}

void unpack_attrs(uint8_t packed, VTermScreenCellAttrs& a) noexcept {
  a.bold = (packed & kBold) != 0;
  a.italic = (packed & kItalic) != 0;
  a.blink = (packed & kBlink) != 0;
  a.reverse = (packed & kReverse) != 0;
  a.strike = (packed & kStrike) != 0;
  a.underline = (packed >> kUnderlineShift) & 3u;
}

bool blank(const VTermScreenCell& cell) noexcept {
  // A reversed cell is visible even when empty, because its background is painted in the
  // foreground colour, so it does not count as blank.
  return cell.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && !cell.attrs.reverse;
}

TerminalColor our_color(const VTermColor& color, bool background) noexcept {
  // The default test comes first because a default colour also carries an ordinary colour type, as
  // blank_cell shows. Tested later, it would come out as a fixed RGB or palette colour and stop
  // following the theme. An empty TerminalColor stands for the default.
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&color) : VTERM_COLOR_IS_DEFAULT_FG(&color)) return {};
  if (VTERM_COLOR_IS_INDEXED(&color)) return TerminalColor::indexed(color.indexed.idx);
  return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

void encode_utf8(char32_t c, std::string& out) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so they become U+FFFD. As an
  // example of the branches below, U+20AC takes the three-byte one and gives E2 82 AC.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// [SECTION] The screen

struct TerminalScreen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  uint16_t rows = 0;
  uint16_t columns = 0;
  ScrollbackRing scrollback;
  uint64_t primary_offset = 0;  // the primary grid's scroll-back offset
  bool cursor_visible = true;
  bool alternate = false;
  std::string output;           // everything the emulator wrote towards the program

  static int push_line(int cols, const VTermScreenCell* cells, void* user);
  static int pop_line(int cols, VTermScreenCell* cells, void* user);
  static int set_property(VTermProp prop, VTermValue* value, void* user);
  static void write_output(const char* bytes, size_t length, void* user);

  // The default flags matter: a zeroed VTermColor is plain RGB black, which would show as a black
  // cell and would not be trimmed by blank() when the line is pushed again.
  void blank_cell(VTermScreenCell& cell) const noexcept {
    cell = {};
    cell.width = 1;
    cell.fg.type = VTERM_COLOR_RGB | VTERM_COLOR_DEFAULT_FG;
    cell.bg.type = VTERM_COLOR_RGB | VTERM_COLOR_DEFAULT_BG;
  }
  // Keeps primary_offset at or below the number of stored lines. snapshot() relies on this when it
  // subtracts the offset from that number.
  void clamp_offset() noexcept { primary_offset = std::min<uint64_t>(primary_offset, scrollback.size()); }
  void copy_stored(const StoredLine& line, uint16_t row_columns, TerminalCell* out) const;
};

// libvterm calls this during vterm_input_write or vterm_set_size when a row leaves the top of the
// grid. Trailing blanks are cut first, so an 80-column row holding only "ls" stores two cells, and
// an empty row stores none.
int TerminalScreen::Impl::push_line(int cols, const VTermScreenCell* cells, void* user) {
  Impl& self = *static_cast<Impl*>(user);
  int used = cols;
  while (used > 0 && blank(cells[used - 1])) --used;
  StoredLine& line = self.scrollback.push();
  line.cells.resize(size_t(used));
  for (int col = 0; col < used; ++col) {
    const VTermScreenCell& cell = cells[col];
    StoredCell& stored = line.cells[size_t(col)];
    stored.ch = cell.chars[0];
    stored.fg = cell.fg;
    stored.bg = cell.bg;
    stored.attrs = pack_attrs(cell.attrs);
    stored.width = uint8_t(cell.width);
    // The right half of a wide character has no characters of its own, so only real base
    // characters are searched for combining ones. An "e" with U+0301 in column 4 stores "e" in the
    // cell and (4, 0x301) in the list.
    if (cell.chars[0] != 0 && cell.chars[0] != kContinuation) {
      for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        line.combining.emplace_back(uint16_t(col), cell.chars[i]);
      }
    }
  }
  return 1;
}

// The reverse of push_line: libvterm asks for the newest line back when the grid grows. Returning
// 0 tells it that there is none. Columns past the stored cells become default blanks, which
// restores what push_line trimmed.
int TerminalScreen::Impl::pop_line(int cols, VTermScreenCell* cells, void* user) {
  Impl& self = *static_cast<Impl*>(user);
  if (self.scrollback.size() == 0) return 0;
  const StoredLine& line = self.scrollback.pop();
  size_t next_combining = 0;
  for (int col = 0; col < cols; ++col) {
    VTermScreenCell& cell = cells[col];
    self.blank_cell(cell);
    if (size_t(col) >= line.cells.size()) continue;
    const StoredCell& stored = line.cells[size_t(col)];
    cell.chars[0] = stored.ch;
    cell.fg = stored.fg;
    cell.bg = stored.bg;
    unpack_attrs(stored.attrs, cell.attrs);
    cell.width = char(stored.width);
    int slot = 1;
    while (next_combining < line.combining.size() && line.combining[next_combining].first == col) {
      // Characters beyond the cell's capacity are dropped, but the index still advances; otherwise
      // it would stick at this column and later columns would lose their combining characters.
      if (slot < VTERM_MAX_CHARS_PER_CELL) cell.chars[slot++] = line.combining[next_combining].second;
      ++next_combining;
    }
  }
  // The ring has just become one line shorter, so an offset that pointed at its oldest line would
  // now reach past it.
  self.clamp_offset();
  return 1;
}

int TerminalScreen::Impl::set_property(VTermProp prop, VTermValue* value, void* user) {
  Impl& self = *static_cast<Impl*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self.cursor_visible = value->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) self.alternate = value->boolean != 0;
  return 1;
}

void TerminalScreen::Impl::write_output(const char* bytes, size_t length, void* user) {
  static_cast<Impl*>(user)->output.append(bytes, length);
}

// Fills one snapshot row from history. The line may have been stored at another grid width: a
// longer one is cut at row_columns, and a shorter one is padded with default cells.
void TerminalScreen::Impl::copy_stored(const StoredLine& line, uint16_t row_columns, TerminalCell* out) const {
  size_t next_combining = 0;
  for (uint16_t col = 0; col < row_columns; ++col) {
    TerminalCell& cell = out[col];
    cell = TerminalCell{};
    if (col >= line.cells.size()) continue;
    const StoredCell& stored = line.cells[col];
    if (stored.ch == kContinuation) {
      // Width 0 marks the right half of a wide character; its chars stay 0 and terminal_row_text
      // skips it.
      cell.width = 0;
    } else {
      cell.chars[0] = stored.ch;
      cell.width = stored.width == 2 ? 2 : 1;
    }
    cell.fg = our_color(stored.fg, false);
    cell.bg = our_color(stored.bg, true);
    cell.bold = (stored.attrs & kBold) != 0;
    cell.inverse = (stored.attrs & kReverse) != 0;
    while (next_combining < line.combining.size() && line.combining[next_combining].first < col) ++next_combining;
    int slot = 1;
    while (next_combining < line.combining.size() && line.combining[next_combining].first == col) {
      if (slot < kTerminalCellChars) cell.chars[slot++] = line.combining[next_combining].second;
      ++next_combining;
    }
  }
}

TerminalScreen::TerminalScreen(uint16_t rows, uint16_t columns) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  // A zero size becomes 1, so the grid has at least one cell and the cursor clamps in snapshot()
  // have a valid upper bound.
  s.rows = std::max<uint16_t>(rows, 1);
  s.columns = std::max<uint16_t>(columns, 1);
  s.vt = vterm_new(s.rows, s.columns);
  if (s.vt == nullptr) raise_internal_error("the terminal screen model could not be created");
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Impl::write_output, &s);
  s.screen = vterm_obtain_screen(s.vt);
  s.state = vterm_obtain_state(s.vt);
  // libvterm keeps the pointer to this table rather than a copy, so the table has to be static.
  // The user pointer is the Impl, whose address stays fixed on the heap.
  static const VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &Impl::set_property,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = &Impl::push_line,
      .sb_popline = &Impl::pop_line,
  };
  vterm_screen_set_callbacks(s.screen, &kCallbacks, &s);
  // Whole-screen damage: nothing listens to damage, so don't let the model track it per cell.
  vterm_screen_set_damage_merge(s.screen, VTERM_DAMAGE_SCROLL);
  // Without this, libvterm refuses a program's request for the alternate screen. The reset comes
  // last, so the initial property values it reports already reach set_property.
  vterm_screen_enable_altscreen(s.screen, 1);
  vterm_screen_reset(s.screen, 1);
}

// vterm_free also releases the screen and state objects, which belong to the VTerm and must not be
// freed separately.
TerminalScreen::~TerminalScreen() { vterm_free(impl_->vt); }

// A sequence or UTF-8 character may be split between two calls, since libvterm keeps its parser
// state. The callbacks run inside vterm_input_write, so replies and scrolled-off lines are in
// place when this returns.
void TerminalScreen::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  vterm_input_write(impl_->vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(impl_->screen);
}

std::string TerminalScreen::take_replies() { return std::exchange(impl_->output, std::string()); }

void TerminalScreen::resize(uint16_t rows, uint16_t columns) {
  Impl& s = *impl_;
  rows = std::max<uint16_t>(rows, 1);
  columns = std::max<uint16_t>(columns, 1);
  if (rows == s.rows && columns == s.columns) return;
  s.rows = rows;
  s.columns = columns;
  // This calls push_line or pop_line as rows leave or return, so the scroll-back can change length
  // here; the offset is clamped again afterwards.
  vterm_set_size(s.vt, rows, columns);
  s.clamp_offset();
}

uint16_t TerminalScreen::rows() const noexcept { return impl_->rows; }
uint16_t TerminalScreen::columns() const noexcept { return impl_->columns; }

void TerminalScreen::set_scroll_offset(uint64_t lines) {
  Impl& s = *impl_;
  // The alternate screen has no scroll-back view. The primary offset is left alone and
  // scroll_offset() reports 0 meanwhile, so the earlier position returns when the program leaves
  // the alternate screen.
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
  // Up is sent as ESC [ A in normal mode and as ESC O A in application mode, or with the single
  // byte 8F in place of ESC O when 8-bit controls are on. The view points into s.output, so it is
  // examined before the buffer is cut back.
  vterm_keyboard_key(s.vt, VTERM_KEY_UP, VTERM_MOD_NONE);
  std::string_view up = std::string_view(s.output).substr(mark);
  modes.application_cursor = up.find('O') != std::string_view::npos || up.find('\x8F') != std::string_view::npos;
  s.output.resize(mark);
  // The paste marker is written only when bracketed paste is on, so any growth of the buffer
  // answers the question. Each probe is cut back to mark, or the program would receive keys and
  // markers nobody sent.
  vterm_keyboard_start_paste(s.vt);
  modes.bracketed_paste = s.output.size() > mark;
  s.output.resize(mark);
  vterm_keyboard_end_paste(s.vt);
  s.output.resize(mark);
  return modes;
}

// Fills the caller's buffer, whose storage is reused when the same object is passed again. The
// modes() call briefly writes to the output buffer, so this is not a read-only operation and needs
// the same lock as feeding.
void TerminalScreen::snapshot(TerminalSnapshot& into) {
  Impl& s = *impl_;
  into.rows = s.rows;
  into.columns = s.columns;
  into.cells.resize(size_t(s.rows) * s.columns);
  into.scroll_offset = scroll_offset();
  into.scrollback_lines = s.scrollback.size();
  into.modes = modes();

  uint64_t offset = into.scroll_offset;
  uint64_t held = s.scrollback.size();
  for (uint16_t row = 0; row < s.rows; ++row) {
    TerminalCell* out = &into.cells[size_t(row) * s.columns];
    if (row < offset) {
      s.copy_stored(s.scrollback.line(size_t(held - offset + row)), s.columns, out);
      continue;
    }
    int live_row = int(row - offset);
    for (uint16_t col = 0; col < s.columns; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(s.screen, VTermPos{live_row, col}, &cell);
      TerminalCell& mine = out[col];
      mine = TerminalCell{};
      if (cell.chars[0] == kContinuation) {
        mine.width = 0;
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) mine.chars[i] = cell.chars[i];
        mine.width = cell.width == 2 ? 2 : 1;
      }
      mine.fg = our_color(cell.fg, false);
      mine.bg = our_color(cell.bg, true);
      mine.bold = cell.attrs.bold != 0;
      mine.inverse = cell.attrs.reverse != 0;
    }
  }

  VTermPos cursor{};
  vterm_state_get_cursorpos(s.state, &cursor);
  // The cursor is given in live-grid coordinates and is not shifted by the scroll offset.
  into.cursor_row = uint16_t(std::clamp(cursor.row, 0, s.rows - 1));
  into.cursor_column = uint16_t(std::clamp(cursor.col, 0, s.columns - 1));
}

void append_cell_text(const TerminalCell& cell, std::string& out) {
  if (cell.chars[0] == 0) {
    // An empty cell still takes a column, so it becomes a space and the text after it keeps its
    // position.
    out += ' ';
    return;
  }
  for (int i = 0; i < kTerminalCellChars && cell.chars[i] != 0; ++i) encode_utf8(cell.chars[i], out);
}

std::string terminal_row_text(const TerminalSnapshot& snapshot, uint16_t row) {
  std::string text;
  if (row >= snapshot.rows) return text;
  for (uint16_t col = 0; col < snapshot.columns; ++col) {
    const TerminalCell& cell = snapshot.at(row, col);
    // Skipping width 0 keeps a wide character from being followed by a false space.
    if (cell.width != 0) append_cell_text(cell, text);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace zv
