// tests/support/scripted_service.h — what the Studio's service-client tests share: the
// temporary home (tests/support/temp_home.h), the byte helpers (tests/support/bytes.h), a
// scripted HTTP stand-in on 127.0.0.1, and Python's hmac for signatures computed outside our code.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace zv::test {

// [SECTION] Python's hmac

// Runs /usr/bin/python3 with the script and arguments (no shell) and returns its standard output
// without the final line feed.
inline std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";  // no other child keeps it open
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv_text{"/usr/bin/python3", "-c", script};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int spawned = posix_spawn(&child, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[4096];
  ssize_t got;
  while (spawned == 0 && (got = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
  close(out[0]);
  if (spawned == 0) waitpid(child, nullptr, 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// HMAC-SHA256 of path|ts|nonce|sha256(body) under the hex secret, by Python's hmac module.
inline std::string python_request_signature(const std::string& secret, const std::string& path, const std::string& ts,
                                            const std::string& nonce, const std::string& body) {
  static const std::string script =
      "import hashlib, hmac, os, sys\n"
      "key, path, ts, nonce, body = (os.fsencode(a) for a in sys.argv[1:6])\n"
      "message = b'|'.join([path, ts, nonce, hashlib.sha256(body).hexdigest().encode()])\n"
      "print(hmac.new(bytes.fromhex(key.decode()), message, hashlib.sha256).hexdigest())\n";
  return run_python(script, {secret, path, ts, nonce, body});
}

// HMAC-SHA256 of "session|id|ts|nonce" under the hex secret, by Python's hmac module.
inline std::string python_session_signature(const std::string& secret, const std::string& id, const std::string& ts,
                                            const std::string& nonce) {
  static const std::string script =
      "import hashlib, hmac, os, sys\n"
      "key, rest = sys.argv[1], [os.fsencode(a) for a in sys.argv[2:5]]\n"
      "print(hmac.new(bytes.fromhex(key), b'|'.join([b'session'] + rest), hashlib.sha256).hexdigest())\n";
  return run_python(script, {secret, id, ts, nonce});
}

// [SECTION] A scripted HTTP stand-in

// Answers one request per connection on 127.0.0.1 with replies queued per path (or a path's
// standing reply, else 404), and records every request. Its thread wakes every 50 ms to see
// whether it should stop, and gives each connection at most 5 seconds.
class LoopbackService {
 public:
  struct Request {
    std::string path;
    std::vector<std::string> headers;  // "Name: value" as received
    std::string body;
    // The value of the first header of that name (ASCII case ignored); "" when absent.
    std::string header(std::string_view name) const {
      for (const std::string& line : headers) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < colon; ++i) same = same && std::tolower(line[i]) == std::tolower(name[i]);
        if (!same) continue;
        size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
      }
      return {};
    }
  };
  struct Reply {
    int status = 200;
    std::string body = "{}";
  };

  LoopbackService() {
    listener_ = listen_loopback(&port_);
    if (listener_ < 0) ADD_FAILURE() << "the stand-in could not listen";
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackService() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void queue(const std::string& path, Reply reply) {
    std::lock_guard hold(lock_);
    queued_[path].push_back(std::move(reply));
  }
  void standing(const std::string& path, Reply reply) {
    std::lock_guard hold(lock_);
    standing_[path] = std::move(reply);
  }
  // Called on the stand-in's thread for every request before it is answered.
  void on_request(std::function<void(const Request&)> hook) {
    std::lock_guard hold(lock_);
    hook_ = std::move(hook);
  }
  std::vector<Request> requests(const std::string& path = "") const {
    std::lock_guard hold(lock_);
    std::vector<Request> picked;
    for (const Request& r : log_)
      if (path.empty() || r.path == path) picked.push_back(r);
    return picked;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      timeval limit{5, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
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
    Request request;
    size_t line_end = bytes.find("\r\n");
    std::string first = bytes.substr(0, line_end);
    size_t space = first.find(' ');
    request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    size_t content_length = 0;
    for (size_t at = line_end + 2; at < head_end;) {
      size_t end = bytes.find("\r\n", at);
      request.headers.push_back(bytes.substr(at, end - at));
      at = end + 2;
    }
    if (std::string length = request.header("Content-Length"); !length.empty()) content_length = std::stoul(length);
    request.body = bytes.substr(head_end + 4);
    while (request.body.size() < content_length) {
      ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      request.body.append(chunk, size_t(got));
    }
    std::function<void(const Request&)> hook;
    Reply reply{404, R"({"error":"no such path"})"};
    {
      std::lock_guard hold(lock_);
      log_.push_back(request);
      hook = hook_;
      if (auto q = queued_.find(request.path); q != queued_.end() && !q->second.empty()) {
        reply = q->second.front();
        q->second.pop_front();
      } else if (auto s = standing_.find(request.path); s != standing_.end()) {
        reply = s->second;
      }
    }
    if (hook) hook(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    for (size_t sent = 0; sent < out.size();) {
      ssize_t put = send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return;
      sent += size_t(put);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, Reply> standing_;
  std::function<void(const Request&)> hook_;
  std::vector<Request> log_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
inline int closed_loopback_port() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

}  // namespace zv::test
