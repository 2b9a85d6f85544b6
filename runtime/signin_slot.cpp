// runtime/signin_slot.cpp — the sign-in listener: one socket behind one lock, with the browser
// connections it accepted. Nothing here blocks: sockets are non-blocking and a request line is
// gathered over as many polls as it takes.
// Uses POSIX sockets and the runtime's UTF-8 test only.
#include "runtime/signin_slot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/text.h"

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 128;          // connections the system queues before accept
constexpr size_t kAcceptsPerPoll = 256;  // a flood of connections never holds one poll long
constexpr size_t kReadChunk = 4096;

// The fixed first and last pieces of the page around its message.
constexpr std::string_view kPageStart =
    "<html><body style='font-family:-apple-system,Segoe UI,sans-serif;background:#1b1b1b;color:#eee;display:flex;"
    "align-items:center;justify-content:center;height:100vh'><div style='text-align:center'><h2>Zovra Studio</h2><p>";
constexpr std::string_view kPageEnd = "</p></div></body></html>";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Connection {
  int fd = -1;
  std::string got;             // bytes read so far, until the head's blank line
  Clock::time_point deadline;  // when its head must be whole
  RequestHead head;            // what `got` makes of the request
};

struct ListenerSlot {
  std::mutex lock;
  int fd = -1;
  std::vector<Connection> pending;
  int callback_fd = -1;  // the callback's connection, waiting for listen_answer
};

ListenerSlot& slot() {
  static ListenerSlot* leaked = new ListenerSlot();  // lives until exit, like every process table
  return *leaked;
}

// Lock held by the caller for all of these.

void close_connections(ListenerSlot& s) {
  for (const Connection& c : s.pending) ::close(c.fd);
  s.pending.clear();
  if (s.callback_fd >= 0) ::close(s.callback_fd);
  s.callback_fd = -1;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // a browser that went away, or a full buffer: the page is a courtesy
    bytes.remove_prefix(size_t(sent));
  }
}

