// bench/process_bench.cpp — reads the same figures from outside for any desktop program, so the
// Studio, a bare SDL2 + OpenGL window and a peer IDE are measured alike:
//   1. time from starting the program to the first top-level window being mapped;
//   2. CPU seconds the process uses in the idle seconds that follow a settling time: of the threads
//      living at their end in nanoseconds, and of all of them, those that ended in between too, in
//      10 ms ticks;
//   3. its resident memory at the end of them, split by what holds it (resident_split).
// With --until-quiet the idle span starts only once a second passes in which the process used
// less than 10 ms of CPU (30 s more at most): a program still opening a large project is not idle.
// Usage: process_bench [--settle S] [--idle S] [--until-quiet] NAME -- PROGRAM [ARGS...]
// Needs an X server with no window manager (top-level windows are then children of the root).

#include <X11/Xlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU nanoseconds of each of the process's living threads, by thread id, from the scheduler's
// counts (utime and stime in /proc/PID/stat count 10 ms ticks, too coarse for an idle program).
// Empty when the process is gone.
std::map<std::string, unsigned long long> thread_cpu_nanoseconds(pid_t pid) {
  std::map<std::string, unsigned long long> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return threads;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    unsigned long long on_cpu = 0;
    if (schedstat >> on_cpu) threads[entry->d_name] = on_cpu;
  }
  closedir(dir);
  return threads;
}

// CPU seconds the threads living at `after` used since `before`: a thread that ended in between
// takes its time with it (the ticks of /proc/PID/stat count that), one that started counts whole.
double cpu_seconds_between(const std::map<std::string, unsigned long long>& before,
                           const std::map<std::string, unsigned long long>& after) {
  unsigned long long total = 0;
  for (const auto& [thread, on_cpu] : after) {
    const auto earlier = before.find(thread);
    total += on_cpu - (earlier == before.end() ? 0 : std::min(earlier->second, on_cpu));
  }
  return double(total) * 1e-9;
}

// CPU time of the whole process in seconds, the threads that have ended included (a job's or a
// look's), from the 10 ms ticks of /proc/PID/stat.
double process_cpu_seconds_with_ended_threads(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');  // the name may hold blanks and parentheses
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int at = 3; at <= 15 && fields >> field; ++at) {
    if (at == 14) utime = std::stoull(field);
    if (at == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double resident_megabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// The resident memory split by what holds it, from the process's mappings:
//   driver     the OpenGL driver's code: the software driver's pages of LLVM and of itself, which
//              become resident as it compiles the shaders a program draws with (a bare window
//              that draws nothing compiles none, so this share differs between programs without
//              being any program's own);
//   libraries  every other mapped file: shared libraries, the locale, fonts;
//   program    the program file itself (its code and the data embedded in it);
//   anonymous  the heap and anonymous mappings: the program's own allocations, and the driver's
//              compiler state and textures (a software driver keeps textures in ordinary memory).
struct ResidentSplit {
  double driver = 0, libraries = 0, program = 0, anonymous = 0;  // MB
};

ResidentSplit resident_split(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char exe[4096];
  const ssize_t exe_length = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  const std::string program = exe_length > 0 ? std::string(exe, size_t(exe_length)) : std::string();
  std::ifstream maps(proc + "/smaps");
  std::string line;
  long kilobytes[4] = {};
  int kind = 3;
  while (std::getline(maps, line)) {
    if (line.empty()) continue;
    const bool header = std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ');
    if (header) {
      // The path is the sixth field; anonymous mappings have none, or a bracketed name.
      std::istringstream fields(line);
      std::string skip, path;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields >> std::ws, path);
      const bool file = !path.empty() && path[0] == '/' && path.rfind("/SYSV", 0) != 0 && path.rfind("/memfd:", 0) != 0;
      if (!file) {
        kind = 3;
      } else if (path.find("/dri/") != std::string::npos || path.find("libLLVM") != std::string::npos ||
                 path.find("libgallium") != std::string::npos) {
        kind = 0;
      } else {
        kind = path == program ? 2 : 1;
      }
    } else if (line.rfind("Rss:", 0) == 0) {
      kilobytes[kind] += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return {double(kilobytes[0]) / 1024, double(kilobytes[1]) / 1024, double(kilobytes[2]) / 1024,
          double(kilobytes[3]) / 1024};
}

// Waits for a MapNotify of a child of the root window; false after `timeout` seconds.
bool wait_for_map(Display* display, double timeout) {
  const double until = monotonic_seconds() + timeout;
  const Window root = DefaultRootWindow(display);
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) return true;
    }
    const double left = until - monotonic_seconds();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, int(left * 1000) + 1);
  }
}

