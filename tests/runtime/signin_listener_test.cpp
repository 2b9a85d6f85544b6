// The sign-in listener with real sockets: what counts as the browser's callback, what is
// answered or closed unanswered, the page's bytes, and connections that must not hold a frame.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/signin_slot.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_client.h"

namespace zv {
namespace {

using test::connect_loopback;
using test::receive_until_closed;
using test::send_text;
using Clock = std::chrono::steady_clock;

constexpr const char* kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

int open_listener() {
  const ListenOutcome opened = listen_once();
  EXPECT_GT(opened.port, 0) << opened.failure;
  EXPECT_EQ(opened.failure, "");
  return opened.port;
}

// Polls as frames do until the listener returns a target; "" when none comes.
std::string poll_for_target() {
  std::string target;
  EXPECT_TRUE(test::eventually([&] { return !(target = listen_poll()).empty(); }, test::kWaitLimit,
                               "the listener to return a target"));
  return target;
}

// Polls as frames do for `span`, in which no target may come.
::testing::AssertionResult no_target_for(std::chrono::milliseconds span) {
  std::string target;
  return test::holds_for([&] { return (target = listen_poll()).empty(); }, span, "no target",
                         [&] { return "the target " + target; });
}

double seconds_for_one_poll() {
  const auto start = Clock::now();
  EXPECT_EQ(listen_poll(), "");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SigninListener, OnlyAGetOfTheRootIsTheCallbackOthersAreAnsweredOrClosedAndTheWaitGoesOn) {
  const int port = open_listener();
  struct Case {
    const char* sent;
    const char* answer;  // what the requester gets before the close
  };
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""},
      {"GET /favicon.svg?x=1 HTTP/1.1\r\n\r\n", ""},
      {"GARBAGE\r\n", ""},                        // no target
      {"\r\n", ""},
      {"GET /?code=\xff\xfe HTTP/1.1\r\n\r\n", ""},  // not UTF-8: an empty line
      {"GET /other?code=1&state=2 HTTP/1.1\r\n\r\n", kNotFound},
      {"POST /?code=1&state=2 HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /callback HTTP/1.1\r\n\r\n", kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const int browser = connect_loopback(port);
    ASSERT_GE(browser, 0);
    ASSERT_TRUE(send_text(browser, c.sent));
    EXPECT_TRUE(no_target_for(std::chrono::milliseconds(200)));
    const test::Received got = receive_until_closed(browser);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, c.answer);
    EXPECT_TRUE(signin_listener_open());
    close(browser);
  }
  signin_listener_close();
}