// Closes after the answer without a reset: what the browser sent beyond the first line is read
// away first, since closing with unread bytes would throw the answer away on the browser's side.
void close_answered(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[kReadChunk];
  for (int round = 0; round < 16; ++round) {
    const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  ::close(fd);
}

// Reads what has arrived, at most up to one byte past the longest head allowed; false when the
// connection is to be dropped (closed, failed, too long or too slow).
bool gather(Connection& c, Clock::time_point now) {
  using Kind = RequestHead::Kind;
  char chunk[kReadChunk];
  while (c.head.kind == Kind::incomplete) {
    const size_t room = kMaxRequestHead + 1 - c.got.size();
    const ssize_t got = ::recv(c.fd, chunk, std::min(room, sizeof chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) return false;  // closed before a whole head, or failed
    c.got.append(chunk, size_t(got));
    c.head = read_request_head(c.got);
  }
  if (c.head.kind == Kind::too_long) return false;
  return c.head.kind != Kind::incomplete || now < c.deadline;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first two words of the line.
void split_request_line(std::string_view line, std::string_view& method, std::string_view& target) {
  std::string_view words[2];
  for (std::string_view& word : words) {
    size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !is_blank(line[end])) ++end;
    word = line.substr(start, end - start);
    line.remove_prefix(end);
  }
  method = words[0];
  target = words[1];
}

// The end of the blank line that closes a head whose first line ends at `line_end`.
size_t head_end(std::string_view got, size_t line_end) {
  for (size_t at = got.find('\n', line_end); at != std::string_view::npos; at = got.find('\n', at + 1)) {
    const size_t next = at + 1;
    if (next < got.size() && got[next] == '\n') return next + 1;
    if (next + 1 < got.size() && got[next] == '\r' && got[next + 1] == '\n') return next + 2;
  }
  return std::string_view::npos;
}

}  // namespace

RequestHead read_request_head(std::string_view got) {
  using Kind = RequestHead::Kind;
  RequestHead head;
  const size_t line_end = got.find('\n');
  if (line_end == std::string_view::npos || line_end + 1 > kMaxRequestLine) {
    head.kind = got.size() >= kMaxRequestLine || line_end != std::string_view::npos ? Kind::too_long : Kind::incomplete;
    return head;
  }
  std::string_view line = got.substr(0, line_end + 1);
  if (!utf8_valid(line)) line = {};
  std::string_view method, target;
  split_request_line(line, method, target);
  if (target.empty() || target.starts_with("/favicon")) {
    head.kind = Kind::unanswered;
    return head;
  }
  if (head_end(got, line_end) == std::string_view::npos) {
    head.kind = got.size() > kMaxRequestHead ? Kind::too_long : Kind::incomplete;
    return head;
  }
  if (method == "GET" && (target == "/" || target.starts_with("/?"))) {
    head.kind = Kind::callback;
    head.target = std::string(target);
  } else {
    head.kind = Kind::not_found;
  }
  return head;
}

ListenOutcome listen_once() {
  auto failed = [](int fd, const char* step) {
    ListenOutcome outcome;
    outcome.failure = std::string(kListenFailure) + " (" + step + ": " + std::strerror(errno) + ")";
    if (fd >= 0) ::close(fd);
    return outcome;
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(fd, "socket");
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failed(fd, "setsockopt");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failed(fd, "bind");
  if (::listen(fd, kBacklog) != 0) return failed(fd, "listen");
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return failed(fd, "getsockname");
  signin_listener_put(fd);
  ListenOutcome outcome;
  outcome.port = ntohs(address.sin_port);
  return outcome;
}

namespace {

// Reads what has arrived on every gathering connection and answers or drops the finished ones;
// the callback's target when it came (the listener is closed then). Lock held by the caller.
std::optional<std::string> take_heads(ListenerSlot& s, Clock::time_point now) {
  using Kind = RequestHead::Kind;
  for (size_t i = 0; i < s.pending.size();) {
    Connection& c = s.pending[i];
    const bool keep = gather(c, now);
    if (keep && c.head.kind == Kind::incomplete) {
      ++i;
      continue;
    }
    const int fd = c.fd;
    RequestHead head = std::move(c.head);
    s.pending.erase(s.pending.begin() + ptrdiff_t(i));
    if (!keep || head.kind == Kind::unanswered) {
      ::close(fd);
      continue;
    }
    if (head.kind == Kind::not_found) {
      send_all(fd, kNotFound);
      close_answered(fd);
      continue;
    }
    // The callback: nothing else is accepted from now on.
    ::close(s.fd);
    s.fd = -1;
    close_connections(s);
    s.callback_fd = fd;
    return std::move(head.target);
  }
  return std::nullopt;
}

// Makes room for one more: the oldest connection that has sent nothing yet goes, else the
// oldest. A browser sends its request at once, so one that has sent part of it stays longest.
void evict_one(ListenerSlot& s) {
  auto victim = std::find_if(s.pending.begin(), s.pending.end(), [](const Connection& c) { return c.got.empty(); });
  if (victim == s.pending.end()) victim = s.pending.begin();
  ::close(victim->fd);
  s.pending.erase(victim);
}

}  // namespace

std::string listen_poll() {
  ListenerSlot& s = slot();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.fd < 0) return {};
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRequestHeadLimitSeconds));
  for (size_t accepts = 0; accepts < kAcceptsPerPoll;) {
    const int accepted = ::accept4(s.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0 && errno == EINTR) continue;
    if (accepted < 0) break;  // nothing pending, or an error that the next poll may not have
    ++accepts;
    if (s.pending.size() >= kMaxPending) {
      // What has arrived is read before anyone is dropped: a flood of connections must not
      // push out the browser's before its request was looked at.
      if (std::optional<std::string> callback = take_heads(s, now)) {
        ::close(accepted);
        return std::move(*callback);
      }
      if (s.pending.size() >= kMaxPending) evict_one(s);
    }
    s.pending.push_back(Connection{accepted, {}, now + limit, {}});
  }
  if (std::optional<std::string> callback = take_heads(s, now)) return std::move(*callback);
  return {};
}

std::string listen_reply(std::string_view message) {
  std::string body(kPageStart);
  body += message;
  body += kPageEnd;
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  reply += std::to_string(body.size());
  reply += "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

void listen_answer(std::string_view message) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(slot().lock);
    fd = slot().callback_fd;
    slot().callback_fd = -1;
  }
  if (fd < 0) return;
  send_all(fd, listen_reply(message));
  close_answered(fd);
}

void signin_listener_put(int listening_fd) {
  int older = -1;
  {
    std::lock_guard<std::mutex> hold(slot().lock);
    older = slot().fd;
    slot().fd = listening_fd;
    close_connections(slot());
  }
  if (older >= 0 && older != listening_fd) ::close(older);
}

int signin_listener_take() {
  std::lock_guard<std::mutex> hold(slot().lock);
  const int fd = slot().fd;
  slot().fd = -1;
  return fd;
}

void signin_listener_close() {
  const int fd = signin_listener_take();
  if (fd >= 0) ::close(fd);
  std::lock_guard<std::mutex> hold(slot().lock);
  close_connections(slot());
}

bool signin_listener_open() {
  std::lock_guard<std::mutex> hold(slot().lock);
  return slot().fd >= 0;
}

}  // namespace zv
