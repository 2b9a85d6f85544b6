// window/terminal/terminal_pty.h — the pseudo-terminal spawner behind terminal sessions: open a pty pair,
// start a program on its terminal side, resize it, and the child's signalling and reaping.
// POSIX only; every pty and process call of the terminal lives in terminal_pty.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv {

// The controlling (master) side and the terminal (slave) side; both close-on-exec.
struct PtyPair {
  int controlling = -1;
  int terminal = -1;
};

// An error text, or the pair opened at rows × columns.
std::variant<PtyPair, std::string> open_pty(uint16_t rows, uint16_t columns);
void close_pty(PtyPair& pair) noexcept;
// Errors are ignored: the program just keeps its old size.
void resize_pty(int controlling, uint16_t rows, uint16_t columns) noexcept;

// The child's PATH: "{home}/.local/bin:/opt/homebrew/bin:/usr/local/bin:{path}:/usr/bin:/bin",
// without the {path} element when path is empty.
std::string terminal_child_path(std::string_view home, std::string_view path);
// The Studio's environment with TERM=xterm-256color, COLORTERM=truecolor and the PATH above
// (HOME and PATH count as empty when unset or not UTF-8).
std::vector<std::string> terminal_child_environment();

// Starts `program` with no arguments in `folder` on the pair's terminal side, as the leader of
// a new session and process group with the pty as its controlling terminal. The program is
// looked up in the child's PATH and executed directly (never through a shell); a program or
// folder that is missing or not usable is an error found before any fork. The child keeps
// descriptors 0-2 only and starts with default signal dispositions and an empty signal mask.
// Returns the pid, or the spawner's error text.
std::variant<pid_t, std::string> spawn_on_pty(const PtyPair& pair, std::string_view program, std::string_view folder,
                                              const std::vector<std::string>& environment);

// A spawned child. Signals go to its process group and never once it has been reaped (its
// pid may belong to another process by then). Shared by a session and its reader thread.
class PtyChild {
 public:
  explicit PtyChild(pid_t pid) noexcept : pid_(pid) {}
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const noexcept { return pid_; }
  bool reaped();
  // A hang-up to the group, then the child is looked at once and four more times 50 ms apart;
  // if it still runs the group is killed. Blocks the caller for up to about 200 ms.
  void hang_up_then_kill();
  // Blocks until the child has ended, then reaps it (if nobody did).
  void wait_and_reap();

 private:
  bool reap_if_ended_locked() noexcept;

  std::mutex mutex_;  // reaping and signalling happen under it, so a signal never meets a reused pid
  const pid_t pid_;
  bool reaped_ = false;
};

// strerror for any thread.
std::string system_error_text(int code);

}  // namespace zv
