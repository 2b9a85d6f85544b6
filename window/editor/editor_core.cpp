// window/editor/editor_core.cpp — the code editor's editing core and soft-wrap model (see editor_core.h).
// Pure code: no toolkit, no state store.
#include "window/editor/editor_core.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

constexpr size_t kUndoSteps = 10000;  // oldest steps go first beyond this

// UTF-8 bytes after the first of a character have the form 10xxxxxx. A plain ASCII byte or a lead
// byte fails this test, so it marks a place where a character may start.
bool continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// 0 space or tab, 1 line feed, 2 word character (ASCII letters, digits, "_", anything non-ASCII),
// 3 other punctuation.
int char_class(unsigned char byte) noexcept {
  if (byte == ' ' || byte == '\t') return 0;
  if (byte == '\n') return 1;
  // Setting bit 0x20 folds upper case onto lower case, so one range covers both. Giving every byte
  // from 0x80 up the same class keeps all bytes of a multi-byte character in one run, so the
  // byte-wise word steps below do not stop inside it.
  if (byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')) return 2;
  return 3;
}

bool wide(char32_t c) noexcept {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Calls row(start) for the start of every row after the first of one line (no line feed in it).
template <class OnRow>
void wrap_line(std::string_view line, int columns, OnRow row) {
  // Greedy wrapping. With 5 columns, "ab cdef" overflows at "e" (column 5); the last space ended
  // at offset 3, so the row is cut there, giving "ab " and "cdef". "abcdefg" has no space and is
  // cut at offset 5.
  int column = 0;
  size_t row_start = 0;
  size_t after_space = std::string_view::npos;  // a row may end after its last space
  for (size_t pos = 0; pos < line.size();) {
    size_t length = 1;
    const char32_t c = utf8_at(line, pos, &length);
    int width = editor_char_columns(c, column);
    // At column 0 a character is placed even when it is wider than the row, so no empty row is
    // emitted. A space never starts a cut: spaces hang past the edge and the next other character
    // wraps.
    if (column > 0 && column + width > columns && c != ' ') {
      const size_t cut = after_space != std::string_view::npos && after_space > row_start ? after_space : pos;
      row(cut);
      row_start = cut;
      after_space = std::string_view::npos;
      column = 0;
      // A cut at a space carries the characters from there to pos into the new row, so their
      // columns are counted again from 0. In the example "cd" is carried and "e" lands at column
      // 2.
      for (size_t p = cut; p < pos;) {
        size_t l = 1;
        column += editor_char_columns(utf8_at(line, p, &l), column);
        p += l;
      }
      // The width of a tab depends on the column it starts at, which the cut has just changed.
      width = editor_char_columns(c, column);
    }
    column += width;
    if (c == ' ') after_space = pos + 1;
    pos += length;
  }
}

}  // namespace

// [SECTION] Characters

size_t utf8_prev(std::string_view text, size_t pos) noexcept {
  if (pos == 0) return 0;
  // Steps back over at most three continuation bytes, the longest tail a UTF-8 character has, so a
  // run of stray continuation bytes is not swallowed in one step. An offset past the end counts as
  // the end.
  pos = std::min(pos, text.size()) - 1;
  for (int back = 0; back < 3 && pos > 0 && continuation(static_cast<unsigned char>(text[pos])); ++back) --pos;
  return pos;
}

size_t utf8_next(std::string_view text, size_t pos) noexcept {
  if (pos >= text.size()) return text.size();
  size_t length = 1;
  utf8_at(text, pos, &length);
  return pos + length;
}

// Needs pos < text.size(), as the lead byte is read unchecked. On every failing path the length
// stays 1, so a caller that adds it moves on even through broken bytes.
char32_t utf8_at(std::string_view text, size_t pos, size_t* length) noexcept {
  *length = 1;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return lead;
  // The count of bytes after the lead, or -1 where no character can start: a continuation byte,
  // 0xC0 and 0xC1 (which could only begin overlong forms), and 0xF5 upwards (past U+10FFFF).
  const int extra = lead >= 0xF5 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (extra < 0 || pos + size_t(extra) >= text.size()) return 0xFFFD;
  // The mask keeps the payload bits of the lead: 5, 4 or 3 of them for 1, 2 or 3 further bytes.
  // For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    if (!continuation(byte(pos + size_t(i)))) return 0xFFFD;
    c = (c << 6) | (byte(pos + size_t(i)) & 0x3F);
  }
  *length = size_t(extra) + 1;
  return c;
}

