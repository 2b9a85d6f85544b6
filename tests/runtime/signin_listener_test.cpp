// The sign-in listener with real sockets: what counts as the browser's callback, what is
// answered or closed unanswered, the page's bytes, and connections that must not hold a frame.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/signin_slot.h"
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

// Polls until the listener returns a target or `polls` rounds passed.
std::string poll_for_target(int polls = 100) {
  for (int i = 0; i < polls; ++i) {
    std::string target = listen_poll();
    if (!target.empty()) return target;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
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
    EXPECT_EQ(poll_for_target(20), "");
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
  EXPECT_EQ(poll_for_target(5), "");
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
  EXPECT_EQ(poll_for_target(10), "");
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
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  writer.join();
  EXPECT_TRUE(receive_until_closed(flood, std::chrono::milliseconds(2000)).closed);
  EXPECT_FALSE(receive_until_closed(silent, std::chrono::milliseconds(100)).closed);

  // The silent one goes once it has said nothing for ten seconds.
  const auto deadline = Clock::now() + std::chrono::duration<double>(kSilenceLimitSeconds + 5);
  bool dropped = false;
  while (!dropped && Clock::now() < deadline) {
    slowest = std::max(slowest, seconds_for_one_poll());
    dropped = receive_until_closed(silent, std::chrono::milliseconds(200)).closed;
  }
  EXPECT_TRUE(dropped);
  EXPECT_LT(slowest, 1.0);  // a poll reads what has arrived and returns: far below a second
  EXPECT_TRUE(signin_listener_open());
  close(silent);
  close(flood);
  signin_listener_close();
}

}  // namespace
}  // namespace zv
