// window/terminal/terminal_session.cpp — terminal sessions and their registry: starting a program on a
// pty, the reader and feeder threads that bring its output to the screen, input, size,
// scroll-back and closing.
#include "window/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "runtime/error.h"
#include "window/terminal/terminal_pty.h"

namespace zv {

constexpr size_t kReadChunk = 16384;  // bytes read at once
constexpr size_t kFeedPiece = 4096;   // bytes fed under one hold of the screen lock
// Output read but not yet fed, beyond which the reader waits for the feeder: a program that
// floods the terminal runs at most this far ahead of the screen.
constexpr size_t kMaxUnfed = 65536;
constexpr size_t kCompactAfter = 65536;  // sent bytes a queue keeps at its front before it lets them go
constexpr std::chrono::seconds kRetryInterval{1};  // between two tries to start a failed program

// What a session shares with its reader and feeder threads. The last holder closes the pty.
struct TerminalShared {
  TerminalShared(uint16_t rows, uint16_t columns) : screen(rows, columns) {}
  ~TerminalShared() {
    if (controlling >= 0) ::close(controlling);
    if (stop >= 0) ::close(stop);
    if (wake >= 0) ::close(wake);
  }

  std::mutex screen_lock;
  TerminalScreen screen;        // under screen_lock
  // Window-thread calls waiting for the screen lock: the feeder lets them have it before its
  // next piece (the lock itself is not fair, and the feeder may have many pieces to go).
  std::atomic<int> screen_wanted{0};
  // Input and query replies wait here, in order, until the pty takes them. Writes never block
  // (the pty is non-blocking), so the window thread holds this lock only briefly.
  std::mutex queue_lock;
  std::string queued;           // under queue_lock; bytes before `sent` are already written
  size_t sent = 0;
  int controlling = -1;         // the pty's controlling side: writes (under queue_lock), resizes
  int stop = -1;                // eventfd: the session was closed, the reader should let go
  int wake = -1;                // eventfd: bytes were queued that the pty didn't take yet
  std::atomic<bool> alive{true};
  // A repaint was asked for output the window has not taken a snapshot of yet: a flood of
  // output asks once per frame drawn, not once per chunk read.
  std::atomic<bool> repaint_asked{false};
  // The reader hands what it read, filtered, to the feeder here, so that reading the pty and
  // feeding the screen go on side by side. The reader waits while kMaxUnfed bytes or more are
  // unfed. Each piece of output is fed as the filter gave it out: whole characters and whole
  // sequences, so that a resize between two pieces finds the emulator between sequences.
  std::mutex unfed_lock;
  std::condition_variable unfed_arrived;  // the feeder waits for bytes or the end
  std::condition_variable unfed_taken;    // the reader waits for room
  std::string unfed;                      // under unfed_lock
  std::vector<size_t> unfed_ends;         // under unfed_lock: where each piece in `unfed` ends
  bool reading_ended = false;             // under unfed_lock: feed what is left, then end
  bool stopped = false;                   // under unfed_lock: the session closed; feed no more
  std::thread feeder;                     // joined by the reader before it lets go of this
};

namespace {

std::atomic<void (*)()> repaint_request{nullptr};
std::atomic<void (*)()> end_request{nullptr};

// The window thread's hold of a session's screen lock.
class ScreenHold {
 public:
  explicit ScreenHold(TerminalShared& shared) : shared_(shared) {
    shared_.screen_wanted.fetch_add(1, std::memory_order_acq_rel);
    shared_.screen_lock.lock();
    shared_.screen_wanted.fetch_sub(1, std::memory_order_acq_rel);
  }
  ~ScreenHold() { shared_.screen_lock.unlock(); }
  ScreenHold(const ScreenHold&) = delete;
  ScreenHold& operator=(const ScreenHold&) = delete;