int editor_char_columns(char32_t c, int column) noexcept {
  // A tab always takes at least one column: at column 5 it takes 3 and ends at 8, at column 4 it
  // takes the full 4.
  if (c == '\t') return kEditorTabColumns - column % kEditorTabColumns;
  return wide(c) ? 2 : 1;
}

// [SECTION] The gutter

size_t editor_line_count(std::string_view text) noexcept {
  // memchr takes many bytes a step, where a byte loop makes counting a large file cost a frame.
  size_t lines = 1;
  const char* const end = text.data() + text.size();
  // The loop's own ++at steps past the feed just found. The empty text never enters the loop, and
  // a text ending in a feed counts the empty line after it: "a\nb\n" has 3 lines.
  for (const char* at = text.data(); at != end; ++at) {
    at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
    if (at == nullptr) break;
    ++lines;
  }
  return lines;
}

int editor_gutter_width(size_t line_count) noexcept {
  int digits = 1;
  for (size_t n = line_count; n >= 10; n /= 10) ++digits;
  return std::max(digits, 2);
}

std::string editor_gutter_text(std::string_view text) {
  const size_t lines = editor_line_count(text);
  const int width = editor_gutter_width(lines);
  std::string out;
  // Exact size, as each line gives the padded number and a feed: 12 lines at width 2 make 36
  // bytes.
  out.reserve(lines * size_t(width + 1));
  for (size_t n = 1; n <= lines; ++n) {
    const std::string number = std::to_string(n);
    out.append(size_t(width) - std::min(size_t(width), number.size()), ' ');
    out += number;
    out += '\n';
  }
  return out;
}

// [SECTION] Editing

std::string_view EditorBuffer::selected() const noexcept {
  return text().substr(selection_begin(), selection_end() - selection_begin());
}

void EditorBuffer::reload(std::shared_ptr<const std::string> text) {
  // A null pointer becomes the empty text, so text_ is never null and the other methods read it
  // unchecked.
  text_ = text != nullptr ? std::move(text) : std::make_shared<std::string>();
  changed_ = true;
  changed_begin_ = 0;
  changed_end_ = text_->size();
  undo_.clear();
  redo_.clear();
  // Selecting the old offsets again clamps them to the new text and moves them back to a character
  // start.
  select(anchor_, cursor_);
}

TextChange differing_span(std::string_view before, std::string_view after) noexcept {
  const size_t shorter = std::min(before.size(), after.size());
  size_t head = 0;
  while (head < shorter && before[head] == after[head]) ++head;
  // The tail may only use bytes the head has not claimed. For "aa" to "aaa" the head takes 2, the
  // tail gets 0, and the change is one byte inserted at 2; without the cap the two would overlap
  // and the lengths below would wrap around.
  size_t tail = 0;
  while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  return {head, before.size() - head - tail, after.size() - head - tail};
}

// With 3 bytes at 2 replaced by 1, offset 7 becomes 5 and offset 4 becomes 3. An offset equal to
// change.at stays, so a cursor at the spot of a pure insertion ends up before the new bytes.
size_t offset_after_change(size_t pos, const TextChange& change) noexcept {
  if (pos <= change.at) return pos;
  if (pos >= change.at + change.removed) return pos - change.removed + change.inserted;
  return change.at + change.inserted;  // inside what was replaced: after its replacement
}

void EditorBuffer::replace_all(std::shared_ptr<const std::string> text) {
  if (text == nullptr) text = std::make_shared<std::string>();
  if (*text == *text_) {
    share_storage(std::move(text));
    return;
  }
  const TextChange change = differing_span(*text_, *text);
  Step step;
  step.at = change.at;
  // The replaced bytes are copied out while text_ still points at the old text; the pointer is
  // swapped further down.
  step.removed = std::string(text_->substr(change.at, change.removed));
  step.inserted = std::string(text->substr(change.at, change.inserted));
  step.cursor_before = cursor_;
  step.anchor_before = anchor_;
  step.kind = Edit::Outside;
  note_change(change.at, change.removed, change.inserted);
  text_ = std::move(text);
  // Runs after the swap because select snaps against the current text. The differing span is found
  // byte by byte and may begin or end inside a character.
  select(offset_after_change(anchor_, change), offset_after_change(cursor_, change));
  redo_.clear();
  if (undo_.size() >= kUndoSteps) undo_.pop_front();
  undo_.push_back(std::move(step));
}

