// bench/ai_bench.cpp — the assistant's costs on the frame thread: ai_tick on a frame in which its
// request is still under way, the frame that handles a 100 KB answer with three code blocks (zv,
// zvp and proposal: the check and the report are started, not awaited), and building a request
// of 200 turns with a 50 KB guide (the key read from the key store included). Runs in a
// temporary HOME with the desktop's secret store out of reach; the services are addresses on
// 127.0.0.1 that take connections and never answer. Build in Release to measure; prints medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/ai.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 21;

// A loopback port whose connections the kernel accepts and nobody ever answers.
std::string silent_url() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));  // the socket lives on
}

// Median microseconds of `runs` calls of `step`, each after `prepare` (not timed).
double median_us(int runs, const std::function<void()>& prepare, const std::function<void()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string claude_reply(size_t bytes) {
  std::string answer = "Here you go.\n\n```zv\nfn main():\n";
  while (answer.size() < bytes / 2) answer += "    print(\"a line of the program that fills the answer\")\n";
  answer += "```\n\n```zvp\n# Page\n";
  while (answer.size() < bytes - 200) answer += "- [ ] a task of the page that fills the answer\n";
  answer += "```\n\n```proposal\nfn clamp(x, lo, hi): one test\n```\n";
  return R"({"content":[{"type":"text","text":)" + zv::json_quote(answer).str() + R"(}],"stop_reason":"end_turn"})";
}

}  // namespace

int main() {
  using namespace zv;
  const fs::path home = fs::temp_directory_path() / ("zovra-ai-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "Desktop" / "Zovra Studio" / "demo");
  setenv("HOME", home.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zovra-bench-bus", 1);
  const std::string silent = silent_url();
  for (const char* variable : {"ZOVR_CORE_URL", kAnthropicUrlVariable, kOpenAiUrlVariable})
    setenv(variable, silent.c_str(), 1);
  keychain_set("claude_key", "sk-bench");
  state_set("proj", "demo");

  // A frame while the request is under way: one state read and one job-table query.
  start_http_job("ai", silent + "/v1/messages", "{}", {});
  state_set("ai.phase", "asking");
  const double waiting = median_us(1001, [] {}, [] { ai_tick(); });
  std::printf("ai_tick, request under way:             %8.2f µs (target ≤ 10 µs)\n", waiting);

  const std::string reply = claude_reply(100 * 1024);
  const double answer = median_us(
      kRuns,
      [&] {
        for (const char* key : {"chat", "ai.msgs"}) state_set(key, "");
        state_set("ai.phase", "asking");
        file_finished_job("ai", 200, reply);
      },
      [] { ai_tick(); });
  std::printf("ai_tick, 100 KB answer with 3 blocks:    %8.1f µs (target ≤ 5000 µs)\n", answer);

  state_set("guide", std::string(50 * 1024, 'g'));
  state_set("ai.msgs", "");
  for (int turn = 0; turn < 200; ++turn)
    append_msg(turn % 2 == 0 ? "user" : "assistant", std::string(400, turn % 2 == 0 ? 'q' : 'a'));
  const double request = median_us(kRuns, [] {}, [] { build_ai_request("Claude"); });
  std::printf("request of 200 turns with a 50 KB guide: %8.1f µs (target ≤ 5000 µs)\n", request);

  std::error_code ignored;
  fs::remove_all(home, ignored);
  std::fflush(stdout);
  std::_Exit(0);  // the request threads still wait on the silent port
}
