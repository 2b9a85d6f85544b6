// bench/os_bench.cpp — figures for the runtime's operating-system paths: a shell job of `true`
// from start_shell_job until job_ready, a 1 KB POST through http_post to a loopback server on a
// thread of this program, and write_file of 1 MB. Build in Release to measure; prints medians,
// checks nothing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "runtime/files.h"
#include "runtime/http.h"
#include "runtime/jobs.h"
#include "runtime/process.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kJobRuns = zv::bench::runs(200);    // shell jobs timed
const int kHttpRuns = zv::bench::runs(500);   // requests timed
const int kWriteRuns = zv::bench::runs(50);   // 1 MB writes timed
const int kWarmUp = zv::bench::runs(10, 1);      // untimed rounds before each figure
constexpr std::chrono::microseconds kPollInterval{100};  // between job_ready calls

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Answers every request on 127.0.0.1 with a two-byte body and closes, as a small service does.
int start_loopback_server() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("loopback server");
    std::exit(1);
  }
  std::thread([listener] {
    // Bounded: one connection per timed or warm-up request, then the thread ends.
    for (int served = 0; served < kHttpRuns + kWarmUp; ++served) {
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char chunk[4096];
      size_t body_start = std::string::npos, body_length = 0;
      while (true) {
        const ssize_t got = ::read(connection, chunk, sizeof chunk);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
        if (body_start == std::string::npos) {
          const size_t head_end = request.find("\r\n\r\n");
          if (head_end == std::string::npos) continue;
          body_start = head_end + 4;
          const size_t field = request.find("Content-Length: ");
          body_length = field == std::string::npos ? 0 : std::strtoul(request.c_str() + field + 16, nullptr, 10);
        }
        if (request.size() >= body_start + body_length) break;
      }
      static constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(connection, kReply, sizeof kReply - 1);
      ::close(connection);
    }
    ::close(listener);
  }).detach();
  return ntohs(address.sin_port);
}

// Polled the way a frame loop polls (not a spinning reader that competes with the job's thread).
double shell_job_ms() {
  const zv::ListValue args{zv::StrValue("-c"), zv::StrValue("true")};
  std::vector<double> runs;
  for (int i = 0; i < kJobRuns + kWarmUp; ++i) {
    const auto start = Clock::now();
    zv::start_shell_job("bench", "/", args);
    while (!zv::job_ready("bench")) std::this_thread::sleep_for(kPollInterval);
    if (i >= kWarmUp) runs.push_back(ms_since(start));
  }
  return median(runs);
}

// The same program run directly on this thread: what the operating system's spawn costs alone.
double spawn_alone_ms() {
  zv::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"/bin/sh", "-c", "true"};
  std::vector<double> runs;
  for (int i = 0; i < kJobRuns + kWarmUp; ++i) {
    const auto start = Clock::now();
    (void)zv::run_process(spec);
    if (i >= kWarmUp) runs.push_back(ms_since(start));
  }
  return median(runs);
}

double http_post_ms() {
  const std::string url = "http://127.0.0.1:" + std::to_string(start_loopback_server()) + "/v1/bench";
  const std::string body(1024, 'b');
  const zv::ListValue headers{zv::StrValue("Authorization: Bearer bench")};
  std::vector<double> runs;
  for (int i = 0; i < kHttpRuns + kWarmUp; ++i) {
    const auto start = Clock::now();
    const zv::StrValue reply = zv::http_post(url, body, headers);
    if (i >= kWarmUp) runs.push_back(ms_since(start));
    if (zv::last_http_status() != 200 || reply != "ok") {
      std::fprintf(stderr, "http_post failed: %lld %s\n", static_cast<long long>(zv::last_http_status()), reply.str().c_str());
      std::exit(1);
    }
  }
  return median(runs);
}

double write_file_ms() {
  char folder[] = "/tmp/zv-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::exit(1);
  const std::string path = std::string(folder) + "/one-megabyte.txt";
  const std::string text(1 << 20, 'w');
  std::vector<double> runs;
  for (int i = 0; i < kWriteRuns + kWarmUp; ++i) {
    const auto start = Clock::now();
    zv::write_file(path, text);
    if (i >= kWarmUp) runs.push_back(ms_since(start));
  }
  ::unlink(path.c_str());
  ::rmdir(folder);
  return median(runs);
}

}  // namespace

int main() {
  zv::http_global_init();
  // The machine's proxy settings would send the loopback request elsewhere.
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) ::unsetenv(name);
  std::printf("start_shell_job(true) to job_ready   median %8.3f ms  (target <= 5 ms)\n", shell_job_ms());
  std::printf("  of which spawning sh -c true alone  median %8.3f ms\n", spawn_alone_ms());
  std::printf("http_post 1 KB, loopback plain HTTP  median %8.3f ms  (target <= 2 ms)\n", http_post_ms());
  std::printf("write_file 1 MB                      median %8.3f ms\n", write_file_ms());
  return 0;
}
