// studio/space_pull_work.h — the parts of applying a pull that the sync round, the pull's own
// thread and the fuzzer share: reading the reply, and the file work of one pull.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/json.h"
#include "runtime/text.h"

namespace zv {

// One change of a pull reply.
struct PulledChange {
  StrValue path;
  StrValue by;
  int64_t rev = 0;
  bool deleted = false;
  std::optional<StrValue> content;  // every change that isn't a deletion has one
  bool needed = true;               // false: nothing else is read (the book's revision, or a path never written)
};

struct PulledReply {
  std::string here;     // presence lines
  std::string members;  // addresses, one a line
  size_t member_count = 0;
  std::vector<PulledChange> changed;
  int64_t seq = 0;
};

// The revision the book holds for a path ("" for none), as the changes before it leave it.
using BookRevision = std::function<StrValue(std::string_view path)>;

// The reply read whole, or nothing when a part the sync reads is missing or of another kind.
// Whether a change needs "deleted" and "content" depends on the book's revision of its path.
std::optional<PulledReply> read_pulled_reply(const JsonDoc& doc, const BookRevision& book_rev);

// What the file work of one pull did, for the frame to record; filled on the work's thread.
struct PullWork {
  // Given by the frame.
  std::string proj;
  std::optional<JsonDoc> doc;              // the reply; nothing when none usable came
  std::map<std::string, StrValue> edited;  // root-relative paths of tabs with unsaved edits → their text
  bool sweep = false;                      // remove temporary files of killed writes first

  // Filled by the work.
  bool usable = false;
  std::string here, members;
  size_t member_count = 0;
  StrValue seq;                             // the book's "sp.seq:" after the pull
  std::vector<std::array<StrValue, 3>> records;  // path, rev, sha in order
  std::string known;                        // the book's "sp.known:" after the pull
  bool known_changed = true;                // false: "sp.known:" and the book file stay as they are
  std::vector<std::string> notices;
  std::unordered_map<std::string, StrValue> written;  // root-relative path → the text now on disk
  std::unordered_map<std::string, StrValue> written_by;  // a user's file written over → who changed it
  std::vector<std::string> closed_tabs;
  std::vector<std::pair<StrValue, StrValue>> copies;  // conflict copies written, with their text's hash

  size_t recorded = 0;  // records the frame has copied into the book
  std::atomic<bool> done{false};
};

// The file work: reads the reply against the book (read only), writes and removes files,
// saves the book file as it will be, and fills the outcome. Any thread; never writes state.
void run_pull_work(PullWork& work);

// Test seam: runs on the pull's own thread before its file work, as a slow disk would. An empty
// function removes it.
void set_pull_work_hook(std::function<void()> hook);
// The same after the file work, before the frame takes its outcome in: the files are written.
void set_pull_written_hook(std::function<void()> hook);

}  // namespace zv
