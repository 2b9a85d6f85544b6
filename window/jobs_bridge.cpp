// window/jobs_bridge.cpp — STAND-IN for the job table's window-facing part (see jobs_bridge.h):
// no jobs ever run here, but the repaint hook and wake_after behave as the real ones will.

#include "window/jobs_bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "runtime/text.h"
#include "window/layout.h"

namespace zv {

namespace {

std::atomic<void (*)()> g_repaint_hook{nullptr};
std::mutex g_wake_lock;
double g_wake_deadline = std::numeric_limits<double>::infinity();

}  // namespace

bool any_job_pending() { return false; }

void set_repaint_hook(void (*hook)()) {
  void (*expected)() = nullptr;
  g_repaint_hook.compare_exchange_strong(expected, hook);
}

void wake_after(double seconds) {
  const double delay = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e9) : (seconds > 0 ? 1e9 : 0.0);
  if (frame_guard_set()) {
    std::lock_guard<std::mutex> hold(g_wake_lock);
    g_wake_deadline = std::min(g_wake_deadline, clock() + delay);
    return;
  }
  void (*hook)() = g_repaint_hook.load();
  if (hook == nullptr) return;
  std::thread([delay, hook] {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    hook();
  }).detach();
}

double take_wake_deadline() {
  std::lock_guard<std::mutex> hold(g_wake_lock);
  const double deadline = g_wake_deadline;
  g_wake_deadline = std::numeric_limits<double>::infinity();
  return deadline;
}

}  // namespace zv
