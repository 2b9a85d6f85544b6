// runtime/process.cpp — posix_spawn with a clean child, both output pipes drained with poll,
// and the xdg-open launcher. Uses the C++ library and POSIX only.

#include "runtime/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "runtime/text.h"

extern char** environ;

namespace zv {

namespace {

constexpr size_t kReadChunk = 64 * 1024;  // bytes per read from a pipe

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void take(int fd) {
    reset();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A close-on-exec pipe whose two ends are above 2, so that the child's dup2 onto 1 and 2
// always makes a fresh descriptor (dup2 onto itself would keep close-on-exec set).
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  for (int& fd : fds) {
    if (fd > 2) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    fd = moved;
    if (moved < 0) {
      if (fds[0] >= 0) ::close(fds[0]);
      if (fds[1] >= 0) ::close(fds[1]);
      return error;
    }
  }
  read_end.take(fds[0]);
  write_end.take(fds[1]);
  return 0;
}

struct Capture {
  std::string bytes;
  bool cut = false;
};

// Reads both pipes until both have closed. Returns 0 or the errno of a failed poll/read.
int drain(int out_fd, int err_fd, Capture& out, Capture& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  Capture* captures[2] = {&out, &err};
  std::string chunk(kReadChunk, '\0');
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (got == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
        continue;
      }
      Capture& capture = *captures[i];
      const size_t room = kOutputCapBytes - capture.bytes.size();
      const size_t kept = std::min(room, static_cast<size_t>(got));
      capture.bytes.append(chunk.data(), kept);
      if (kept < static_cast<size_t>(got)) capture.cut = true;
    }
  }
  return 0;
}

std::string decoded(const Capture& capture) {
  std::string text = utf8_lossy(capture.bytes);
  if (capture.cut) text += kOutputCutNote;
  return text;
}

int64_t wait_for(pid_t pid) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return -1;  // ended by a signal
}

// The child's file actions and attributes, destroyed with the object.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Builds what the child does between fork and exec. Returns 0 or an errno.
int prepare(SpawnSetup& setup, const ProcessSpec& spec, int out_fd, int err_fd) {
  posix_spawn_file_actions_t* actions = &setup.actions;
  int rc = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && spec.capture_output) {
    rc = posix_spawn_file_actions_adddup2(actions, out_fd, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions, err_fd, 2);
  } else if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors leaked by libraries without close-on-exec never reach the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (rc == 0 && !spec.working_dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(actions, spec.working_dir.c_str());
  if (rc != 0) return rc;

  // The parent may ignore SIGPIPE (curl) or block signals on this thread; the child starts clean.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  rc = posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, flags);
  return rc;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  ProcessResult result;
  if (has_nul(spec.program) || has_nul(spec.working_dir) || spec.argv.empty()) {
    result.start_error = EINVAL;
    return result;
  }
  std::vector<char*> argv;
  argv.reserve(spec.argv.size() + 1);
  for (const std::string& arg : spec.argv) {
    if (has_nul(arg)) {
      result.start_error = EINVAL;
      return result;
    }
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  Fd out_read, out_write, err_read, err_write;
  if (spec.capture_output) {
    int rc = make_pipe(out_read, out_write);
    if (rc == 0) rc = make_pipe(err_read, err_write);
    if (rc != 0) {
      result.start_error = rc;
      return result;
    }
  }
  SpawnSetup setup;
  if (const int rc = prepare(setup, spec, out_write.get(), err_write.get()); rc != 0) {
    result.start_error = rc;
    return result;
  }
  pid_t pid = -1;
  // glibc reports a failed chdir or exec of the child here, as the return value.
  const int rc = posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  out_write.reset();
  err_write.reset();
  if (rc != 0) {
    result.start_error = rc;
    return result;
  }

  if (spec.started) spec.started(pid);
  Capture out, err;
  int drain_error = 0;
  if (spec.capture_output) {
    drain_error = drain(out_read.get(), err_read.get(), out, err);
    // On a failed drain, closing our ends lets a writing child end (SIGPIPE) instead of hanging.
    out_read.reset();
    err_read.reset();
  }
  const int64_t status = wait_for(pid);
  if (drain_error != 0) {
    result.start_error = drain_error;
    return result;
  }
  result.started = true;
  result.status = status;
  if (spec.capture_output) result.output = decoded(out) + decoded(err);
  return result;
}

std::string find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return {};
  std::string_view dirs = path;
  while (true) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      candidate += '/';
      candidate += name;
      struct stat info{};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

void open_url(std::string_view url) {
  // xdg-open takes a leading "-" as an option; an address never starts with one.
  if (url.empty() || url.front() == '-' || has_nul(url)) return;
  std::string launcher = find_in_path("xdg-open");
  if (launcher.empty()) return;
  ProcessSpec spec;
  spec.program = std::move(launcher);
  spec.argv = {"xdg-open", std::string(url)};
  spec.capture_output = false;  // the browser may keep inherited pipes open for hours
  try {
    // The thread only reaps xdg-open so that no zombie is left behind.
    std::thread([spec = std::move(spec)] { (void)run_process(spec); }).detach();
  } catch (const std::system_error&) {
    // Opening a link is a convenience; no thread means no link opened.
  }
}

}  // namespace zv
