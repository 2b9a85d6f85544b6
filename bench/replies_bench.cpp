// bench/replies_bench.cpp — frame time of the shell's service replies: the frame in which
// poll_space_list or poll_advances handles a finished reply of about 1 MB and 10 MB, for a real
// list and for a text where the list belongs; and of opening the largest file the editor accepts. The replies come from a one-thread HTTP server on
// 127.0.0.1 inside this program; only the handling frame is timed. Runs in a temporary HOME
// without a device record (no session requests). Build in Release to measure; prints medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kRuns = zv::bench::runs(7);              // handled replies timed per figure
constexpr int kKnownSpaces = 20;       // projects already bound to a listed space
constexpr size_t kSpaceItemBytes = 1000;  // bytes of one listed space, padding included

// Answers every request on 127.0.0.1 with the reply it currently holds.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();  // ends with the process
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_reply(std::string body) {
    std::lock_guard hold(lock_);
    body_ = std::move(body);
  }

 private:
  void serve() {
    for (;;) {
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      close(connection);
    }
  }
  void answer(int connection) {
    std::string bytes;
    char chunk[65536];
    size_t head_end;
    while ((head_end = bytes.find("\r\n\r\n")) == std::string::npos) {
      ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      bytes.append(chunk, size_t(got));
    }
    std::string body;
    {
      std::lock_guard hold(lock_);
      body = body_;
    }
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < out.size();) {
      ssize_t put = send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return;
      sent += size_t(put);
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::string body_ = "{}";
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A space list of about `bytes` bytes whose spaces are all on this computer already, each item
// padded with a member the Studio does not read.
std::string space_list(size_t bytes) {
  std::string reply = "{\"spaces\":[";
  for (size_t i = 0; reply.size() < bytes; ++i) {
    if (i > 0) reply += ',';
    const std::string id = "space-" + std::to_string(i % kKnownSpaces);
    reply += "{\"space\":\"" + id + "\",\"name\":\"Team " + id + "\",\"about\":\"";
    reply += std::string(kSpaceItemBytes - 60, 'a');
    reply += "\"}";
  }
  return reply + "]}";
}

// Advance notices of about `bytes` bytes: a total and a list of new advances.
std::string advances(size_t bytes) {
  std::string reply = "{\"total\":12,\"new\":[";
  for (size_t i = 0; reply.size() < bytes; ++i) {
    if (i > 0) reply += ',';
    reply += "{\"title\":\"Faster loops number " + std::to_string(i) + "\",\"version\":\"0.17\"}";
  }
  return reply + "]}";
}

// The member holds a text of about `bytes` bytes that starts with "[".
std::string text_for_list(const char* member, size_t bytes) {
  return std::string("{\"") + member + "\":\"[" + std::string(bytes, '{') + "\"}";
}

// Starts the request through the poll step, waits for the reply, then times the step's frame.
double handling_ms(ReplyServer& server, const std::string& reply, const char* phase_key, const char* next_key,
                   const char* job, void (*poll)()) {
  server.set_reply(reply);
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    zv::state_set(phase_key, "");
    zv::state_set(next_key, "1.0");
    zv::state_set("popup", "");
    poll();
    while (!zv::job_ready(job)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    zv::json_valid("{}");  // the reply is new to the JSON cache, as a changed reply would be
    const auto start = Clock::now();
    poll();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(times);
}

}  // namespace

int main() {
  const zv::test::TempHome temp_home;  // the desktop's session bus and proxies out of reach
  const fs::path home = temp_home.path();
  const fs::path studio = home / "Desktop" / "Zovra Studio";
  for (int i = 0; i < kKnownSpaces; ++i) {
    fs::create_directories(studio / ("team " + std::to_string(i)) / ".zovr");
    std::ofstream(studio / ("team " + std::to_string(i)) / ".zovr" / "space.txt") << "space-" << i;
  }
  ReplyServer server;
  setenv("ZOVR_CORE_URL", server.url().c_str(), 1);

  struct Figure {
    const char* what;
    std::function<std::string(size_t)> reply;
    const char* phase_key;
    const char* next_key;
    const char* job;
    void (*poll)();
  };
  const Figure figures[] = {
      {"space list, real list      ", space_list, "spl.phase", "spl.next", "spl", zv::poll_space_list},
      {"space list, text for a list", [](size_t n) { return text_for_list("spaces", n); }, "spl.phase", "spl.next", "spl",
       zv::poll_space_list},
      {"advances, real list        ", advances, "adv.phase", "adv.next", "adv", zv::poll_advances},
      {"advances, text for a list  ", [](size_t n) { return text_for_list("new", n); }, "adv.phase", "adv.next", "adv",
       zv::poll_advances},
  };
  for (const Figure& f : figures) {
    const std::vector<size_t> sizes = zv::bench::brief() ? std::vector<size_t>{size_t{1} << 16}
                                                         : std::vector<size_t>{size_t{1} << 20, size_t{10'000'000}};
    for (size_t bytes : sizes) {
      const std::string reply = f.reply(bytes);
      const double ms = handling_ms(server, reply, f.phase_key, f.next_key, f.job, f.poll);
      std::printf("%s %9zu bytes: %8.2f ms median frame (target <= 50 for 10 MB)\n", f.what, reply.size(), ms);
    }
  }
  // The largest file a tab takes: lines of source text up to the limit, read by open_tab.
  std::string big;
  const std::string line = "    print(\"a line of the largest file the editor opens\", 12345)\n";
  const size_t limit = zv::bench::brief() ? size_t{1} << 20 : zv::kTextFileLimit;
  while (big.size() + line.size() <= limit) big += line;
  std::ofstream(studio / "team 0" / "big.zv", std::ios::binary) << big;
  std::vector<double> opens;
  for (int i = 0; i < kRuns; ++i) {
    zv::close_tab("team 0/big.zv");
    const auto start = Clock::now();
    zv::open_tab("team 0/big.zv");
    opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(opens.begin(), opens.end());
  std::printf("opening a %zu-byte file (the largest a tab takes): %8.2f ms median frame\n", big.size(),
              opens[opens.size() / 2]);
  return 0;
}
