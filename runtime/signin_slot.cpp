// runtime/signin_slot.cpp — the sign-in listener's slot: one socket behind one lock.
// Uses POSIX only.
#include "runtime/signin_slot.h"

#include <unistd.h>

#include <mutex>

namespace zv {

namespace {

struct ListenerSlot {
  std::mutex lock;
  int fd = -1;
};

ListenerSlot& slot() {
  static ListenerSlot* leaked = new ListenerSlot();  // lives until exit, like every process table
  return *leaked;
}

}  // namespace

void signin_listener_put(int listening_fd) {
  int older = -1;
  {
    std::lock_guard<std::mutex> hold(slot().lock);
    older = slot().fd;
    slot().fd = listening_fd;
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
}

bool signin_listener_open() {
  std::lock_guard<std::mutex> hold(slot().lock);
  return slot().fd >= 0;
}

}  // namespace zv
