// window/terminal/terminal_session.cpp — terminal sessions and their registry: starting a program on a
// pty, the reader thread that feeds its screen, input, size, scroll-back and closing.
#include "window/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "runtime/error.h"
#include "window/terminal/terminal_pty.h"

namespace zv {

constexpr size_t kReadChunk = 16384;  // bytes read and fed under one hold of the screen lock

// What a session shares with its reader thread. The last holder closes the pty.
struct TerminalShared {
  TerminalShared(uint16_t rows, uint16_t columns) : screen(rows, columns) {}
  ~TerminalShared() {
    if (controlling >= 0) ::close(controlling);
    if (stop >= 0) ::close(stop);
  }

  std::mutex screen_lock;
  TerminalScreen screen;        // under screen_lock
  std::mutex write_lock;        // input and query replies reach the pty one whole write at a time
  int controlling = -1;         // the pty's controlling side: writes (under write_lock), resizes
  int stop = -1;                // eventfd: the session was closed, the reader should let go
  std::atomic<bool> alive{true};
};

namespace {

std::atomic<void (*)()> repaint_request{nullptr};

void request_repaint() {
  if (auto request = repaint_request.load(std::memory_order_acquire)) request();
}

// Errors are ignored: a program that ended takes no more input.
void write_to_pty(TerminalShared& shared, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(shared.write_lock);
  while (!bytes.empty()) {
    ssize_t wrote = ::write(shared.controlling, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(size_t(wrote));
  }
}

// Reads until end of file, an error, or the session's stop signal; feeds the screen, writes the
// emulator's replies back to the program, then reaps the child.
void terminal_reader(int reader, std::shared_ptr<TerminalShared> shared, std::shared_ptr<PtyChild> child) {
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    pollfd watched[2] = {{reader, POLLIN, 0}, {shared->stop, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    ssize_t got = ::read(reader, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // end of file, or EIO once the program's side is closed
    std::string replies;
    {
      std::lock_guard<std::mutex> hold(shared->screen_lock);
      shared->screen.feed(std::string_view(buffer.data(), size_t(got)));
      replies = shared->screen.take_replies();
    }
    // Programs that ask for the cursor position or device attributes wait for the answer.
    if (!replies.empty()) write_to_pty(*shared, replies);
    request_repaint();
  }
  ::close(reader);
  shared->alive.store(false, std::memory_order_release);
  request_repaint();
  shared.reset();  // a closed session's pty goes now, not when the child is reaped
  child->wait_and_reap();
}

}  // namespace

void set_terminal_repaint_request(void (*request)()) noexcept { repaint_request.store(request, std::memory_order_release); }

// [SECTION] Session

TerminalSession::~TerminalSession() {
  if (child_) child_->hang_up_then_kill();
  if (shared_) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t wrote = ::write(shared_->stop, &one, sizeof one);  // fails only on overflow
  }
}

bool TerminalSession::alive() const noexcept { return shared_->alive.load(std::memory_order_acquire); }
pid_t TerminalSession::pid() const noexcept { return child_->pid(); }

void TerminalSession::match_size(uint16_t rows, uint16_t columns) {
  if (rows == rows_ && columns == columns_) return;
  resize_pty(shared_->controlling, rows, columns);
  {
    std::lock_guard<std::mutex> hold(shared_->screen_lock);
    shared_->screen.resize(rows, columns);
  }
  rows_ = rows;
  columns_ = columns;
}

void TerminalSession::send_input(std::string_view bytes) {
  if (bytes.empty()) return;
  scroll_offset_ = 0;
  {
    std::lock_guard<std::mutex> hold(shared_->screen_lock);
    shared_->screen.set_scroll_offset(0);
  }
  write_to_pty(*shared_, bytes);
}

void TerminalSession::scroll_by(int64_t lines) {
  // In 128 bits: the offset plus any 64-bit count neither wraps nor overflows.
  __int128 wanted = __int128(scroll_offset_) + lines;
  scroll_offset_ = uint64_t(std::clamp<__int128>(wanted, 0, kTerminalScrollbackLines));
  std::lock_guard<std::mutex> hold(shared_->screen_lock);
  shared_->screen.set_scroll_offset(scroll_offset_);
}

TerminalModes TerminalSession::modes() {
  std::lock_guard<std::mutex> hold(shared_->screen_lock);
  return shared_->screen.modes();
}

void TerminalSession::snapshot(TerminalSnapshot& into) {
  std::lock_guard<std::mutex> hold(shared_->screen_lock);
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
  if (auto failed = failed_.find(name); failed != failed_.end()) return {nullptr, false, failed->second};

  Found found;
  auto opened = open_pty(rows, columns);
  if (auto* error = std::get_if<std::string>(&opened)) {
    found.failure = std::move(*error);
    return found;
  }
  PtyPair pair = std::get<PtyPair>(opened);

  bool forked = false;
  auto spawned = spawn_on_pty(pair, program, folder, terminal_child_environment(), &forked);
  ::close(pair.terminal);  // the child has its own; ours would keep the pty from ever ending
  pair.terminal = -1;
  if (auto* error = std::get_if<std::string>(&spawned)) {
    close_pty(pair);
    found.failure = "couldn't start " + std::string(program) + ": " + *error;
    // A program that failed at exec would fail the same way on every frame, each time with a fork.
    if (forked) failed_.emplace(std::string(name), found.failure);
    return found;
  }
  auto child = std::make_shared<PtyChild>(std::get<pid_t>(spawned));

  int reader = fcntl(pair.controlling, F_DUPFD_CLOEXEC, 3);
  int stop = reader < 0 ? -1 : eventfd(0, EFD_CLOEXEC);
  if (reader < 0 || stop < 0) {
    found.failure = system_error_text(errno);
    if (reader >= 0) ::close(reader);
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
  session->child_ = child;
  session->rows_ = rows;
  session->columns_ = columns;
  try {
    std::thread(terminal_reader, reader, session->shared_, child).detach();
  } catch (const std::system_error& error) {
    raise_internal_error("couldn't start the reader thread of terminal " + std::string(name) + ": " + error.what());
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