// Waits until the process used less than 10 ms of CPU in a second, `longest` seconds at most;
// the seconds it waited.
double wait_until_quiet(pid_t pid, double longest) {
  const double from = monotonic_seconds();
  auto before = thread_cpu_nanoseconds(pid);
  while (monotonic_seconds() - from < longest) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto now = thread_cpu_nanoseconds(pid);
    if (now.empty() || cpu_seconds_between(before, now) < 0.01) break;
    before = std::move(now);
  }
  return monotonic_seconds() - from;
}

bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 40 && still_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (still_running(pid)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

int usage() {
  std::fprintf(stderr, "usage: process_bench [--settle S] [--idle S] [--until-quiet] NAME -- PROGRAM [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double settle = 3, idle = 10;
  bool until_quiet = false;
  int at = 1;
  for (; at + 1 < argc && std::strncmp(argv[at], "--", 2) == 0 && argv[at][2] != '\0'; at += 2) {
    if (std::strcmp(argv[at], "--until-quiet") == 0) {
      until_quiet = true;
      --at;  // takes no value
    } else if (std::strcmp(argv[at], "--settle") == 0) {
      settle = std::atof(argv[at + 1]);
    } else if (std::strcmp(argv[at], "--idle") == 0) {
      idle = std::atof(argv[at + 1]);
    } else {
      return usage();
    }
  }
  if (at + 2 >= argc || std::strcmp(argv[at + 1], "--") != 0) return usage();
  const char* name = argv[at];
  char** program = argv + at + 2;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "process_bench: no X display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double started = monotonic_seconds();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    close(ConnectionNumber(display));
    // For programs that time their own start (bench/process_start.h).
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    setenv("ZOVRA_BENCH_SPAWNED_AT", std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec).c_str(), 1);
    execvp(program[0], program);
    std::fprintf(stderr, "process_bench: couldn't start %s: %s\n", program[0], std::strerror(errno));
    _exit(127);
  }
  if (!wait_for_map(display, 30)) {
    std::printf("%s: no window was mapped within 30 s\n", name);
    stop(pid);
    return 1;
  }
  const double mapped = monotonic_seconds() - started;

  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  if (until_quiet) settle += wait_until_quiet(pid, 30);
  const auto threads_before = thread_cpu_nanoseconds(pid);
  const double all_before = process_cpu_seconds_with_ended_threads(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(idle));
  const auto threads_after = thread_cpu_nanoseconds(pid);
  const double all_after = process_cpu_seconds_with_ended_threads(pid);
  const double resident = resident_megabytes(pid);
  const ResidentSplit split = resident_split(pid);
  const bool alive = still_running(pid);
  stop(pid);
  if (!alive || threads_before.empty() || threads_after.empty() || all_before < 0 || all_after < 0 || resident < 0) {
    std::printf("%s: the program ended before it was measured\n", name);
    return 1;
  }
  std::printf("%s: window mapped %.0f ms after start; CPU %.3f s in %.0f idle s (%.2f s with the threads that "
              "ended meanwhile); resident %.1f MB after %.0f s (the GL driver's code %.1f MB of it; libraries %.1f MB, "
              "the program file %.1f MB, anonymous %.1f MB)\n",
              name, mapped * 1000, cpu_seconds_between(threads_before, threads_after), idle, all_after - all_before, resident,
              mapped + settle + idle, split.driver, split.libraries, split.program, split.anonymous);
  return 0;
}
