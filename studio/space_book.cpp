// studio/space_book.cpp — the sync book: what each shared project last exchanged with its space,
// kept in the state store and in the project's ".zovr/sync.txt".
//
// sync.txt, one line each, fields split by a tab:
//   #seq <seq>            the last pull applied
//   #space <id>           the space the book belongs to (books without it are taken as they are)
//   <path> <rev> <sha>    per recorded path, in first-recorded order; sha "" = deleted

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "studio/space.h"

namespace zv {
namespace {

StrValue book_key(std::string_view kind, std::string_view proj) { return concat(kind, proj); }

// Revisions and sequence numbers go into later request bodies unquoted: only digits may.
bool decimal_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Calls each(line) for the non-empty lines of text.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) each(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The tab-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Empties the book in memory: a book of another space must not send its deletions here.
void forget_sync_book(std::string_view proj) {
  for_each_line(state_get(book_key(kBookKnownPrefix, proj)).view(), [&](std::string_view path) {
    book_set(kBookRevPrefix, proj, path, "");
    book_set(kBookShaPrefix, proj, path, "");
  });
  book_set(kBookKnownPrefix, proj, "");
  book_set(kBookSeqPrefix, proj, "");
}

void set_and_stamp(std::string_view key, std::string_view proj, std::string_view value) {
  if (state_is(key, value)) return;
  state_set(key, value);
  state_set(book_key(kBookStampPrefix, proj), "");
}

}  // namespace

void book_set(std::string_view kind, std::string_view proj, std::string_view value) {
  set_and_stamp(book_key(kind, proj), proj, value);
}

void book_set(std::string_view kind, std::string_view proj, std::string_view path, std::string_view value) {
  set_and_stamp(sync_file_key(kind, proj, path), proj, value);
}

uint64_t book_stamp(std::string_view proj) { return state_stamp(book_key(kBookStampPrefix, proj)); }

std::string_view sync_file_key_into(std::string& key, std::string_view kind, std::string_view proj,
                                    std::string_view path) {
  key.assign(kind).append(proj).append("/").append(path);
  return key;
}

StrValue sync_file_key(std::string_view kind, std::string_view proj, std::string_view path) {
  std::string key;
  sync_file_key_into(key, kind, proj, path);
  return value_from_string(std::move(key));
}

void sync_note_file(std::string_view proj, std::string_view path, std::string_view rev, std::string_view sha) {
  if (path.empty()) return;  // no file has it, and the book file couldn't hold it
  const StrValue known_key = book_key(kBookKnownPrefix, proj);
  StrValue known = state_get(known_key);
  const std::string line = std::string(path) + "\n";
  // Whole lines only: a.md is new beside data.md.
  const bool listed = known.view().starts_with(line) || known.view().find("\n" + line) != std::string_view::npos;
  if (!listed) {
    append(known, line);
    book_set(kBookKnownPrefix, proj, known);
  }
  book_set(kBookRevPrefix, proj, path, rev);
  book_set(kBookShaPrefix, proj, path, sha);
}

bool save_sync_book(std::string_view proj) {
  std::string text = "#seq\t" + state_get(book_key(kBookSeqPrefix, proj)).str() + "\n";
  text += "#space\t" + state_get(book_key(kBookSpacePrefix, proj)).str() + "\n";
  for_each_line(state_get(book_key(kBookKnownPrefix, proj)).view(), [&](std::string_view path) {
    text += path;
    text += '\t';
    text += state_get(sync_file_key(kBookRevPrefix, proj, path)).view();
    text += '\t';
    text += state_get(sync_file_key(kBookShaPrefix, proj, path)).view();
    text += '\n';
  });
  // The ".zovr" folder may have been removed by hand while the project is synced.
  (void)try_make_dir(studio_path(std::string(proj) + "/.zovr"));
  return try_write_file(studio_path(std::string(proj) + "/.zovr/sync.txt"), text).ok;
}

namespace {

StrValue people_path(std::string_view proj) { return studio_path(std::string(proj) + "/.zovr/people.txt"); }

std::string people_text(std::string_view space, std::string_view members) {
  return "#space\t" + std::string(space) + "\n" + std::string(members);
}

// The members last known of the project's space, unless this run already knows them.
void load_people(std::string_view proj, const StrValue& space) {
  const StrValue list_key = concat(kSpaceMemberListPrefix, proj);
  if (space.empty() || !state_get(list_key).empty()) return;
  const StrValue text = read_small_file(people_path(proj), kSyncBookLimit);
  const std::string head = people_text(space.view(), "");
  if (!text.view().starts_with(head)) return;
  const std::string_view members = text.view().substr(head.size());
  int64_t count = 0;
  for_each_line(members, [&](std::string_view line) { count += line.empty() ? 0 : 1; });
  state_set(list_key, members);
  state_set(concat(kSpaceMembersPrefix, proj), int_to_text(count));
}

}  // namespace

void save_people(std::string_view proj, std::string_view space, std::string_view members) {
  const std::string text = people_text(space, members);
  if (read_small_file(people_path(proj), kSyncBookLimit).view() == text) return;
  (void)try_write_file(people_path(proj), text);
}

namespace {

// A sync file read and split, ready to be taken into the state store.
struct BookFile {
  std::string proj;
  StrValue space;
  bool other_space = false;
  std::optional<StrValue> seq;                  // the last "#seq" line's value
  std::vector<std::array<StrValue, 3>> lines;   // path, rev ("" unless digits), sha
  std::string known;
  size_t taken = 0;                             // lines already in the state store
  std::atomic<bool> done{false};
};

// Reads the project's sync file; any thread, reads state only.
void read_book_file(BookFile& book) {
  const StrValue text = read_small_file(studio_path(book.proj + "/.zovr/sync.txt"), kSyncBookLimit);
  for_each_line(text.view(), [&](std::string_view line) {
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() == 2 && fields[0] == "#space") book.other_space = book.other_space || fields[1] != book.space.view();
  });
  if (book.other_space) return;
  for_each_line(text.view(), [&](std::string_view line) {
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() == 3) {
      if (fields[0].empty()) return;  // never written: no file has an empty path
      book.lines.push_back({StrValue(fields[0]), StrValue(decimal_digits(fields[1]) ? fields[1] : ""), StrValue(fields[2])});
      book.known += fields[0];
      book.known += '\n';
    } else if (fields.size() == 2 && fields[0] == "#seq") {
      book.seq = StrValue(decimal_digits(fields[1]) ? fields[1] : "");
    }
  });
}

