// tests/support/local_core.h — starts tools/zovra_core_local.py (or another stand-in over its
// server, such as tools/ai_apis_local.py) on 127.0.0.1 with a port it picks and a temporary state
// folder, for tests and benchmarks; stops it and removes the folder at the
// end. Talks to its /_control/ interface with the runtime's HTTP client and the control token the
// service wrote to its state folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/http.h"
#include "tests/support/eventually.h"

extern char** environ;

namespace zv::test {

// The local stand-ins of the two AI services, started the same way.
inline constexpr std::string_view kAiApisLauncher = "tools/ai_apis_local.py";

class LocalZovraCore {
 public:
  // `source_dir` is the repository's top folder; `launcher` the stand-in's program inside it.
  // Check started() before use.
  explicit LocalZovraCore(const std::string& source_dir, std::string_view launcher = "tools/zovra_core_local.py") {
    const std::string program = source_dir + "/" + std::string(launcher);
    if (!std::filesystem::exists(program)) {
      problem_ = program + " is not there";
      return;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "zovra-core-state-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
      problem_ = "mkdtemp failed";
      return;
    }
    state_dir_ = folder;
    int out[2];
    // Close-on-exec: a child another thread spawns meanwhile must not keep the service's output
    // open, or the drain would wait for its end forever.
    if (pipe2(out, O_CLOEXEC) != 0) {
      problem_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{"/usr/bin/python3", program, "--state", state_dir_, "--port", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      pid_ = 0;
      problem_ = "couldn't start python3";
      return;
    }
    output_fd_ = out[0];
    const std::string first = read_first_line(std::chrono::seconds(20));
    const std::string marker = "listening on ";
    size_t at = first.find(marker);
    if (at == std::string::npos) {
      problem_ = "no address in its first line: " + first;
      return;
    }
    std::ifstream token_file(state_dir_ + "/control.token");
    std::getline(token_file, token_);
    if (token_.empty()) {
      problem_ = "no control token in " + state_dir_ + "/control.token";
      return;
    }
    url_ = first.substr(at + marker.size());
    drain_ = std::thread([this] { drain(); });
  }
  ~LocalZovraCore() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const bool ended = poll_until([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5));
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (drain_.joinable()) drain_.join();
    if (output_fd_ >= 0) close(output_fd_);
    if (!state_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(state_dir_, ignored);
    }
  }
  LocalZovraCore(const LocalZovraCore&) = delete;
  LocalZovraCore& operator=(const LocalZovraCore&) = delete;

  bool started() const { return !url_.empty(); }
  const std::string& problem() const { return problem_; }
  const std::string& url() const { return url_; }
  // The folder the service keeps its state in (the local Zovra Core's advances.jsonl, …).
  const std::string& state_dir() const { return state_dir_; }

  // The advance reports the local Zovra Core has kept in its advances.jsonl, one JSON text each.
  // Whole lines only: the service appends a long report in more than one write, so the last line
  // may still be growing.
  std::vector<std::string> kept_advances() const {
    std::ifstream file(state_dir_ + "/advances.jsonl", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  // POST /_control/<name> with this run's token; the reply's status and body.
  HttpReply control(const std::string& name, const std::string& body = "{}") const {
    return http_request(url_ + "/_control/" + name, body, {"X-Control-Token: " + token_});
  }
  // The lines it printed after its first one (e-mailed codes).
  std::vector<std::string> printed() {
    std::lock_guard hold(lock_);
    return lines_;
  }

 private:
  std::string read_first_line(std::chrono::seconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{output_fd_, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      if (read(output_fd_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void drain() {
    std::string line;
    char chunk[4096];
    ssize_t got;
    while ((got = read(output_fd_, chunk, sizeof chunk)) > 0) {
      std::lock_guard hold(lock_);
      for (ssize_t i = 0; i < got; ++i) {
        if (chunk[i] != '\n') {
          line += chunk[i];
          continue;
        }
        lines_.push_back(line);
        line.clear();
      }
    }
  }

  pid_t pid_ = 0;
  int output_fd_ = -1;
  std::string state_dir_;
  std::string url_;
  std::string token_;
  std::string problem_;
  std::thread drain_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace zv::test