TextChange EditorBuffer::take_in(std::shared_ptr<const std::string> text) {
  if (text == nullptr) text = std::make_shared<std::string>();
  if (*text == *text_) {
    share_storage(std::move(text));
    return {text_->size(), 0, 0};
  }
  const TextChange change = differing_span(*text_, *text);
  note_change(change.at, change.removed, change.inserted);
  text_ = std::move(text);
  select(offset_after_change(anchor_, change), offset_after_change(cursor_, change));
  rebase_history(change);
  return change;
}

void EditorBuffer::rebase_history(TextChange change) {
  // From the newest step back, `change` is where the outside change lies in the text before the
  // step looked at: a step before it leaves it, a step after it moves by it, and a step that
  // touches it can no longer be undone alone (nor can any older one).
  for (size_t i = undo_.size(); i-- > 0;) {
    Step& step = undo_[i];
    if (step.at + step.inserted.size() <= change.at) {
      // The step lies wholly before the change, so going back past it shifts the change. A step
      // that put 3 bytes at 2 in place of none turns a change at 10 into one at 7 for the older
      // steps.
      change.at = change.at - step.inserted.size() + step.removed.size();
    } else if (step.at >= change.at + change.removed) {
      step.at = step.at - change.removed + change.inserted;
    } else {
      // Undo runs newest first, so with this step gone the older ones could not be reached in
      // their own text. The newer steps, already moved, stay.
      undo_.erase(undo_.begin(), undo_.begin() + ptrdiff_t(i) + 1);
      break;
    }
    // The saved cursor and anchor belong to the text before the step, which is why change must
    // already be in that text's offsets here.
    step.cursor_before = offset_after_change(step.cursor_before, change);
    step.anchor_before = offset_after_change(step.anchor_before, change);
  }
  // Redo steps hold offsets into a text that the outside change has replaced, and they are not
  // moved as the undo steps are.
  redo_.clear();
}

void EditorBuffer::share_storage(std::shared_ptr<const std::string> same_text) noexcept {
  // Only the pointer changes, so no changed range is noted and offsets and history remain valid. A
  // different text is ignored.
  if (same_text != nullptr && *same_text == *text_) text_ = std::move(same_text);
}

