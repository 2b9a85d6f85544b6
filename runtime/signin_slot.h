// runtime/signin_slot.h — the one-shot loopback listener of the Google sign-in and its
// process-wide, lock-guarded slot. The slot holds the listening socket while a sign-in waits for
// the browser, the browser connections whose request line is still arriving, and the callback's
// connection until it is answered. The window host only tests whether it is open (to keep frames
// coming while it is).
//
// Call flow, one frame at a time:
//   listen_once()        opens the listener on 127.0.0.1:<a port the system picks>
//   listen_poll()        every frame: accepts, gathers request lines; "" until the callback came
//   listen_answer(text)  the page for the callback's browser tab, once the sign-in has an outcome
//   signin_listener_close()  Cancel: nothing keeps accepting
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The runtime's own text for a listener that could not be opened.
inline constexpr std::string_view kListenFailure = "listen_once: can't open a local port";

struct ListenOutcome {
  int port = 0;          // the listener's port; 0 when none could be opened
  std::string failure;   // kListenFailure and the system's reason then; "" on success
};

// Opens a non-blocking, close-on-exec listener on 127.0.0.1:0 (address reuse, backlog 128) and
// puts it into the slot in place of any open one. A failure is a result, never a stop.
ListenOutcome listen_once();

// Never waits: accepts what is pending and reads what has arrived on each connection. Returns the
// target of a "GET /" or "GET /?…" request (the browser's callback); the listener is then closed
// and the connection kept for listen_answer. Every other request gets its answer here and ""
// comes back: a "/favicon…" target or a line without a target is closed unanswered, any other
// target gets a 404. A connection is dropped when its first line passes kMaxRequestLine bytes,
// its head kMaxRequestHead bytes, or the head is not whole kRequestHeadLimitSeconds after it was
// accepted. When kMaxPending connections are gathering, what has arrived on them is read first;
// then a new one takes the place of the oldest that has sent nothing (else of the oldest), so
// connections that hold back their requests never keep the browser's from being read.
std::string listen_poll();
inline constexpr size_t kMaxRequestLine = 8192;        // bytes of a request line, line feed included
inline constexpr size_t kMaxRequestHead = 32768;       // bytes of the request line and headers
inline constexpr double kRequestHeadLimitSeconds = 2;  // from accept to the head's blank line
inline constexpr size_t kMaxPending = 64;              // connections gathering their heads at once

// What the bytes a connection has sent so far make of its request.
struct RequestHead {
  enum class Kind {
    incomplete,  // the head's blank line hasn't come yet
    callback,    // GET of "/" or "/?…": the browser's callback, target set
    not_found,   // a whole head asking for anything else: answered 404
    unanswered,  // no target, a "/favicon…" target or a line that isn't UTF-8: closed at once
    too_long,    // past kMaxRequestLine or kMaxRequestHead: dropped
  };
  Kind kind = Kind::incomplete;
  std::string target;
};
// Only the first line is interpreted; the headers are only waited for.
RequestHead read_request_head(std::string_view got);

// Sends the page holding `message` to the callback's connection and closes it; nothing happens
// when no callback is waiting for its answer.
void listen_answer(std::string_view message);
// The page listen_answer sends: status line, headers and the three-piece body.
std::string listen_reply(std::string_view message);

// Puts a listening socket into the slot; what was there before (listener and connections) is
// closed first.
void signin_listener_put(int listening_fd);
// Empties the slot's listener and hands its socket to the caller (-1 when the slot was empty).
int signin_listener_take();
// Closes the listener and every connection in the slot.
void signin_listener_close();
// Whether a listener is in the slot; the lock is held only for the test.
bool signin_listener_open();

}  // namespace zv
