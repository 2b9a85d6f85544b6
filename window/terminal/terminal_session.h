// window/terminal/terminal_session.h — named terminal sessions: a program on a pseudo-terminal, its
// screen model fed by a reader and a feeder thread, and the process-wide registry the terminal
// widget and terminal_close use.
//
// Call flow of one widget frame (window thread):
//
//   auto held = TerminalRegistry::instance().lock();      // for the whole call
//   auto found = registry.find_or_start(held, name, folder, program, rows, columns);
//   if (!found.session) { draw found.failure; return; }   // retried next frame
//   found.session->match_size(rows, columns);
//   found.session->send_input(terminal_input_bytes(events, found.session->modes()));
//   found.session->scroll_by(terminal_wheel_lines(delta, row_height));
//   found.session->snapshot(view);                       // then draw view, unlocked or not
//
// Locks, always in this order: the registry's, then a session's screen lock. Each session has
// two threads: the reader (pty reads and writes) hands its output to the feeder (the screen),
// through the unfed lock, which is held with no other. They take the screen lock (the feeder,
// one hold per piece of output) and the queue lock, never the registry's. The queue lock
// orders the widget's input and the emulator's replies on the pty; it is never held together
// with the screen lock, and never across a write that could block.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/text.h"
#include "window/terminal/terminal_screen.h"

namespace zv {

class PtyChild;
struct TerminalShared;

// Called by a session's threads after output, once until the session's next snapshot (a flood
// asks once per frame drawn); must be safe on any thread (the window host pushes a wake-up
// event). Null: no repaint requests.
void set_terminal_repaint_request(void (*request)()) noexcept;
// Called instead of the repaint request when a program ended on its own, once its last output is
// on the screen (the window may draw that at once: no more output waits behind it). Null, or a
// session that was closed: the repaint request is called.
void set_terminal_end_request(void (*request)()) noexcept;
// Calls the repaint request: for the window thread when what it drew needs another frame.
void request_terminal_repaint() noexcept;

class TerminalSession {
 public:
  ~TerminalSession();  // hangs up the program (see terminal_close) and lets the pty go
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const std::string& folder() const noexcept { return folder_; }
  const std::string& program() const noexcept { return program_; }
  // False once the pty reported end of file or an error (the program ended).
  bool alive() const noexcept;
  uint16_t rows() const noexcept { return rows_; }
  uint16_t columns() const noexcept { return columns_; }
  uint64_t scroll_offset() const noexcept { return scroll_offset_; }
  pid_t pid() const noexcept;

  // Resizes the pty (the program gets SIGWINCH) and the screen when either count changed.
  void match_size(uint16_t rows, uint16_t columns);
  // Returns the view to the live screen, then writes the bytes to the program. Nothing for an
  // empty string; errors are ignored (after the program ended, input goes nowhere).
  void send_input(std::string_view bytes);
  // Positive = further back; the session's offset stays within 0..5000, the screen clamps its
  // own to the lines it holds.
  void scroll_by(int64_t lines);
  TerminalModes modes();
  // The visible rows, cursor and modes under one hold of the screen lock.
  void snapshot(TerminalSnapshot& into);

 private:
  friend class TerminalRegistry;
  TerminalSession() = default;

  std::string folder_;
  std::string program_;
  std::shared_ptr<TerminalShared> shared_;  // screen, writer, alive flag; shared with the reader
  std::shared_ptr<PtyChild> child_;
  uint64_t scroll_offset_ = 0;
  uint16_t rows_ = 0;
  uint16_t columns_ = 0;
};

class TerminalRegistry {
 public:
  // The process-wide registry; never destroyed, and nothing closes its sessions at exit.
  static TerminalRegistry& instance();

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

  struct Found {
    TerminalSession* session = nullptr;  // valid while the registry lock is held
    bool newly_started = false;
    std::string failure;                 // when session is null
  };
  // The session under `name` (names are exact byte strings; folder and program of a running
  // session are not compared), or a new one started at rows × columns. A start that failed is
  // tried again by a call at least a second later (a program installed meanwhile then starts);
  // calls before that return the last failure without trying, so no frame forks a child.
  Found find_or_start(const std::unique_lock<std::mutex>& held, std::string_view name, std::string_view folder,
                      std::string_view program, uint16_t rows, uint16_t columns);
  // Removes the session, hangs up its program and releases it; an unknown name is no error.
  void close(const std::unique_lock<std::mutex>& held, std::string_view name);

 private:
  TerminalRegistry() = default;
  void check_held(const std::unique_lock<std::mutex>& held) const;
  Found start(std::string_view name, std::string_view folder, std::string_view program, uint16_t rows, uint16_t columns);

  struct Failure {
    std::string failure;
    std::chrono::steady_clock::time_point at;  // of the last try
  };

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TerminalSession>, std::less<>> sessions_;
  std::map<std::string, Failure, std::less<>> failed_;  // names whose last start failed
};

// The built-in: ends the named session so that the next widget call starts the program anew.
// Holds the window thread for up to about 200 ms while a program ignores its hang-up.
void terminal_close(const StrValue& name);

}  // namespace zv
