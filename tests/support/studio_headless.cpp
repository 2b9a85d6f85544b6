// tests/support/studio_headless.cpp — zovra-studio-headless: the Studio's frame function in
// frames without a window, about 30 a second, with the HOME and ZOVR_CORE_URL it is started
// with, until SIGTERM (exit 0). Each instance is one Studio: the state store and the job table
// are process-wide, so two Studios are two processes.
//
// Commands on stdin, one a line, taken between frames:
//   open <path>            opens the root-relative path in a tab (and its project)
//   type <path> <json>     the tab's whole text becomes the JSON string; automatic saving writes it
//   get <key>              prints the state value as one JSON line: {"key":…,"value":…}
//   share <proj> <email>   shares the project with that address, as the Share dialog's OK does;
//                          prints the newest notice: {"ok":true,"toast":…}
//   longest-frame          prints the longest frame since the last ask, in ms: {"ms":…}
//   hold-pull              the next pull waits on its thread once it wrote its files
//   pull-held              prints whether a pull waits there now: {"held":…}
//   release-pull           lets the waiting pull (or the next one) go on
// An unknown or malformed command prints {"error":…}; nothing it is sent stops the program.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "runtime/icon.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "studio/space_pull_work.h"
#include "tests/support/headless.h"
#include "window/toasts.h"

namespace {

std::atomic<bool> g_stop{false};

void on_terminate(int) { g_stop = true; }

// Lines read from stdin by their own thread, taken by the frame loop.
class CommandQueue {
 public:
  void push(std::string line) {
    std::lock_guard hold(lock_);
    lines_.push_back(std::move(line));
  }
  std::deque<std::string> take() {
    std::lock_guard hold(lock_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex lock_;
  std::deque<std::string> lines_;
};

void reply(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void reply_error(std::string_view why) { reply("{" + zv::json_pair("error", why).str() + "}"); }

void type_text(const std::string& args) {
  const size_t space = args.find(' ');
  if (space == std::string::npos) return reply_error("type needs a path and a JSON string");
  const std::string path = args.substr(0, space);
  const std::optional<zv::JsonDoc> doc = zv::parse_json_document(args.substr(space + 1));
  const std::optional<zv::StrValue> text = doc ? doc->string_text() : std::nullopt;
  if (!text) return reply_error("type needs its text as a JSON string");
  if (!zv::state_is("loaded:" + path, "1")) zv::open_tab(path);
  if (!zv::state_is("loaded:" + path, "1")) return reply_error("that file can't be opened");
  zv::state_set("buf:" + path, *text);
  reply(R"({"ok":true})");
}

void share(const std::string& args) {
  const size_t space = args.find(' ');
  if (space == std::string::npos) return reply_error("share needs a project and an address");
  zv::share_project(args.substr(0, space), args.substr(space + 1));
  const std::vector<std::string> shown = zv::prune_toasts(zv::unix_time());
  reply(R"({"ok":true,)" + zv::json_pair("toast", shown.empty() ? "" : shown.back()).str() + "}");
}

double g_longest_frame_ms = 0;  // frame loop only

// A pull held on its own thread after its files are written, before the frame takes them in, for
// the user's keys to meet it there.
class PullHold {
 public:
  void arm() {
    std::lock_guard hold(lock_);
    armed_ = true;
  }
  void release() {
    std::lock_guard hold(lock_);
    armed_ = false;
    changed_.notify_all();
  }
  bool held() {
    std::lock_guard hold(lock_);
    return held_;
  }
  void wait_if_armed() {
    std::unique_lock hold(lock_);
    if (!armed_) return;
    held_ = true;
    changed_.wait(hold, [this] { return !armed_; });
    held_ = false;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool armed_ = false, held_ = false;
};

PullHold& pull_hold() {
  static auto* hold = new PullHold;
  return *hold;
}

void run_command(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string args = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "open" && !args.empty()) {
    zv::open_tab(args);
    reply(R"({"ok":true})");
  } else if (verb == "type") {
    type_text(args);
  } else if (verb == "share") {
    share(args);
  } else if (verb == "longest-frame") {
    reply("{\"ms\":" + std::to_string(g_longest_frame_ms) + "}");
    g_longest_frame_ms = 0;
  } else if (verb == "hold-pull") {
    pull_hold().arm();
    reply(R"({"ok":true})");
  } else if (verb == "pull-held") {
    reply(std::string(R"({"held":)") + (pull_hold().held() ? "true" : "false") + "}");
  } else if (verb == "release-pull") {
    pull_hold().release();
    reply(R"({"ok":true})");
  } else if (verb == "get" && !args.empty()) {
    reply("{" + zv::json_pair("key", args).str() + "," + zv::json_pair("value", zv::state_get(args)).str() + "}");
  } else {
    reply_error("unknown command");
  }
}

}  // namespace

int main() {
  struct sigaction terminate {};
  terminate.sa_handler = on_terminate;
  sigaction(SIGTERM, &terminate, nullptr);
  sigaction(SIGINT, &terminate, nullptr);

  // As the window host starts the Studio.
  zv::install_runtime_error_report();
  zv::app_icon();

  zv::set_pull_written_hook([] { pull_hold().wait_if_armed(); });
  CommandQueue commands;
  // Detached: it may sit in a read when the program ends.
  std::thread([&commands] {
    std::string line;
    while (std::getline(std::cin, line)) commands.push(line);
  }).detach();

  zv::test::Headless ui;
  constexpr auto kFrame = std::chrono::milliseconds(33);
  while (!g_stop) {
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& line : commands.take()) {
      ui.frame([&] { run_command(line); });
    }
    const auto frame_started = std::chrono::steady_clock::now();
    ui.host_frame(zv::frame);
    g_longest_frame_ms = std::max(g_longest_frame_ms, std::chrono::duration<double, std::milli>(
                                                          std::chrono::steady_clock::now() - frame_started).count());
    zv::prune_toasts(zv::unix_time());
    std::this_thread::sleep_until(started + kFrame);
  }
  std::fflush(stdout);
  // Job threads may still run: no static destructors under them.
  _exit(0);
}
