// tests/threads/state_threads_test.cpp — the state store used from several threads at once; run
// under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/state.h"

namespace {

TEST(StateStoreThreads, ConcurrentSetsAndGetsStayWhole) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2100;  // a multiple of the 300 own keys
  // Values long enough to live outside the value, so a torn copy would show.
  auto shared_value = [](int writer) { return std::string(40 + writer, char('a' + writer)); };
  zv::state_set("thr.shared", shared_value(0));

  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string own = "thr." + std::to_string(t) + "." + std::to_string(i % 300);
        zv::state_set(own, std::to_string(i));
        zv::state_set("thr.shared", shared_value(t));
        std::string seen = zv::state_get("thr.shared").str();
        size_t writer = seen.size() - 40;
        if (writer >= size_t(kThreads) || seen != shared_value(int(writer))) torn.fetch_add(1);
        if (zv::state_get(own).view() != std::to_string(i)) torn.fetch_add(1);
        if (zv::state_get_or("thr.absent", "d") != "d") torn.fetch_add(1);
      }
    });
  }
  // Meanwhile the window thread watches frames and reads what they could show.
  uint64_t shown = 0;
  for (int frame = 0; frame < 200; ++frame) {
    zv::state_watch_reads(true);
    zv::state_get("thr.shared");
    {
      const zv::UnshownReads bookkeeping;
      zv::state_get("thr.0.0");
    }
    zv::state_watch_reads(false);
    const uint64_t now = zv::state_shown_changes();
    if (now < shown) torn.fetch_add(1);
    shown = now;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(zv::state_get("thr." + std::to_string(t) + ".299").view(), std::to_string(kRounds - 1));
  }
}

// Keystrokes into a large buffer while saves read it on their own threads: the copies made ahead
// of the edits, on threads of their own, hand over whole texts, and no save sees its text move.
TEST(StateStoreThreads, EditsWhileSavesReadALargeBuffer) {
  constexpr int kSaves = 40;
  const std::string start(2 << 20, 'a');
  zv::state_set("thr.buf", start);
  std::shared_ptr<const std::string> text = zv::state_share("thr.buf");
  std::string expected = start;
  std::atomic<int> moved{0};
  for (int save = 0; save < kSaves; ++save) {
    std::shared_ptr<const std::string> saving = zv::state_share("thr.buf");
    std::thread writer([saving, copy = expected, &moved] {
      if (*saving != copy) moved.fetch_add(1);
    });
    for (int key = 0; key < 3; ++key) {
      const size_t at = size_t(save * 997 + key * 31) % expected.size();
      zv::state_splice("thr.buf", text, at, 1, "xy");
      expected.replace(at, 1, "xy");
    }
    writer.join();
    if (save % 2 == 0) zv::state_copy("thr.saved", "thr.buf");  // the save ended with no edit since
  }
  EXPECT_EQ(moved.load(), 0);
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(zv::state_get("thr.buf").view(), expected);
}

}  // namespace
