// bench/terminal_bench.cpp — prints the terminal's ingest rate (output fed through the screen
// model, and end to end through a pty), libvterm's own rate on the same bytes as the floor the
// emulator sets, and the syntax highlighter's throughput on a 10,000-line Zovra file. Plain C++;
// run a release build.
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "window/editor/highlight.h"
#include "window/terminal/terminal_screen.h"
#include "window/terminal/terminal_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 16384;  // what the reader thread reads at once

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Typical program output: 80-column lines of words, every fourth line with colours.
std::string sample_output(size_t bytes, bool coloured) {
  std::string out;
  out.reserve(bytes + 200);
  const char* words[] = {"build", "src/main.zv", "ok", "warning:", "compiling", "0.42s", "tests", "passed"};
  for (size_t line = 0; out.size() < bytes; ++line) {
    size_t start = out.size();
    if (coloured && line % 4 == 0) out += "\x1b[1;38;5;196m";
    for (size_t w = 0; out.size() - start < 76; ++w) {
      out += words[(line + w) % 8];
      out += ' ';
      if (coloured && line % 4 == 0 && w == 2) out += "\x1b[0;48;5;244m";
    }
    if (coloured && line % 4 == 0) out += "\x1b[0m";
    out += "\r\n";
  }
  return out;
}

double screen_ingest_mb_per_s(const std::string& output) {
  zv::TerminalScreen screen(50, 200);
  std::mutex lock;
  auto start = Clock::now();
  for (size_t at = 0; at < output.size(); at += kChunk) {
    std::lock_guard<std::mutex> hold(lock);
    screen.feed(std::string_view(output).substr(at, kChunk));
    screen.take_replies();
  }
  return double(output.size()) / 1e6 / seconds_since(start);
}

// libvterm alone, with no callbacks of ours: its parser and state with its own screen (which
// copies the whole grid on every scroll), or with no screen at all (the part the model uses).
double libvterm_ingest_mb_per_s(const std::string& output, bool with_screen) {
  VTerm* vt = vterm_new(50, 200);
  vterm_set_utf8(vt, 1);
  if (with_screen) {
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
  } else {
    vterm_state_reset(vterm_obtain_state(vt), 1);
  }
  auto start = Clock::now();
  for (size_t at = 0; at < output.size(); at += kChunk) {
    vterm_input_write(vt, output.data() + at, std::min(kChunk, output.size() - at));
  }
  double rate = double(output.size()) / 1e6 / seconds_since(start);
  vterm_free(vt);
  return rate;
}

double pty_ingest_mb_per_s(const std::string& output) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("zovra-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "output.txt", std::ios::binary) << output;
  std::ofstream(folder / "run") << "#!/bin/sh\nstty raw\ncat output.txt\n";
  fs::permissions(folder / "run", fs::perms::owner_all);

  auto& registry = zv::TerminalRegistry::instance();
  auto start = Clock::now();
  zv::TerminalSession* session;
  {
    auto held = registry.lock();
    session = registry.find_or_start(held, "bench", folder.string(), (folder / "run").string(), 50, 200).session;
  }
  if (session == nullptr) return 0;
  while (session->alive() && seconds_since(start) < 120) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double rate = double(output.size()) / 1e6 / seconds_since(start);
  zv::terminal_close(zv::StrValue("bench"));
  fs::remove_all(folder);
  return rate;
}

// A 10,000-line Zovra file of functions, loops, strings, numbers and comments.
std::string sample_source(int lines) {
  const char* body[] = {
      "# running totals of the scores, kept per player",
      "fn total(scores: list, limit: int) -> float {",
      "  let sum: float = 0.0",
      "  for s in scores {",
      "    if s > limit and not skip(s) { sum = sum + float(s) * 1.5e2 }",
      "  }",
      "  print(\"total: {sum} \\\"points\\\"\")  # shown in the panel",
      "  return sum",
      "}",
      "@gpu par fn scale(v: float) -> float { return v * 0x1F }",
  };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += body[i % 10];
    out += '\n';
  }
  return out;
}

template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    times.push_back(seconds_since(start) * 1000.0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const size_t bytes = zv::bench::brief() ? 1u << 17 : 64u << 20;
  std::string plain = sample_output(bytes, false);
  std::string coloured = sample_output(bytes, true);
  std::printf("libvterm alone, its screen, plain text:        %7.1f MB/s\n", libvterm_ingest_mb_per_s(plain, true));
  std::printf("libvterm alone, its screen, coloured text:     %7.1f MB/s\n", libvterm_ingest_mb_per_s(coloured, true));
  std::printf("libvterm alone, no screen, plain text:         %7.1f MB/s (the floor under the model)\n", libvterm_ingest_mb_per_s(plain, false));
  std::printf("libvterm alone, no screen, coloured text:      %7.1f MB/s\n", libvterm_ingest_mb_per_s(coloured, false));
  std::printf("terminal ingest, screen model, plain text:      %7.1f MB/s (target >= 60)\n", screen_ingest_mb_per_s(plain));
  std::printf("terminal ingest, screen model, coloured text:   %7.1f MB/s (target >= 60)\n", screen_ingest_mb_per_s(coloured));
  std::printf("terminal ingest, through a pty and the reader:  %7.1f MB/s (target >= 40)\n", pty_ingest_mb_per_s(coloured));

  std::string source = sample_source(zv::bench::brief() ? 1000 : 10000);
  size_t runs = 0;
  double ms = median_ms(zv::bench::runs(21), [&] { runs = zv::highlight_source(source, 800.0f, true).runs.size(); });
  std::printf("highlight_source, 10,000 lines (%zu bytes, %zu runs): %.2f ms (%.1f MB/s)\n", source.size(), runs, ms,
              double(source.size()) / 1e3 / ms);
  return 0;
}
