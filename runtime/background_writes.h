// runtime/background_writes.h — whole-file writes (try_write_file: temporary file, fsync,
// rename) on threads of their own, so that a frame never waits for the disk. Uses the runtime's
// files and the repaint hook of the jobs; never the toolkit or the Studio.
//
// Call flow:
//   window thread: ticket = start_background_write(path, text)   0 while that path is written
//   writer thread: try_write_file(path, *text), files the result, calls the repaint hook
//   window thread: take_finished_write(ticket) on later frames    the outcome once, then forgotten
//                  wait_for_write(ticket)                         where the disk is read next
//
// One write per path at a time, so the writes of one file end in the order they started; the
// caller keeps the text it handed over and decides what to write next.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/files.h"

namespace zv {

// What a finished write did.
struct FinishedWrite {
  FileResult result;
  // The file as this write left it, looked at right after its rename: a later change by anyone
  // shows as other facts. Kind missing when it failed or the file no longer had the text's size.
  FileFacts written;
  // From the start of the write on its thread to the end of its rename (a test's delay included).
  std::chrono::steady_clock::duration took{};
};

// The text is shared, never copied; nobody may change it while the write holds it. 0 (nothing
// started) while an earlier write of the same path has not ended.
uint64_t start_background_write(std::string_view path, std::shared_ptr<const std::string> text);
// The outcome of a finished write, once; nothing while it runs or for an unknown ticket.
std::optional<FinishedWrite> take_finished_write(uint64_t ticket);
// Blocks until that write has ended (at once for an unknown ticket).
void wait_for_write(uint64_t ticket);

// Test seam: runs on the writer thread before each write, as a slow or stalled disk would.
// An empty function removes it.
void set_write_delay(std::function<void(std::string_view path)> delay);

}  // namespace zv
