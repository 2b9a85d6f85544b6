// window/editor/editor_core.h — the code editor's editing core: a UTF-8 text with a cursor and a
// selection, edits with undo and redo, word and character steps, and the soft-wrap model (source
// lines cut into visual rows of a fixed number of columns). Pure code: no toolkit, no state store;
// the widget (window/code_editor.cpp) maps keys, the mouse and the clipboard onto it.
//
//   column widths   a tab runs to the next multiple of kEditorTabColumns; wide East Asian
//                   characters and emoji take 2; every other character 1
//   wrapping        a row ends after its last space when a word would cross the edge, else at
//                   the edge; a line feed always ends a row; an empty line is one row
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr int kEditorTabColumns = 4;  // tab stops, in columns

// [SECTION] Characters

// The byte offset of the character before / after pos (pos itself at the ends).
size_t utf8_prev(std::string_view text, size_t pos) noexcept;
size_t utf8_next(std::string_view text, size_t pos) noexcept;
// The character at pos and its length in bytes (U+FFFD for a broken sequence, length 1).
char32_t utf8_at(std::string_view text, size_t pos, size_t* length) noexcept;
// Columns taken by c when it starts at `column`.
int editor_char_columns(char32_t c, int column) noexcept;

// [SECTION] The gutter

// Line feeds plus one: the empty text has one line.
size_t editor_line_count(std::string_view text) noexcept;
// Digits of the line count, at least 2.
int editor_gutter_width(size_t line_count) noexcept;
// Every line number right-aligned in the gutter width, each followed by a line feed.
std::string editor_gutter_text(std::string_view text);

// [SECTION] Editing

// One span of a text replaced: `removed` bytes at `at` became `inserted` bytes.
struct TextChange {
  size_t at = 0;
  size_t removed = 0;
  size_t inserted = 0;
};
// The span between the common start and the common end of two texts.
TextChange differing_span(std::string_view before, std::string_view after) noexcept;
// Where an offset of the text before a change lies after it: before the span it stays, after it
// it moves by what was inserted less what was removed, inside a replaced span it goes to the end
// of the replacement.
size_t offset_after_change(size_t pos, const TextChange& change) noexcept;

class EditorBuffer {
 public:
  // Every change of the text goes through this: it replaces `removed` bytes at `at` with `bytes`,
  // leaving `text` pointing at the result. By default the text is changed in place while the
  // buffer alone holds it, else copied first; the widget passes one that edits the state
  // store's text, which it shares.
  using Splicer = std::function<void(std::shared_ptr<const std::string>& text, size_t at, size_t removed,
                                     std::string_view bytes)>;
  void set_splicer(Splicer splicer) { splicer_ = std::move(splicer); }

  std::string_view text() const noexcept { return *text_; }
  size_t cursor() const noexcept { return cursor_; }
  size_t anchor() const noexcept { return anchor_; }
  bool has_selection() const noexcept { return cursor_ != anchor_; }
  size_t selection_begin() const noexcept { return cursor_ < anchor_ ? cursor_ : anchor_; }
  size_t selection_end() const noexcept { return cursor_ < anchor_ ? anchor_ : cursor_; }
  std::string_view selected() const noexcept;

  // The first text of the buffer (a file opened): cursor and selection are kept where they still
  // fit, the history starts anew.
  void reload(std::shared_ptr<const std::string> text);
  void reload(std::string text) { reload(std::make_shared<std::string>(std::move(text))); }
  // A text the Studio sets in place of the user's (the assistant's code put in, a ticked task):
  // one undo step, so undo gives back exactly the text before it and redo the new
  // one. The buffer takes the text itself, without copying it; only the bytes between the common
  // start and end go into the history.
  void replace_all(std::shared_ptr<const std::string> text);
  void replace_all(std::string text) { replace_all(std::make_shared<std::string>(std::move(text))); }
  // A text that came from outside the user's editing (a file changed on disk, a pull): no undo
  // step, so undo never takes it away. The cursor, the selection and the undo history move with
  // the text they were on; steps that touched the changed span are dropped, and nothing can be
  // redone. Returns the span that changed (nothing removed or inserted for the same text).
  TextChange take_in(std::shared_ptr<const std::string> text);
  TextChange take_in(std::string text) { return take_in(std::make_shared<std::string>(std::move(text))); }
  // The same text in other storage (the store's), so that the two share one copy.
  void share_storage(std::shared_ptr<const std::string> same_text) noexcept;
  // Moves the cursor (snapped to a character start); extend keeps the anchor, else the selection
  // collapses onto the cursor.
  void move_to(size_t pos, bool extend) noexcept;
  void select(size_t anchor, size_t cursor) noexcept;