namespace {
size_t snap(std::string_view text, size_t pos) noexcept {
  pos = std::min(pos, text.size());
  while (pos > 0 && pos < text.size() && continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}
}  // namespace

void EditorBuffer::move_to(size_t pos, bool extend) noexcept {
  cursor_ = snap(text(), pos);
  if (!extend) anchor_ = cursor_;
}

void EditorBuffer::select(size_t anchor, size_t cursor) noexcept {
  anchor_ = snap(text(), anchor);
  cursor_ = snap(text(), cursor);
}

void EditorBuffer::splice(size_t at, size_t removed, std::string_view inserted) {
  if (splicer_) {
    splicer_(text_, at, removed, inserted);
  } else if (text_.use_count() == 1) {
    // Writing in place is limited to a sole owner: anyone else holding the pointer would see a
    // text they took as constant change under them.
    std::const_pointer_cast<std::string>(text_)->replace(at, removed, inserted);
  } else {
    auto edited = std::make_shared<std::string>(*text_);
    edited->replace(at, removed, inserted);
    text_ = std::move(edited);
  }
  note_change(at, removed, inserted.size());
}

void EditorBuffer::note_change(size_t at, size_t removed, size_t inserted) noexcept {
  const size_t end = at + inserted;
  if (!changed_) {
    changed_ = true;
    changed_begin_ = at;
    changed_end_ = end;
    return;
  }
  // The range so far, moved by this edit where it ends after the replaced bytes.
  size_t before_end = changed_end_;
  // An edit before or inside the range moves its end by the size difference: range [5, 8) and an
  // edit at 2 turning 1 byte into 4 gives [2, 11). If the edit removed the bytes around the old
  // end, the range ends with the inserted bytes instead.
  if (before_end >= at + removed) {
    before_end = before_end - removed + inserted;
  } else if (before_end > at) {
    before_end = end;
  }
  changed_begin_ = std::min(changed_begin_, at);
  changed_end_ = std::max(before_end, end);
}

bool EditorBuffer::take_changed_range(size_t& begin, size_t& end) noexcept {
  if (!changed_) return false;
  begin = std::min(changed_begin_, text_->size());
  end = std::min(changed_end_, text_->size());
  changed_ = false;
  return true;
}

void EditorBuffer::apply(Step step, bool may_join) {
  splice(step.at, step.removed.size(), step.inserted);
  cursor_ = anchor_ = step.at + step.inserted.size();
  redo_.clear();
  if (may_join && !undo_.empty()) {
    Step& last = undo_.back();
    // Joining goes by position: "b" typed at 4 joins a step that put "a" at 3. The joined step
    // keeps the cursor of its first character, so one undo takes the whole run back.
    const bool typing = step.kind == Edit::Typing && last.kind == Edit::Typing && step.removed.empty() &&
                        last.removed.empty() && last.at + last.inserted.size() == step.at;
    if (typing && step.inserted != "\n" && !last.inserted.empty() && last.inserted.back() != '\n') {
      last.inserted += step.inserted;
      return;
    }
  }
  if (undo_.size() >= kUndoSteps) undo_.pop_front();
  undo_.push_back(std::move(step));
}

void EditorBuffer::replace_selection(std::string_view with, Edit kind) {
  if (with.empty() && !has_selection()) return;
  Step step;
  step.at = selection_begin();
  // Both strings are copied before the splice, which overwrites the selected bytes and may change
  // the storage that the views point into.
  step.removed = std::string(selected());
  step.inserted = std::string(with);
  step.cursor_before = cursor_;
  step.anchor_before = anchor_;
  step.kind = kind;
  apply(std::move(step), kind == Edit::Typing);
}

void EditorBuffer::erase_backward(bool word) {
  // Without a selection one is made up to the target, and replace_selection then deletes it. At
  // offset 0 anchor and cursor coincide, so nothing happens and no step is recorded.
  if (!has_selection()) anchor_ = cursor_ > 0 ? (word ? word_left(cursor_) : utf8_prev(text(), cursor_)) : 0;
  replace_selection({}, Edit::Delete);
}

void EditorBuffer::erase_forward(bool word) {
  if (!has_selection()) anchor_ = word ? word_right(cursor_) : utf8_next(text(), cursor_);
  replace_selection({}, Edit::Delete);
}

bool EditorBuffer::undo() {
  if (undo_.empty()) return false;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  splice(step.at, step.inserted.size(), step.removed);
  select(step.anchor_before, step.cursor_before);
  redo_.push_back(std::move(step));
  return true;
}

bool EditorBuffer::redo() {
  if (redo_.empty()) return false;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  splice(step.at, step.removed.size(), step.inserted);
  cursor_ = anchor_ = step.at + step.inserted.size();
  // Pushed directly, since apply would clear the remaining redo steps. The step limit still holds,
  // because redo only puts back steps that undo took off.
  undo_.push_back(std::move(step));
  return true;
}

size_t EditorBuffer::word_left(size_t pos) const noexcept {
  const auto cls = [&](size_t p) { return char_class(static_cast<unsigned char>(text()[p - 1])); };
  while (pos > 0 && cls(pos) == 0) --pos;
  if (pos == 0) return 0;
  // After spaces are skipped, a line feed is a step of its own: the cursor stops just before it,
  // at the end of the previous line.
  if (cls(pos) == 1) return pos == 0 ? 0 : pos - 1;
  const int kind = cls(pos);
  while (pos > 0 && cls(pos) == kind) --pos;
  return snap(text(), pos);
}

size_t EditorBuffer::word_right(size_t pos) const noexcept {
  const auto cls = [&](size_t p) { return char_class(static_cast<unsigned char>(text()[p])); };
  if (pos >= text_->size()) return text_->size();
  if (cls(pos) == 1) return pos + 1;
  const int kind = cls(pos);
  if (kind != 0) {
    while (pos < text_->size() && cls(pos) == kind) ++pos;
  }
  while (pos < text_->size() && cls(pos) == 0) ++pos;
  return pos;
}

void EditorBuffer::word_at(size_t pos, size_t& begin, size_t& end) const noexcept {
  pos = std::min(pos, text_->size());
  const auto cls = [&](size_t p) { return char_class(static_cast<unsigned char>(text()[p])); };
  // At a line's end or the text's end the character before pos is taken, so a double click there
  // still picks the last word. On an empty line both sides are feeds or edges, and the range stays
  // empty.
  size_t probe = pos < text_->size() && cls(pos) != 1 ? pos : (pos > 0 && cls(pos - 1) != 1 ? pos - 1 : pos);
  begin = end = pos;
  if (probe >= text_->size() || cls(probe) == 1) return;
  const int kind = cls(probe);
  if (kind == 3) {
    begin = snap(text(), probe);
    end = utf8_next(text(), begin);
    return;
  }
  begin = probe;
  while (begin > 0 && cls(begin - 1) == kind) --begin;
  end = probe;
  while (end < text_->size() && cls(end) == kind) ++end;
}

size_t EditorBuffer::line_start(size_t pos) const noexcept {
  // The search starts one byte back because a feed at pos itself ends this line. Offset 0 is
  // handled apart, as pos - 1 would wrap around.
  const size_t feed = pos == 0 ? std::string_view::npos : text().rfind('\n', pos - 1);
  return feed == std::string_view::npos ? 0 : feed + 1;
}

size_t EditorBuffer::line_end(size_t pos) const noexcept {
  const size_t feed = text().find('\n', pos);
  return feed == std::string_view::npos ? text_->size() : feed;
}

// [SECTION] Wrapping

size_t EditorWrap::rows_of_line(std::string_view line) const noexcept {
  // A character takes at most a column per byte of it, but a tab: a line without tabs no longer
  // than a row fits in one.
  if (line.size() <= size_t(columns_) && line.find('\t') == std::string_view::npos) return 1;
  size_t rows = 1;
  wrap_line(line, columns_, [&](size_t) { ++rows; });
  return rows;
}

void EditorWrap::build(std::string_view text, int columns) {
  columns_ = std::max(columns, 1);
  line_starts_.clear();
  // Swapping with an empty vector also frees the memory, which clear would keep. Empty tables make
  // update cut the whole text.
  std::vector<size_t>().swap(rows_before_);
  text_size_ = 0;
  update(text, 0, text.size());
}

void EditorWrap::update(std::string_view text, size_t begin, size_t end) {
  end = std::min(end, text.size());
  begin = std::min(begin, end);
  const ptrdiff_t delta = ptrdiff_t(text.size()) - ptrdiff_t(text_size_);
  // The end of the edited range in old offsets, since line_starts_ still describes the old text.
  const size_t old_end = size_t(std::clamp<ptrdiff_t>(ptrdiff_t(end) - delta, 0, ptrdiff_t(text_size_)));
  // Lines that start before `begin` kept their start; lines that start past the old end kept
  // their whole text. The lines between are cut anew.
  const size_t first = line_starts_.empty() ? 0 : line_of_offset(begin);
  const size_t kept = size_t(std::upper_bound(line_starts_.begin(), line_starts_.end(), old_end) - line_starts_.begin());
  std::vector<size_t> starts, rows;
  size_t start = line_starts_.empty() ? 0 : line_starts_[first];
  size_t row = first_row(first);
  bool wraps = false;
  for (;;) {
    const size_t feed = text.find('\n', start);
    const size_t line_end = feed == std::string_view::npos ? text.size() : feed;
    starts.push_back(start);
    rows.push_back(row);
    const size_t line_rows = rows_of_line(text.substr(start, line_end - start));
    wraps = wraps || line_rows > 1;
    row += line_rows;
    // Stops at the first line starting past end, the same test that chose kept on the old side, so
    // the new lines meet the kept ones without gap or repeat.
    if (feed == std::string_view::npos || feed + 1 > end) break;
    start = feed + 1;
  }
  if (wraps && rows_before_.empty()) {
    // The first line that wraps: every line so far is one row.
    rows_before_.resize(line_starts_.size() + 1);
    for (size_t line = 0; line < rows_before_.size(); ++line) rows_before_[line] = line;
  }
  const ptrdiff_t row_delta = ptrdiff_t(row) - ptrdiff_t(first_row(kept));
  const auto replace = [&](std::vector<size_t>& entries, const std::vector<size_t>& with, ptrdiff_t shift) {
    // Overwrite what the old lines held, then open or close the difference: typing within a
    // line moves nothing.
    const size_t old_count = kept - first, common = std::min(old_count, with.size());
    std::copy(with.begin(), with.begin() + ptrdiff_t(common), entries.begin() + ptrdiff_t(first));
    const auto at = entries.begin() + ptrdiff_t(first + common);
    if (with.size() > common) {
      entries.insert(at, with.begin() + ptrdiff_t(common), with.end());
    } else if (old_count > common) {
      entries.erase(at, at + ptrdiff_t(old_count - common));
    }
    if (shift != 0) {
      for (auto it = entries.begin() + ptrdiff_t(first + with.size()); it != entries.end(); ++it) *it = size_t(ptrdiff_t(*it) + shift);
    }
  };
  // Line starts go first: the check below compares the row total with the new line count.
  replace(line_starts_, starts, delta);
  if (!rows_before_.empty()) {
    replace(rows_before_, rows, row_delta);
    // As many rows as lines: none wraps any longer.
    if (rows_before_.back() == line_starts_.size()) std::vector<size_t>().swap(rows_before_);
  }
  text_size_ = text.size();
}

size_t EditorWrap::line_end(std::string_view text, size_t line) const noexcept {
  return line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text.size();
}

size_t EditorWrap::line_of_row(size_t row) const noexcept {
  if (rows_before_.empty()) return std::min(row, line_starts_.size() - 1);
  const auto after = std::upper_bound(rows_before_.begin(), rows_before_.end() - 1, row);
  return std::min(size_t(after - rows_before_.begin()) - 1, line_starts_.size() - 1);
}

size_t EditorWrap::line_of_offset(size_t pos) const noexcept {
  const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), pos);
  // Relies on a built table, whose first start is 0; on an empty one the subtraction would wrap
  // around.
  return size_t(after - line_starts_.begin()) - 1;
}

