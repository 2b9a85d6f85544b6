// tests/threads/state_threads_test.cpp — the state store used from several threads at once; run
// under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/state.h"
#include "tests/support/eventually.h"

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

// An edit that comes while the copy made ahead of it is still being made, its thread held before
// one of its pieces: the edit takes the copy over as far as it got and never waits for the rest.
// Every holder reads what it was given, and the edit after it moves the bytes in place (nothing
// left on the copying thread holds the new text).
TEST(StateStoreThreads, AnEditTakesOverACopyStillBeingMade) {
  const std::string start = std::string(3 << 20, 'a') + "tail";  // four pieces
  for (const int held_before : {0, 1, 3}) {
    SCOPED_TRACE(held_before);
    struct Gate {
      std::mutex lock;
      std::condition_variable changed;
      int pieces = 0;
      bool reached = false, released = false;
    };
    auto gate = std::make_shared<Gate>();
    zv::set_copy_piece_hook([gate, held_before] {
      std::unique_lock<std::mutex> guard(gate->lock);
      if (gate->pieces++ != held_before) return;
      gate->reached = true;
      gate->changed.wait(guard, [&] { return gate->released; });
    });
    const std::string key = "thr.takeover." + std::to_string(held_before);
    zv::state_set(key, start);
    std::shared_ptr<const std::string> text = zv::state_share(key);
    zv::state_splice(key, text, 0, 1, "b");  // an edited buffer: its next share prepares a copy
    std::string expected = "b" + start.substr(1);
    const std::shared_ptr<const std::string> saving = zv::state_share(key);
    const std::string saving_expected = expected;
    auto release = [&] {
      std::lock_guard<std::mutex> guard(gate->lock);
      gate->released = true;
      gate->changed.notify_all();
    };
    ASSERT_TRUE(zv::test::eventually(
        [&] {
          std::lock_guard<std::mutex> guard(gate->lock);
          return gate->reached;
        },
        zv::test::kWaitLimit, "the copying thread to reach its held piece"));
    const size_t at = start.size() - 2;
    std::future<void> edit = std::async(std::launch::async, [&] { zv::state_splice(key, text, at, 1, "XY"); });
    const bool edited = edit.wait_for(zv::test::kWaitLimit) == std::future_status::ready;
    release();
    ASSERT_TRUE(edited) << "the edit waited for the held copy";
    expected.replace(at, 1, "XY");
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(*saving, saving_expected);
    const std::string* edited_text = text.get();
    zv::state_splice(key, text, 5, 0, "z");
    expected.insert(5, "z");
    EXPECT_EQ(text.get(), edited_text) << "the next edit copied the text again";
    EXPECT_EQ(zv::state_get(key).view(), expected);
  }
  zv::set_copy_piece_hook({});
}

}  // namespace