 private:
  TerminalShared& shared_;
};

void request_repaint() {
  if (auto request = repaint_request.load(std::memory_order_acquire)) request();
}

// Writes what the pty takes now; true when bytes are left for later. A write error drops the
// queue: a program that ended takes no more input.
bool drain_queue_locked(TerminalShared& shared) {
  while (shared.sent < shared.queued.size()) {
    ssize_t wrote = ::write(shared.controlling, shared.queued.data() + shared.sent, shared.queued.size() - shared.sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EAGAIN) break;
    if (wrote <= 0) {
      shared.sent = shared.queued.size();
      break;
    }
    shared.sent += size_t(wrote);
  }
  if (shared.sent == shared.queued.size()) {
    shared.queued.clear();
    shared.sent = 0;
    return false;
  }
  if (shared.sent >= kCompactAfter) {
    shared.queued.erase(0, shared.sent);
    shared.sent = 0;
  }
  return true;
}

// Queues the bytes behind any still waiting and writes what the pty takes; the reader thread
// writes the rest as the program reads.
void queue_for_pty(TerminalShared& shared, std::string_view bytes) {
  bool left;
  {
    std::lock_guard<std::mutex> hold(shared.queue_lock);
    const bool waiting = shared.sent < shared.queued.size();
    shared.queued += bytes;
    if (waiting) return;  // the reader is already watching for room
    left = drain_queue_locked(shared);
  }
  if (left) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t wrote = ::write(shared.wake, &one, sizeof one);  // fails only on overflow
  }
}

bool queue_waiting(TerminalShared& shared) {
  std::lock_guard<std::mutex> hold(shared.queue_lock);
  return shared.sent < shared.queued.size();
}

// Feeds filtered output piece by piece, letting go of the screen lock between them so that a
// frame never waits for more than one piece. Returns the emulator's replies to the program's
// queries.
std::string feed_in_pieces(TerminalShared& shared, std::string_view filtered, const std::vector<size_t>& ends) {
  std::string replies;
  size_t start = 0;
  for (const size_t end : ends) {
    {
      std::lock_guard<std::mutex> hold(shared.screen_lock);
      shared.screen.feed_filtered(filtered.substr(start, end - start));
      replies += shared.screen.take_replies();
    }
    start = end;
    while (shared.screen_wanted.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  }
  return replies;
}

// Feeds the screen with what the reader hands over, in the order read, until the reader has
// ended and everything is fed, or the session stopped; queues the emulator's replies.
void terminal_feeder(std::shared_ptr<TerminalShared> shared) {
  std::string taken;
  std::vector<size_t> ends;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(shared->unfed_lock);
      shared->unfed_arrived.wait(hold, [&] { return !shared->unfed.empty() || shared->reading_ended; });
      if (shared->stopped || shared->unfed.empty()) return;
      taken.swap(shared->unfed);  // the reader goes on in the storage of the last batch
      shared->unfed.clear();
      ends.swap(shared->unfed_ends);
      shared->unfed_ends.clear();
    }
    shared->unfed_taken.notify_one();
    const std::string replies = feed_in_pieces(*shared, taken, ends);
    // Programs that ask for the cursor position or device attributes wait for the answer.
    if (!replies.empty()) queue_for_pty(*shared, replies);
    if (!shared->repaint_asked.exchange(true, std::memory_order_acq_rel)) request_repaint();
  }
}

// What the reader read, filtered in pieces of at most kFeedPiece bytes as read.
struct Filtered {
  TerminalOutputFilter filter;  // its state runs on from read to read
  std::string bytes;
  std::vector<size_t> ends;     // where each piece ends in `bytes`; pieces that came out empty left out

  void filter_pieces(std::string_view read) {
    bytes.clear();
    ends.clear();
    for (size_t at = 0; at < read.size(); at += kFeedPiece) {
      filter_terminal_output(filter, read.substr(at, kFeedPiece), bytes);
      if (ends.empty() ? !bytes.empty() : bytes.size() > ends.back()) ends.push_back(bytes.size());
    }
  }
};

// Hands filtered output to the feeder, first waiting while it has enough to go on with.
void hand_to_feeder(TerminalShared& shared, const Filtered& filtered) {
  if (filtered.ends.empty()) return;
  bool was_empty;
  {
    std::unique_lock<std::mutex> hold(shared.unfed_lock);
    shared.unfed_taken.wait(hold, [&] { return shared.unfed.size() < kMaxUnfed; });
    was_empty = shared.unfed.empty();
    const size_t offset = shared.unfed.size();
    shared.unfed += filtered.bytes;
    for (const size_t end : filtered.ends) shared.unfed_ends.push_back(offset + end);
  }
  if (was_empty) shared.unfed_arrived.notify_one();
}