void EditorWrap::line_rows(std::string_view text, size_t line, std::vector<size_t>& starts) const {
  starts.clear();
  const size_t begin = line_starts_[line];
  starts.push_back(begin);
  if (rows_in(line) <= 1) return;
  wrap_line(text.substr(begin, line_end(text, line) - begin), columns_, [&](size_t cut) { starts.push_back(begin + cut); });
}

void EditorWrap::locate(std::string_view text, size_t pos, size_t& row, int& column) const {
  const size_t line = line_of_offset(pos);
  std::vector<size_t> starts;
  line_rows(text, line, starts);
  // An offset exactly at a cut belongs to the later row: with starts 0 and 3, offset 3 is row 1,
  // column 0.
  const size_t index = size_t(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
  row = first_row(line) + index;
  column = 0;
  for (size_t p = starts[index]; p < pos;) {
    size_t length = 1;
    column += editor_char_columns(utf8_at(text, p, &length), column);
    p += length;
  }
}

void EditorWrap::row_range(std::string_view text, size_t row, size_t& begin, size_t& end) const {
  const size_t line = line_of_row(row);
  const size_t index = row - first_row(line);
  // A line of one row needs neither the vector nor another pass of wrap_line.
  if (index == 0 && rows_in(line) <= 1) {
    begin = line_starts_[line];
    end = line_end(text, line);
    return;
  }
  std::vector<size_t> starts;
  line_rows(text, line, starts);
  const size_t i = std::min(index, starts.size() - 1);
  begin = starts[i];
  end = i + 1 < starts.size() ? starts[i + 1] : line_end(text, line);
}

size_t EditorWrap::offset_at(std::string_view text, size_t row, float column) const {
  size_t begin = 0, end = 0;
  row_range(text, std::min(row, row_count() - 1), begin, end);
  int at = 0;
  for (size_t p = begin; p < end;) {
    size_t length = 1;
    const int width = editor_char_columns(utf8_at(text, p, &length), at);
    // Chooses the nearer side of each character by its middle: in "ab", column 0.4 gives offset 0
    // and column 0.6 gives offset 1. A character two columns wide flips at its first full column.
    if (float(at) + float(width) / 2 > column) return p;
    at += width;
    p += length;
  }
  // The end of a wrapped row is the start of the next one: stay before its last character
  // unless this is the line's last row.
  const size_t line = line_of_row(row);
  if (end != line_end(text, line) && end > begin) return utf8_prev(text, end);
  return end;
}

}  // namespace zv
