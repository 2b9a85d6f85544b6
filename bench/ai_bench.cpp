// bench/ai_bench.cpp — the assistant's costs on the frame thread: ai_tick on a frame in which its
// request is still under way, the frame that handles a 100 KB answer with three code blocks (zv,
// zvp and proposal: the check and the report are started, not awaited), and building a request
// of 200 turns with a 50 KB guide (the key read from the key store included); and the panel's
// frame (build and render without a window) with a chat of 200 entries holding 50 code blocks,
// idle and while typing in the chat box, and with a prose answer of 64 KB and of 1 MB; and the
// intake frame (the tick and the panel of the frame an answer arrives in) of the 100 KB answer and
// of a 1 MB prose answer, its median and its slowest run. Runs in a temporary HOME with the
// desktop's secret store out of reach; the services are addresses on 127.0.0.1 that take
// connections and never answer. Build in Release to measure; prints medians unless said.
#include <arpa/inet.h>
#include <time.h>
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

#include "bench/figures.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "window/icons.h"
#include "window/labels.h"
#include "tests/support/headless.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kRuns = zv::bench::runs(21);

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

double thread_cpu_us();

// Median microseconds of `runs` calls of `step`, each after `prepare` (not timed); the median
// of the thread's CPU time in `cpu` when given.
double median_us(int runs, const std::function<void()>& prepare, const std::function<void()>& step,
                 double* cpu = nullptr) {
  std::vector<double> times, cpu_times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const double cpu_start = thread_cpu_us();
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    cpu_times.push_back(thread_cpu_us() - cpu_start);
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  if (cpu) *cpu = cpu_times[cpu_times.size() / 2];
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

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// 200 entries, every fourth an answer with a 16-line program.
void fill_chat() {
  std::string program = "fn main():\n";
  for (int line = 0; line < 15; ++line)
    program += "    let total = total + " + std::to_string(line) + "  # add the next step to the sum\n";
  for (int entry = 0; entry < 200; ++entry) {
    if (entry % 4 == 3) {
      zv::chat_log_append("Claude", "Here is the program.\n```zv\n" + program + "```\nIt adds the steps up.");
    } else {
      zv::chat_log_append(entry % 2 == 0 ? "you" : "Claude",
                          "A sentence of the conversation that is long enough to wrap across the panel's width.");
    }
  }
}

// Median frame CPU time of the panel in a 380-point column, build and render; `before` runs ahead
// of each frame, untimed.
double panel_frame_us(zv::test::Headless& ui, const std::function<void()>& before) {
  const int kWarmUp = zv::bench::runs(10, 2), kFrames = zv::bench::runs(200, 5);
  std::vector<double> times;
  for (int i = 0; i < kWarmUp + kFrames; ++i) {
    before();
    const double start = thread_cpu_us();
    ui.frame([] { zv::column(380, zv::ai_panel); });
    if (i >= kWarmUp) times.push_back(thread_cpu_us() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void panel_figures() {
  zv::test::Headless ui(true);
  for (const char* key : {"chat", "ai.msgs", "ai.phase", "chat.box"}) zv::state_set(key, "");
  fill_chat();
  const double idle = panel_frame_us(ui, [] {});
  std::printf("panel frame, 200 entries, 50 code blocks: %8.1f µs idle (target ≤ 4000 µs)\n", idle);
  const std::vector<size_t> answers = zv::bench::brief() ? std::vector<size_t>{size_t(64) << 10}
                                                         : std::vector<size_t>{size_t(64) << 10, size_t(1) << 20};
  for (const size_t bytes : answers) {
    for (const char* key : {"chat", "ai.msgs", "ai.phase"}) zv::state_set(key, "");
    std::string prose;
    for (int i = 0; prose.size() < bytes; ++i) {
      prose += "A sentence of a long answer, number " + std::to_string(i) + ", that wraps across the panel.";
      prose += i % 8 == 7 ? "\n\n" : " ";
    }
    zv::chat_log_append("you", "Explain everything.");
    zv::chat_log_append("Claude", prose);
    std::printf("panel frame, a %4zu KB prose answer:      %8.1f µs idle (target ≤ 4000 µs with 1 MB)\n", bytes >> 10,
                panel_frame_us(ui, [] {}));
  }
  for (const char* key : {"chat", "ai.msgs", "ai.phase"}) zv::state_set(key, "");
  fill_chat();

  // A click into the chat box, just above the send button under it, then a key a frame (the
  // toolkit's own first frames for the field's window take no clicks).
  zv::set_script_active();
  ui.frame([] { zv::column(380, zv::ai_panel); });
  zv::label_turnover();
  zv::Vec2 field{720, 830};  // the column stands in the middle of the display
  for (const zv::LabelEntry& entry : zv::previous_labels())
    if (entry.text == zv::icon("send").view()) field = {720, entry.rect.top - 30};
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(field.x, field.y);
  for (int step = 0; step < 4; ++step) {
    if (step == 1 || step == 2) io.AddMouseButtonEvent(0, step == 1);
    ui.frame([] { zv::column(380, zv::ai_panel); });
  }
  io.AddMousePosEvent(-1, -1);
  const double typing = panel_frame_us(ui, [&] { io.AddInputCharacter('a'); });
  const size_t typed = zv::state_get("chat.box").size();
  std::printf("panel frame, same chat, typing:           %8.1f µs (target ≤ 4000 µs; %zu keys reached the box)\n",
              typing, typed);
  for (const char* key : {"chat", "chat.box"}) zv::state_set(key, "");
}

// A reply whose answer is prose of that many bytes, in paragraphs.
std::string prose_reply(size_t bytes) {
  std::string prose;
  for (int i = 0; prose.size() < bytes; ++i) {
    prose += "A sentence of a long answer, number " + std::to_string(i) + ", that wraps across the panel.";
    prose += i % 8 == 7 ? "\n\n" : " ";
  }
  return R"({"content":[{"type":"text","text":)" + zv::json_quote(prose).str() + R"(}],"stop_reason":"end_turn"})";
}

// The frame in which the answer arrives (ai_tick, then the panel showing it: the intake) and the
// frame after it, CPU time of the window thread, median and slowest of the runs. The reply is
// filed as its job's thread files it: parsed and made ready there.
void answer_frame_figures(const std::string& reply, const char* what) {
  zv::test::Headless ui(true);
  std::vector<double> arrival, after;
  for (int run = 0; run < kRuns; ++run) {
    for (const char* key : {"chat", "ai.msgs", "chat.box"}) zv::state_set(key, "");
    ui.frame([] { zv::column(380, zv::ai_panel); });
    zv::state_set("ai.phase", "asking");
    zv::file_finished_job("ai", 200, reply, 0, zv::ai_answer_preparer("Claude"));
    double start = thread_cpu_us();
    ui.frame([] {
      zv::ai_tick();
      zv::column(380, zv::ai_panel);
    });
    arrival.push_back(thread_cpu_us() - start);
    start = thread_cpu_us();
    ui.frame([] {
      zv::ai_tick();
      zv::column(380, zv::ai_panel);
    });
    after.push_back(thread_cpu_us() - start);
  }
  std::sort(arrival.begin(), arrival.end());
  std::sort(after.begin(), after.end());
  std::printf("intake frame of %s: %8.1f µs median, %8.1f µs slowest (tick and panel)\n", what,
              arrival[arrival.size() / 2], arrival.back());
  std::printf("frame after it:                          %8.1f µs (target ≤ 4000 µs)\n", after[after.size() / 2]);
  zv::state_set("ai.phase", "");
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
  const double waiting = median_us(zv::bench::runs(1001), [] {}, [] { ai_tick(); });
  std::printf("ai_tick, request under way:             %8.2f µs (target ≤ 10 µs)\n", waiting);

  const std::string reply = claude_reply(100 * 1024);
  double answer_cpu = 0;
  const double answer = median_us(
      kRuns,
      [&] {
        for (const char* key : {"chat", "ai.msgs"}) state_set(key, "");
        state_set("ai.phase", "asking");
        file_finished_job("ai", 200, reply, 0, ai_answer_preparer("Claude"));
      },
      [] { ai_tick(); }, &answer_cpu);
  std::printf("ai_tick, 100 KB answer with 3 blocks:    %8.1f µs (target ≤ 5000 µs; %.1f µs of CPU time)\n", answer,
              answer_cpu);

  state_set("guide", std::string(50 * 1024, 'g'));
  state_set("ai.msgs", "");
  for (int turn = 0; turn < 200; ++turn)
    append_msg(turn % 2 == 0 ? "user" : "assistant", std::string(400, turn % 2 == 0 ? 'q' : 'a'));
  const double request = median_us(kRuns, [] {}, [] { build_ai_request("Claude"); });
  std::printf("request of 200 turns with a 50 KB guide: %8.1f µs (target ≤ 5000 µs)\n", request);

  panel_figures();
  answer_frame_figures(reply, "a 100 KB answer, 3 blocks");
  answer_frame_figures(prose_reply(size_t(1) << 20), "a 1 MB prose answer   ");
  std::printf("(targets: ≤ 5000 µs for 100 KB, ≤ 16000 µs for 1 MB)\n");

  std::error_code ignored;
  fs::remove_all(home, ignored);
  std::fflush(stdout);
  std::_Exit(0);  // the request threads still wait on the silent port
}