// Reads until end of file, an error, or the session's stop signal, handing the output to the
// feeder thread; writes queued input and the emulator's replies as the pty takes them. At the
// end it waits for the feeder, marks the session ended and reaps the child.
void terminal_reader(int reader, std::shared_ptr<TerminalShared> shared, std::shared_ptr<PtyChild> child) {
  std::vector<char> buffer(kReadChunk);
  Filtered filtered;
  bool stopped = false;
  for (;;) {
    const short writable = queue_waiting(*shared) ? POLLOUT : 0;
    pollfd watched[3] = {{reader, short(POLLIN | writable), 0}, {shared->stop, POLLIN, 0}, {shared->wake, POLLIN, 0}};
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) {
      stopped = true;
      break;
    }
    if (watched[2].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(shared->wake, &count, sizeof count);
    }
    if ((watched[0].revents & POLLOUT) != 0) {
      std::lock_guard<std::mutex> hold(shared->queue_lock);
      drain_queue_locked(*shared);
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t got = ::read(reader, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // end of file, or EIO once the program's side is closed
    filtered.filter_pieces(std::string_view(buffer.data(), size_t(got)));
    hand_to_feeder(*shared, filtered);
  }
  ::close(reader);
  {
    std::lock_guard<std::mutex> hold(shared->unfed_lock);
    shared->reading_ended = true;
    shared->stopped = stopped;
  }
  shared->unfed_arrived.notify_one();
  shared->feeder.join();  // all output is on the screen before the session counts as ended
  shared->alive.store(false, std::memory_order_release);
  // A program that ended on its own has its last output to show at once; one whose session was
  // closed has nothing left on any screen.
  auto request = stopped ? nullptr : end_request.load(std::memory_order_acquire);
  if (request != nullptr) {
    request();
  } else {
    request_repaint();
  }
  shared.reset();  // a closed session's pty goes now, not when the child is reaped
  child->wait_and_reap();
}

}  // namespace

void request_terminal_repaint() noexcept { request_repaint(); }

void set_terminal_repaint_request(void (*request)()) noexcept { repaint_request.store(request, std::memory_order_release); }
void set_terminal_end_request(void (*request)()) noexcept { end_request.store(request, std::memory_order_release); }

// [SECTION] Session

TerminalSession::~TerminalSession() {
  // The reader is told first, so that it sees the stop, not the end of the program it hangs up.
  if (shared_) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t wrote = ::write(shared_->stop, &one, sizeof one);  // fails only on overflow
  }
  if (child_) child_->hang_up_then_kill();
}

bool TerminalSession::alive() const noexcept { return shared_->alive.load(std::memory_order_acquire); }
pid_t TerminalSession::pid() const noexcept { return child_->pid(); }

void TerminalSession::match_size(uint16_t rows, uint16_t columns) {
  if (rows == rows_ && columns == columns_) return;
  resize_pty(shared_->controlling, rows, columns);
  {
    ScreenHold hold(*shared_);
    shared_->screen.resize(rows, columns);
  }
  rows_ = rows;
  columns_ = columns;
}

void TerminalSession::send_input(std::string_view bytes) {
  if (bytes.empty()) return;
  scroll_offset_ = 0;
  {
    ScreenHold hold(*shared_);
    shared_->screen.set_scroll_offset(0);
  }
  queue_for_pty(*shared_, bytes);
}

void TerminalSession::scroll_by(int64_t lines) {
  // In 128 bits: the offset plus any 64-bit count neither wraps nor overflows.
  __int128 wanted = __int128(scroll_offset_) + lines;
  scroll_offset_ = uint64_t(std::clamp<__int128>(wanted, 0, kTerminalScrollbackLines));
  ScreenHold hold(*shared_);
  shared_->screen.set_scroll_offset(scroll_offset_);
}

TerminalModes TerminalSession::modes() {
  ScreenHold hold(*shared_);
  return shared_->screen.modes();
}

void TerminalSession::snapshot(TerminalSnapshot& into) {
  ScreenHold hold(*shared_);
  // Cleared before the copy: output fed after it asks for the next frame.
  shared_->repaint_asked.store(false, std::memory_order_release);
  shared_->screen.snapshot(into);
  into.session_offset = scroll_offset_;
}

// [SECTION] Registry

TerminalRegistry& TerminalRegistry::instance() {
  static TerminalRegistry* registry = new TerminalRegistry();  // leaked: no destructor at exit
  return *registry;
}

void TerminalRegistry::check_held(const std::unique_lock<std::mutex>& held) const {
  if (!held.owns_lock() || held.mutex() != &mutex_) raise_internal_error("the terminal registry is used without its lock");
}