  // Replaces the selection (or inserts at the cursor). Typed characters that follow each other
  // join one undo step; a line feed, a paste or a cut each make their own.
  enum class Edit : uint8_t { Typing, Paste, Cut, Delete, Outside };
  void replace_selection(std::string_view with, Edit kind);
  // Backspace / Delete: the selection, else one character (word: up to the word boundary).
  void erase_backward(bool word);
  void erase_forward(bool word);

  bool undo();
  bool redo();
  bool can_undo() const noexcept { return !undo_.empty(); }
  bool can_redo() const noexcept { return !redo_.empty(); }

  // Word steps: over spaces, then over one run of word characters or of other punctuation.
  size_t word_left(size_t pos) const noexcept;
  size_t word_right(size_t pos) const noexcept;
  // The word (or run of spaces, or single other character) around pos, for a double click.
  void word_at(size_t pos, size_t& begin, size_t& end) const noexcept;
  size_t line_start(size_t pos) const noexcept;
  size_t line_end(size_t pos) const noexcept;

  // The bytes of the text that edits, undo, redo and reloads wrote since the last call, as the
  // range [begin, end) of the current text; false when the text did not change.
  bool take_changed_range(size_t& begin, size_t& end) noexcept;

 private:
  struct Step {
    size_t at = 0;          // where the edit happened
    std::string removed;    // bytes that were there
    std::string inserted;   // bytes put in their place
    size_t cursor_before = 0, anchor_before = 0;
    Edit kind = Edit::Typing;
  };
  void apply(Step step, bool may_join);
  // Moves the undo steps onto the text after an outside change.
  void rebase_history(TextChange change);
  // Replaces `removed` bytes at `at` with `inserted` and widens the changed range over them.
  void splice(size_t at, size_t removed, std::string_view inserted);
  // Widens the changed range over an edit that put `inserted` bytes in place of `removed` at `at`.
  void note_change(size_t at, size_t removed, size_t inserted) noexcept;

  std::shared_ptr<const std::string> text_ = std::make_shared<std::string>();
  Splicer splicer_;
  bool changed_ = false;
  size_t changed_begin_ = 0, changed_end_ = 0;
  size_t cursor_ = 0;
  size_t anchor_ = 0;
  std::deque<Step> undo_;
  std::vector<Step> redo_;
};

// [SECTION] Wrapping

// Source lines of one text cut into rows of at most `columns` columns (at least 1).
class EditorWrap {
 public:
  void build(std::string_view text, int columns);
  // After edits that left every byte before `begin` and from `end` on (offsets of the new text)
  // as it was: only the lines the edits touched are cut anew, the others move.
  void update(std::string_view text, size_t begin, size_t end);
  int columns() const noexcept { return columns_; }
  size_t line_count() const noexcept { return line_starts_.size(); }
  size_t row_count() const noexcept { return rows_before_.empty() ? line_starts_.size() : rows_before_.back(); }
  // Whether every line is one row; no row table is kept then.
  bool rows_are_lines() const noexcept { return rows_before_.empty(); }
  size_t line_start(size_t line) const noexcept { return line_starts_[line]; }
  size_t line_end(std::string_view text, size_t line) const noexcept;
  // The first visual row of a source line.
  size_t first_row(size_t line) const noexcept { return rows_before_.empty() ? line : rows_before_[line]; }
  size_t line_of_row(size_t row) const noexcept;
  size_t line_of_offset(size_t pos) const noexcept;

  // Row start offsets of one line (the first is the line's start).
  void line_rows(std::string_view text, size_t line, std::vector<size_t>& starts) const;
  // The visual row and column of a byte offset.
  void locate(std::string_view text, size_t pos, size_t& row, int& column) const;
  // The offset in a visual row nearest to a column (a click or Up / Down with a goal column).
  size_t offset_at(std::string_view text, size_t row, float column) const;
  // The byte range [begin, end) of one visual row, without its line feed.
  void row_range(std::string_view text, size_t row, size_t& begin, size_t& end) const;

 private:
  size_t rows_of_line(std::string_view line) const noexcept;
  size_t rows_in(size_t line) const noexcept { return first_row(line + 1) - first_row(line); }
  int columns_ = 1;
  size_t text_size_ = 0;  // of the text last built or updated
  std::vector<size_t> line_starts_;
  // Rows before each line, then the total (line_count + 1 entries); empty while every line is one
  // row, as with wrapping off: a large file's table would be as big as its line starts.
  std::vector<size_t> rows_before_;
};

}  // namespace zv
