// studio/space_book.cpp — the sync book: what each shared project last exchanged with its space,
// kept in the state store and in the project's ".zovr/sync.txt".
//
// sync.txt, one line each, fields split by a tab:
//   #seq <seq>            the last pull applied
//   #space <id>           the space the book belongs to (books without it are taken as they are)
//   <path> <rev> <sha>    per recorded path, in first-recorded order; sha "" = deleted

#include <string>

#include "runtime/files.h"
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

void load_sync_book(std::string_view proj) {
  const StrValue space = read_space_id(proj);
  load_people(proj, space);
  state_set(book_key(kBookLoadedPrefix, proj), "1");
  book_set(kBookKnownPrefix, proj, "");
  state_set(book_key(kBookSpacePrefix, proj), space);
  const StrValue text = read_small_file(studio_path(std::string(proj) + "/.zovr/sync.txt"), kSyncBookLimit);
  bool other_space = false;
  for_each_line(text.view(), [&](std::string_view line) {
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() == 2 && fields[0] == "#space") other_space = other_space || fields[1] != space.view();
  });
  if (other_space) return;
  std::string known;
  for_each_line(text.view(), [&](std::string_view line) {
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() == 3) {
      book_set(kBookRevPrefix, proj, fields[0], decimal_digits(fields[1]) ? fields[1] : "");
      book_set(kBookShaPrefix, proj, fields[0], fields[2]);
      known += fields[0];
      known += '\n';
    } else if (fields.size() == 2 && fields[0] == "#seq") {
      book_set(kBookSeqPrefix, proj, decimal_digits(fields[1]) ? fields[1] : "");
    }
  });
  book_set(kBookKnownPrefix, proj, known);
}

void prepare_sync_book(std::string_view proj) {
  if (!state_is(book_key(kBookLoadedPrefix, proj), "1")) load_sync_book(proj);
  const StrValue space = read_space_id(proj);
  if (state_is(book_key(kBookSpacePrefix, proj), space)) return;
  forget_sync_book(proj);
  state_set(book_key(kBookSpacePrefix, proj), space);
}

}  // namespace zv