TerminalRegistry::Found TerminalRegistry::find_or_start(const std::unique_lock<std::mutex>& held, std::string_view name,
                                                        std::string_view folder, std::string_view program,
                                                        uint16_t rows, uint16_t columns) {
  check_held(held);
  if (auto existing = sessions_.find(name); existing != sessions_.end()) return {existing->second.get(), false, {}};
  const auto now = std::chrono::steady_clock::now();
  auto failed = failed_.find(name);
  if (failed != failed_.end() && now - failed->second.at < kRetryInterval) return {nullptr, false, failed->second.failure};

  Found found = start(name, folder, program, rows, columns);
  if (found.session != nullptr) {
    if (failed != failed_.end()) failed_.erase(failed);
  } else if (failed != failed_.end()) {
    failed->second = {found.failure, now};
  } else {
    failed_.emplace(std::string(name), Failure{found.failure, now});
  }
  return found;
}

TerminalRegistry::Found TerminalRegistry::start(std::string_view name, std::string_view folder, std::string_view program,
                                                uint16_t rows, uint16_t columns) {
  Found found;
  auto opened = open_pty(rows, columns);
  if (auto* error = std::get_if<std::string>(&opened)) {
    found.failure = std::move(*error);
    return found;
  }
  PtyPair pair = std::get<PtyPair>(opened);

  auto spawned = spawn_on_pty(pair, program, folder, terminal_child_environment());
  ::close(pair.terminal);  // the child has its own; ours would keep the pty from ever ending
  pair.terminal = -1;
  if (auto* error = std::get_if<std::string>(&spawned)) {
    close_pty(pair);
    found.failure = "couldn't start " + std::string(program) + ": " + *error;
    return found;
  }
  auto child = std::make_shared<PtyChild>(std::get<pid_t>(spawned));

  // Non-blocking, so a program that doesn't read never holds up a write (the reader shares it).
  const int flags = fcntl(pair.controlling, F_GETFL);
  int reader = flags < 0 || fcntl(pair.controlling, F_SETFL, flags | O_NONBLOCK) != 0
                   ? -1
                   : fcntl(pair.controlling, F_DUPFD_CLOEXEC, 3);
  int stop = reader < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int wake = stop < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (reader < 0 || stop < 0 || wake < 0) {
    found.failure = system_error_text(errno);
    if (reader >= 0) ::close(reader);
    if (stop >= 0) ::close(stop);
    close_pty(pair);
    child->hang_up_then_kill();
    child->wait_and_reap();
    return found;
  }

  auto session = std::unique_ptr<TerminalSession>(new TerminalSession());
  session->folder_ = std::string(folder);
  session->program_ = std::string(program);
  session->shared_ = std::make_shared<TerminalShared>(rows, columns);
  session->shared_->controlling = pair.controlling;
  session->shared_->stop = stop;
  session->shared_->wake = wake;
  session->child_ = child;
  session->rows_ = rows;
  session->columns_ = columns;
  TerminalShared& shared = *session->shared_;
  try {
    shared.feeder = std::thread(terminal_feeder, session->shared_);
    std::thread(terminal_reader, reader, session->shared_, child).detach();
  } catch (const std::system_error& error) {
    if (shared.feeder.joinable()) {
      {
        std::lock_guard<std::mutex> hold(shared.unfed_lock);
        shared.reading_ended = true;
      }
      shared.unfed_arrived.notify_one();
      shared.feeder.join();
    }
    raise_internal_error("couldn't start the threads of terminal " + std::string(name) + ": " + error.what());
  }
  found.session = session.get();
  found.newly_started = true;
  sessions_.emplace(std::string(name), std::move(session));
  return found;
}

void TerminalRegistry::close(const std::unique_lock<std::mutex>& held, std::string_view name) {
  check_held(held);
  if (auto failed = failed_.find(name); failed != failed_.end()) failed_.erase(failed);
  auto entry = sessions_.find(name);
  if (entry == sessions_.end()) return;
  std::unique_ptr<TerminalSession> session = std::move(entry->second);
  sessions_.erase(entry);
  session.reset();  // hang-up, grace period, kill; the reader lets the pty go
}

void terminal_close(const StrValue& name) {
  TerminalRegistry& registry = TerminalRegistry::instance();
  auto held = registry.lock();
  registry.close(held, name.view());
}

}  // namespace zv
