// runtime/process.h — start a program with posix_spawn and collect its output. Shared by the
// background jobs and the URL launcher. Safe on any thread; never raises a runtime error.
//
// Every child gets /dev/null as standard input, only descriptors 0-2 (everything else is closed
// in the child, whatever the parent leaked), default signal dispositions and an empty signal
// mask. The program is never looked up in PATH and never run through a shell by this code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr size_t kOutputCapBytes = size_t{16} << 20;  // per stream; the rest is read and dropped
inline constexpr std::string_view kOutputCutNote = "\n[output cut off after 16 MiB]\n";

struct ProcessSpec {
  std::string program;            // path of the executable, used as it is
  std::vector<std::string> argv;  // argv[0] first
  std::string working_dir;        // empty: the caller's working directory
  bool capture_output = true;     // false: stdout and stderr go to /dev/null
  bool own_group = false;         // the child leads a process group of its own (its id: the pid)
  std::function<void(int pid)> started;  // told the child's pid once it runs, before the wait
};

struct ProcessResult {
  bool started = false;
  int start_error = 0;     // errno when the program could not be started or collecting failed
  int64_t status = -1;     // exit code 0..255; -1 when a signal ended it
  std::string output;      // stdout then stderr, each lossy UTF-8 and capped (with kOutputCutNote)
};

// Runs the program to its end; with capture, both pipes are drained together until both close.
ProcessResult run_process(const ProcessSpec& spec);

// The first executable file called `name` in the directories of PATH; empty when none.
std::string find_in_path(std::string_view name);

// Opens a URL or path with the desktop's default handler (xdg-open, given the URL as its one
// argument). Returns at once; every failure is ignored.
void open_url(std::string_view url);

}  // namespace zv
