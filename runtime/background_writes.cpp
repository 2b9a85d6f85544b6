// runtime/background_writes.cpp — whole-file writes on threads of their own, one per path at a
// time, results kept by ticket for the window thread. Uses the runtime only.

#include "runtime/background_writes.h"

#include <sys/resource.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/error.h"
#include "runtime/jobs.h"
#include "runtime/os_error.h"

namespace zv {
namespace {

constexpr int kWriterNiceness = 10;

struct WriteRecord {
  std::string path;
  // Held here, not by the writer thread, so the last reference is always dropped on the window
  // thread: the state store may reuse a text's storage once nobody else holds it.
  std::shared_ptr<const std::string> text;
  bool finished = false;
  FinishedWrite outcome;
};

// Process-wide and leaked: writer threads may still file while the process exits.
struct WriteTable {
  std::mutex lock;
  std::condition_variable ended;
  std::map<uint64_t, WriteRecord> records;
  std::set<std::string, std::less<>> busy_paths;
  uint64_t last_ticket = 0;
  std::function<void(std::string_view)> delay;  // the test seam
};

WriteTable& write_table() {
  static WriteTable* table = new WriteTable;
  return *table;
}

void write_on_this_thread(uint64_t ticket, std::string path, const std::string* text) {
  // Copying megabytes into the page cache yields to the window thread and the GL driver's
  // threads: a key typed meanwhile is drawn first (Linux keeps a nice value per thread).
  (void)setpriority(PRIO_PROCESS, 0, kWriterNiceness);
  WriteTable& table = write_table();
  std::function<void(std::string_view)> delay;
  {
    std::lock_guard guard(table.lock);
    delay = table.delay;
  }
  const auto start = std::chrono::steady_clock::now();
  if (delay) delay(path);
  FinishedWrite outcome;
  outcome.result = try_write_file(path, *text);
  outcome.took = std::chrono::steady_clock::now() - start;
  if (outcome.result.ok) {
    outcome.written = file_facts(path, true);
    if (outcome.written.kind != FileKind::file || outcome.written.size != text->size()) outcome.written = {};
  }
  {
    std::lock_guard guard(table.lock);
    WriteRecord& record = table.records.at(ticket);
    record.finished = true;
    record.outcome = std::move(outcome);
    table.busy_paths.erase(path);
  }
  table.ended.notify_all();
  request_repaint();  // the frame it brings takes the result
}

}  // namespace

uint64_t start_background_write(std::string_view path, std::shared_ptr<const std::string> text) {
  WriteTable& table = write_table();
  uint64_t ticket = 0;
  const std::string* bytes = text.get();
  {
    std::lock_guard guard(table.lock);
    if (table.busy_paths.contains(path)) return 0;
    ticket = ++table.last_ticket;
    table.busy_paths.emplace(path);
    table.records.emplace(ticket, WriteRecord{std::string(path), std::move(text), false, {}});
  }
  try {
    std::thread(write_on_this_thread, ticket, std::string(path), bytes).detach();
  } catch (const std::system_error& failure) {
    raise_internal_error("failed to spawn thread: " + os_error_text(failure.code().value()));
  }
  return ticket;
}

std::optional<FinishedWrite> take_finished_write(uint64_t ticket) {
  WriteTable& table = write_table();
  std::shared_ptr<const std::string> text;  // released after the unlock
  std::lock_guard guard(table.lock);
  const auto found = table.records.find(ticket);
  if (found == table.records.end() || !found->second.finished) return std::nullopt;
  FinishedWrite outcome = std::move(found->second.outcome);
  text = std::move(found->second.text);
  table.records.erase(found);
  return outcome;
}

void wait_for_write(uint64_t ticket) {
  WriteTable& table = write_table();
  std::unique_lock guard(table.lock);
  table.ended.wait(guard, [&] {
    const auto found = table.records.find(ticket);
    return found == table.records.end() || found->second.finished;
  });
}

void set_write_delay(std::function<void(std::string_view path)> delay) {
  WriteTable& table = write_table();
  std::lock_guard guard(table.lock);
  table.delay = std::move(delay);
}

}  // namespace zv