// Takes up to budget lines into the state store; true once the whole book is in and marked loaded.
bool take_book_file(BookFile& book, size_t budget) {
  const std::string_view proj = book.proj;
  if (book.taken == 0) {
    load_people(proj, book.space);
    book_set(kBookKnownPrefix, proj, "");
    state_set(book_key(kBookSpacePrefix, proj), book.space);
  }
  const size_t end = std::min(book.lines.size(), book.taken + budget);
  for (; book.taken < end; ++book.taken) {
    const auto& [path, rev, sha] = book.lines[book.taken];
    book_set(kBookRevPrefix, proj, path, rev);
    book_set(kBookShaPrefix, proj, path, sha);
  }
  if (book.taken < book.lines.size()) return false;
  if (book.seq) book_set(kBookSeqPrefix, proj, *book.seq);
  book_set(kBookKnownPrefix, proj, book.known);
  state_set(book_key(kBookLoadedPrefix, proj), "1");
  return true;
}

constexpr size_t kBookLinesPerFrame = 2048;  // lines of a book taken into the state store a frame

std::shared_ptr<BookFile>& current_book_load() {  // window thread only
  static auto* load = new std::shared_ptr<BookFile>;
  return *load;
}

}  // namespace

void load_sync_book(std::string_view proj) {
  BookFile book;
  book.proj = std::string(proj);
  book.space = read_space_id(proj);
  read_book_file(book);
  take_book_file(book, book.lines.size());
}

void begin_book_load(std::string_view proj) {
  auto book = std::make_shared<BookFile>();
  book->proj = std::string(proj);
  book->space = read_space_id(proj);
  current_book_load() = book;
  run_off_frame(
      book,
      [](BookFile& file) {
        try {
          read_book_file(file);
        } catch (...) {
          // Unreadable (a runtime error, no memory): an empty book, as a missing file gives.
          file.lines.clear();
          file.known.clear();
          file.seq.reset();
        }
      },
      read_book_file);
}

bool book_load_step() {
  std::shared_ptr<BookFile>& book = current_book_load();
  if (!book) return true;
  if (!book->done.load(std::memory_order_acquire)) return false;
  if (!take_book_file(*book, kBookLinesPerFrame)) return false;
  release_off_frame(book);
  return true;
}

namespace {

struct BookSave {
  std::string proj;
  std::atomic<bool> done{false};
};

std::shared_ptr<BookSave>& current_book_save() {  // window thread only
  static auto* save = new std::shared_ptr<BookSave>;
  return *save;
}

void write_book(BookSave& save) {
  try {
    run_push_work_hook();
    (void)save_sync_book(save.proj);
  } catch (...) {
    // Not written (a runtime error, no memory): the next reply saves again.
  }
}

}  // namespace

void begin_book_save(std::string_view proj) {
  auto save = std::make_shared<BookSave>();
  save->proj = std::string(proj);
  current_book_save() = save;
  run_off_frame(save, write_book, write_book);
}

bool book_save_step() {
  std::shared_ptr<BookSave>& save = current_book_save();
  if (save && !save->done.load(std::memory_order_acquire)) return false;
  save.reset();
  return true;
}

void prepare_sync_book(std::string_view proj) {
  if (!state_is(book_key(kBookLoadedPrefix, proj), "1")) load_sync_book(proj);
  const StrValue space = read_space_id(proj);
  if (state_is(book_key(kBookSpacePrefix, proj), space)) return;
  forget_sync_book(proj);
  state_set(book_key(kBookSpacePrefix, proj), space);
}

}  // namespace zv
