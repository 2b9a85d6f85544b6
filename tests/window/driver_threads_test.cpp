// tests/window/driver_threads_test.cpp — the driver's threads are those started after the list
// was taken, and their CPU time is what they used, kept after they end.
#include "window/driver_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zv {
namespace {

void spin_for(double seconds) {
  const double start = this_thread_cpu_seconds();
  while (this_thread_cpu_seconds() - start < seconds) {
  }
}

TEST(DriverThreads, OnlyThreadsStartedSinceTheListCountAndKeepTheirTimeAfterTheyEnd) {
  std::atomic<bool> go{false};
  std::thread earlier([&] {
    while (!go.load()) {
    }
    spin_for(0.3);
  });
  const std::vector<std::string> before = DriverThreads::current();
  std::promise<void> start, spun, finish;
  std::thread later([&, started = start.get_future(), finished = finish.get_future()] {
    started.wait();
    spin_for(0.05);
    spun.set_value();
    finished.wait();
  });
  DriverThreads threads;
  threads.follow_started_since(before);
  const double at_start = threads.cpu_seconds();
  start.set_value();
  go = true;
  earlier.join();
  spun.get_future().wait();
  const double used = threads.cpu_seconds() - at_start;
  finish.set_value();
  later.join();
  EXPECT_GE(used, 0.05);
  EXPECT_LT(used, 0.25);  // the earlier thread's 0.3 s is not among them
  EXPECT_GE(threads.cpu_seconds() - at_start, used);  // kept once it ended

}

}  // namespace
}  // namespace zv
