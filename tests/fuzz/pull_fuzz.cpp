// The pull applier's reply reader on any body: the first byte picks the revision the book holds
// for every path (none, or 0..6), the rest is the reply. Reading must never raise a runtime error
// (here a throw, which ends the run), and what it accepts must be what the applier relies on:
// a content for every change that needs one, and a sequence number that isn't negative.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/json.h"
#include "runtime/text.h"
#include "studio/space_pull_work.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::let_runtime_errors_throw();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int book = data[0] % 8;  // 7: nothing recorded
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<zv::JsonDoc> doc = zv::parse_json_document(body);
  if (!doc) return 0;
  const std::optional<zv::PulledReply> reply = zv::read_pulled_reply(*doc, [book](std::string_view) {
    return book == 7 ? zv::StrValue() : zv::int_to_text(book);
  });
  if (!reply) return 0;
  if (reply->seq < 0) std::abort();
  for (const zv::PulledChange& change : reply->changed) {
    if (change.rev < 0) std::abort();
    if (change.needed && !change.deleted && !change.content) std::abort();
  }
  return 0;
}