TEST(SigninListener, TheCallbackGetsThePageByteForByteAndNothingConnectsAfterIt) {
  const int port = open_listener();
  // The request line may arrive in pieces over several frames.
  const int browser = connect_loopback(port);
  ASSERT_GE(browser, 0);
  ASSERT_TRUE(send_text(browser, "GET /?state=ab&co"));
  EXPECT_TRUE(no_target_for(std::chrono::milliseconds(50)));
  ASSERT_TRUE(send_text(browser, "de=4%2F0x HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n"));
  EXPECT_EQ(poll_for_target(), "/?state=ab&code=4%2F0x");
  EXPECT_FALSE(signin_listener_open());
  EXPECT_EQ(connect_loopback(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  listen_answer("You're signed in. You can close this tab and go back to Zovra Studio.");
  const std::string body =
      "<html><body style='font-family:-apple-system,Segoe UI,sans-serif;background:#1b1b1b;color:#eee;display:flex;"
      "align-items:center;justify-content:center;height:100vh'><div style='text-align:center'><h2>Zovra Studio</h2>"
      "<p>You're signed in. You can close this tab and go back to Zovra Studio.</p></div></body></html>";
  const test::Received got = receive_until_closed(browser);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  close(browser);
  listen_answer("twice");  // nothing waits any more: no effect
  EXPECT_EQ(listen_poll(), "");
}

TEST(SigninListener, AFaviconBeforeTheCallbackLeavesItAndANewListenerReplacesTheOld) {
  const int first = open_listener();
  const int second = open_listener();
  EXPECT_NE(first, second);
  EXPECT_EQ(connect_loopback(first), -1);
  const int icon = connect_loopback(second);
  const int callback = connect_loopback(second);
  ASSERT_GE(icon, 0);
  ASSERT_GE(callback, 0);
  ASSERT_TRUE(send_text(icon, "GET /favicon.ico HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(no_target_for(std::chrono::milliseconds(100)));
  EXPECT_TRUE(receive_until_closed(icon).closed);
  ASSERT_TRUE(send_text(callback, "GET /?code=c&state=s HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(poll_for_target(), "/?code=c&state=s");
  signin_listener_close();
  close(icon);
  close(callback);
}

TEST(SigninListener, ASilentConnectionOrAnEndlessLineNeverHoldsAPollAndIsDropped) {
  const int port = open_listener();
  const int silent = connect_loopback(port);
  ASSERT_GE(silent, 0);

  // A megabyte without a line feed, written from its own thread while the listener polls.
  const int flood = connect_loopback(port);
  ASSERT_GE(flood, 0);
  std::thread writer([flood] {
    const std::string chunk(64 * 1024, 'a');
    std::string first = "GET /?code=";
    send_text(flood, first);
    for (int i = 0; i < 16; ++i)
      if (!send_text(flood, chunk)) break;  // the listener dropped the connection
  });
  double slowest = 0;
  for (int i = 0; i < 50; ++i) {
    slowest = std::max(slowest, seconds_for_one_poll());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // frames apart while the flood comes in
  }
  writer.join();
  EXPECT_TRUE(receive_until_closed(flood, std::chrono::milliseconds(2000)).closed);
  EXPECT_FALSE(receive_until_closed(silent, std::chrono::milliseconds(100)).closed);

  // The silent one goes once its head isn't whole two seconds after it was accepted.
  const auto limit = std::chrono::milliseconds(int((kRequestHeadLimitSeconds + 5) * 1000));
  EXPECT_TRUE(test::eventually(
      [&] {
        slowest = std::max(slowest, seconds_for_one_poll());
        return receive_until_closed(silent, std::chrono::milliseconds(200)).closed;
      },
      limit, "the silent connection to be dropped"));
  EXPECT_LT(slowest, 1.0);  // a poll reads what has arrived and returns: far below a second
  EXPECT_TRUE(signin_listener_open());
  close(silent);
  close(flood);
  signin_listener_close();
}

TEST(SigninListener, ConnectionsThatDripTheirRequestsGoAfterTwoSecondsAndNeverHoldTheCallbackBack) {
  // More connections than the listener gathers at once, each sending a byte now and then.
  int port = open_listener();
  std::vector<int> drips;
  for (size_t i = 0; i < kMaxPending + 4; ++i) {
    drips.push_back(connect_loopback(port));
    ASSERT_GE(drips.back(), 0);
    ASSERT_TRUE(send_text(drips.back(), "G"));
    listen_poll();
  }
  const int browser = connect_loopback(port);
  ASSERT_GE(browser, 0);
  ASSERT_TRUE(send_text(browser, "GET /?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto asked = Clock::now();
  EXPECT_EQ(poll_for_target(), "/?code=c&state=s");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 0.5);
  listen_answer("done");
  EXPECT_TRUE(receive_until_closed(browser).closed);
  close(browser);
  for (int fd : drips) close(fd);

  // A head that keeps coming a byte at a time, its line whole but its headers never: closed
  // within the limit of two seconds, though it never falls silent.
  port = open_listener();
  const int drip = connect_loopback(port);
  ASSERT_GE(drip, 0);
  const auto accepted = Clock::now();
  ASSERT_TRUE(send_text(drip, "GET /?code=c&state=s HTTP/1.1\r\n"));
  const ::testing::AssertionResult closed = test::eventually(
      [&] {
        listen_poll();
        send_text(drip, "X");
        return receive_until_closed(drip, std::chrono::milliseconds(100)).closed;
      },
      std::chrono::seconds(6), "the dripping connection to be closed");
  const double lasted = std::chrono::duration<double>(Clock::now() - accepted).count();
  EXPECT_TRUE(closed);
  EXPECT_GT(lasted, kRequestHeadLimitSeconds - 0.2);
  EXPECT_LT(lasted, kRequestHeadLimitSeconds + 1.5);
  EXPECT_TRUE(signin_listener_open());
  close(drip);
  signin_listener_close();
}

// A local process opening connections faster than the frames poll: the browser's connection,
// accepted among them, is never pushed out before what it sent was read, whether its request
// came whole or only in part.
TEST(SigninListener, AFloodOfConnectionsNeverPushesOutTheBrowsers) {
  const std::string line = "GET /?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole request" : "request in two parts");
    const int port = open_listener();
    const int browser = connect_loopback(port);
    ASSERT_GE(browser, 0);
    ASSERT_TRUE(send_text(browser, whole ? line + "\r\n" : line));
    std::vector<int> flood;
    for (size_t i = 0; i < 2 * kMaxPending - 8; ++i) {  // within the backlog, so none waits to connect
      flood.push_back(connect_loopback(port));
      ASSERT_GE(flood.back(), 0);
    }
    std::string target = listen_poll();
    if (!whole) {
      EXPECT_EQ(target, "");
      ASSERT_TRUE(send_text(browser, "\r\n"));
      target = poll_for_target();
    }
    EXPECT_EQ(target, "/?code=c&state=s");
    listen_answer("done");
    EXPECT_TRUE(receive_until_closed(browser).closed);
    close(browser);
    for (int fd : flood) close(fd);
    signin_listener_close();
  }
}

TEST(SigninRequestHead, OnlyTheFirstLineCountsOnceTheHeadIsWhole) {
  using Kind = RequestHead::Kind;
  const std::string long_line = "GET /?" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n";
  const std::string long_head = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'b');
  const struct {
    std::string got;
    Kind kind;
    const char* target;
  } cases[] = {
      {"", Kind::incomplete, ""},
      {"GET /?code=1 HTTP/1.1", Kind::incomplete, ""},
      {"GET /?code=1 HTTP/1.1\r\nHost: x\r\n", Kind::incomplete, ""},  // headers not over yet
      {"GET /?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", Kind::callback, "/?code=1"},
      {"GET / HTTP/1.0\n\n", Kind::callback, "/"},
      {"GET /?a HTTP/1.1\r\n\r\nbody", Kind::callback, "/?a"},
      {"GET /other HTTP/1.1\r\n\r\n", Kind::not_found, ""},
      {"POST /? HTTP/1.1\r\n\r\n", Kind::not_found, ""},
      {"GET /favicon.ico HTTP/1.1\r\n", Kind::unanswered, ""},  // closed without waiting for headers
      {"GARBAGE\r\n", Kind::unanswered, ""},
      {"\r\n", Kind::unanswered, ""},
      {"GET /?\xff HTTP/1.1\r\n\r\n", Kind::unanswered, ""},
      {long_line, Kind::too_long, ""},
      {std::string(kMaxRequestLine, 'G'), Kind::too_long, ""},
      {long_head, Kind::too_long, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.got.substr(0, 60));
    const RequestHead head = read_request_head(c.got);
    EXPECT_EQ(int(head.kind), int(c.kind));
    EXPECT_EQ(head.target, c.target);
  }
}

}  // namespace
}  // namespace zv
