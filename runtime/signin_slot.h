// runtime/signin_slot.h — the process-wide, lock-guarded slot of the one-shot sign-in listener.
// The slot holds the listening socket while a Google sign-in waits for the browser; the window
// host only tests whether it is open (to keep frames coming while it is).
#pragma once

namespace zv {

// Puts a listening socket into the slot; a listener already there is closed first.
void signin_listener_put(int listening_fd);
// Empties the slot and hands its socket to the caller (-1 when the slot was empty).
int signin_listener_take();
// Empties the slot and closes the socket that was in it.
void signin_listener_close();
// Whether a listener is in the slot; the lock is held only for the test.
bool signin_listener_open();

}  // namespace zv
