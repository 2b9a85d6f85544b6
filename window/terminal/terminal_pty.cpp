// window/terminal/terminal_pty.cpp — pseudo-terminal pairs, starting a program on one, and signalling and
// reaping it. Between fork and exec the child calls async-signal-safe functions only: the
// Studio is multi-threaded, and everything the child needs is built before the fork.
#include "window/terminal/terminal_pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/text.h"

extern char** environ;

namespace zv {

namespace {

constexpr int kLooks = 5;                                    // checks after the hang-up
constexpr std::chrono::milliseconds kLookInterval{50};       // between two checks

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves a descriptor to 3 or above so that placing the pty on 0-2 never overwrites it.
int above_standard(int fd) noexcept {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool write_all(int fd, const void* data, size_t size) noexcept {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t wrote = ::write(fd, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    size -= size_t(wrote);
  }
  return true;
}

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8_valid(value)) return {};
  return value;
}

bool has_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

// [SECTION] Program lookup, before the fork

// errno-style result: 0 when `path` names a file the child can execute.
int executable_error(const std::string& path) noexcept {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

std::string in_folder(std::string_view folder, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += path;
  return joined;
}

// Like the exec-with-search family, but against the child's PATH rather than ours: a name
// without "/" is searched in PATH, the first executable candidate wins, and a candidate that
// exists but cannot be run makes the result "permission denied" instead of "not found".
int resolve_program(std::string_view program, std::string_view folder, std::string_view path_list, std::string& resolved) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string_view::npos) {
    resolved = in_folder(folder, program);
    return executable_error(resolved);
  }
  int result = ENOENT;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view element = path_list.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;
    std::string candidate = in_folder(folder, std::string(element) + "/" + std::string(program));
    int error = executable_error(candidate);
    if (error == 0) {
      resolved = std::move(candidate);
      return 0;
    }
    if (error == EACCES) result = EACCES;
  }
  return result;
}

// [SECTION] The child, after the fork

enum class ChildStage : int { Folder = 1, Exec = 2 };

struct ChildFailure {
  int stage;
  int error;
};

struct ChildPlan {
  int terminal;                // the pty's terminal side
  int report;                  // close-on-exec pipe: a ChildFailure if the program could not start
  long max_fd;                 // fallback bound for closing inherited descriptors
  const char* folder;
  const char* path;
  char* const* argv;
  char* const* envp;
};

void close_from(int first, int last) noexcept {
  if (first > last) return;
  if (syscall(SYS_close_range, unsigned(first), unsigned(last), 0u) == 0) return;
  for (long fd = first; fd <= last; ++fd) ::close(int(fd));
}

[[noreturn]] void fail_child(const ChildPlan& plan, ChildStage stage, int error) noexcept {
  ChildFailure failure{int(stage), error};
  write_all(plan.report, &failure, sizeof failure);
  _exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &default_action, nullptr);
  }
  setsid();
  ioctl(plan.terminal, TIOCSCTTY, 0);
  for (int fd = 0; fd <= 2; ++fd) {
    if (plan.terminal != fd) dup2(plan.terminal, fd);
  }
  // Everything above 2 goes, except the failure pipe (close-on-exec, so exec closes it).
  int last = plan.max_fd > INT_MAX ? INT_MAX : int(plan.max_fd);
  close_from(3, plan.report - 1);
  close_from(plan.report + 1, last);
  if (chdir(plan.folder) != 0) fail_child(plan, ChildStage::Folder, errno);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  execve(plan.path, plan.argv, plan.envp);
  fail_child(plan, ChildStage::Exec, errno);
}

}  // namespace

// [SECTION] Pty pairs

std::string system_error_text(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);  // the GNU form returns the text
}

std::variant<PtyPair, std::string> open_pty(uint16_t rows, uint16_t columns) {
  PtyPair pair;
  pair.controlling = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.controlling < 0) return "couldn't open a pseudo-terminal: " + system_error_text(errno);
  char name[128];
  if (grantpt(pair.controlling) != 0 || unlockpt(pair.controlling) != 0 ||
      ptsname_r(pair.controlling, name, sizeof name) != 0) {
    int error = errno;
    close_pty(pair);
    return "couldn't open a pseudo-terminal: " + system_error_text(error);
  }
  pair.terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.terminal < 0) {
    int error = errno;
    close_pty(pair);
    return "couldn't open a pseudo-terminal: " + system_error_text(error);
  }
  pair.controlling = above_standard(pair.controlling);
  pair.terminal = above_standard(pair.terminal);
  if (pair.controlling < 0 || pair.terminal < 0) {
    int error = errno;
    close_pty(pair);
    return "couldn't open a pseudo-terminal: " + system_error_text(error);
  }
  resize_pty(pair.controlling, rows, columns);
  return pair;
}

void close_pty(PtyPair& pair) noexcept {
  close_fd(pair.controlling);
  close_fd(pair.terminal);
}

void resize_pty(int controlling, uint16_t rows, uint16_t columns) noexcept {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = columns;
  ioctl(controlling, TIOCSWINSZ, &size);
}

// [SECTION] Command and environment

std::string terminal_child_path(std::string_view home, std::string_view path) {
  std::string result(home);
  result += "/.local/bin:/opt/homebrew/bin:/usr/local/bin:";
  if (!path.empty()) {
    result += path;
    result += ':';
  }
  result += "/usr/bin:/bin";
  return result;
}

std::vector<std::string> terminal_child_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("TERM=") || text.starts_with("COLORTERM=") || text.starts_with("PATH=")) continue;
    environment.emplace_back(text);
  }
  environment.push_back("TERM=xterm-256color");
  environment.push_back("COLORTERM=truecolor");
  environment.push_back("PATH=" + terminal_child_path(env_value("HOME"), env_value("PATH")));
  return environment;
}

// [SECTION] Spawning

std::variant<pid_t, std::string> spawn_on_pty(const PtyPair& pair, std::string_view program, std::string_view folder,
                                              const std::vector<std::string>& environment) {
  if (has_nul(program)) return system_error_text(EINVAL);
  if (has_nul(folder)) return "working folder: " + system_error_text(EINVAL);
  struct stat folder_info {};
  std::string folder_text(folder);
  if (::stat(folder_text.c_str(), &folder_info) != 0) return "working folder " + folder_text + ": " + system_error_text(errno);
  if (!S_ISDIR(folder_info.st_mode)) return "working folder " + folder_text + ": " + system_error_text(ENOTDIR);

  std::string path_list;
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) path_list = entry.substr(5);
  }
  std::string resolved;
  if (int error = resolve_program(program, folder, path_list, resolved); error != 0) return system_error_text(error);

  // argv and envp are built here: the child only reads them.
  std::string program_text(program);
  char* argv[] = {program_text.data(), nullptr};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return system_error_text(errno);
  report[0] = above_standard(report[0]);
  report[1] = above_standard(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    int error = errno;
    close_fd(report[0]);
    close_fd(report[1]);
    return system_error_text(error);
  }
  ChildPlan plan{pair.terminal, report[1], sysconf(_SC_OPEN_MAX), folder_text.c_str(), resolved.c_str(), argv, envp.data()};
  if (plan.max_fd < 0) plan.max_fd = 65536;

  // No handler of ours may run in the child before it has reset them all.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = fork();
  if (pid == 0) run_child(plan);
  int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close_fd(report[1]);
  if (pid < 0) {
    close_fd(report[0]);
    return system_error_text(fork_error);
  }

  ChildFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n = ::read(report[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close_fd(report[0]);
  if (got == 0) return pid;  // the pipe closed at exec: the program runs

  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof failure) return system_error_text(EIO);
  if (failure.stage == int(ChildStage::Folder)) return "working folder " + folder_text + ": " + system_error_text(failure.error);
  return system_error_text(failure.error);
}

// [SECTION] The child's end

bool PtyChild::reap_if_ended_locked() noexcept {
  if (reaped_) return true;
  pid_t result;
  do {
    result = waitpid(pid_, nullptr, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // ECHILD: somebody else reaped it; either way the pid is no longer ours to signal.
  if (result == pid_ || (result < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool PtyChild::reaped() {
  std::lock_guard<std::mutex> hold(mutex_);
  return reaped_;
}

void PtyChild::hang_up_then_kill() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (reap_if_ended_locked()) return;
  kill(-pid_, SIGHUP);
  for (int look = 0; look < kLooks; ++look) {
    if (look > 0) std::this_thread::sleep_for(kLookInterval);
    if (reap_if_ended_locked()) return;
  }
  kill(-pid_, SIGKILL);
}

void PtyChild::wait_and_reap() {
  // Wait without reaping, outside the lock: until it is reaped below, the pid stays ours.
  siginfo_t info{};
  while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> hold(mutex_);
  reap_if_ended_locked();
}

}  // namespace zv
