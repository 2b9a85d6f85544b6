// tests/support/eventually.h — the one way a test waits: look at a condition until it holds or a
// time limit passes, then fail with what was awaited and the state last seen.
//
//   ASSERT_TRUE(eventually(ticking(pipeline_tick, [] { return state_get("phase").empty(); }), kWaitLimit,
//                          "the check to end", keys_seen({"phase", "output"})));
//
// The condition may do what a frame would (tick a pipeline, take in a reply); it is looked at
// once more at the limit, so a slow machine that got there late still passes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/state.h"

namespace zv::test {

// Long enough for a 2-core machine running the sanitizers; a wait that holds ends at once.
inline constexpr std::chrono::milliseconds kWaitLimit{30000};
// Pauses between two looks start at 1 ms and grow to this, so a long wait costs little CPU.
inline constexpr std::chrono::milliseconds kLongestPause{5};

// True once `condition()` holds, false when it still doesn't at `limit`. For waits that must not
// fail the test (a child given time to end before it is killed) or that keep a pace of their
// own (`longest_pause`: a forked child's loop timed against kills); tests use `eventually`.
template <class Condition>
bool poll_until(Condition&& condition, std::chrono::milliseconds limit,
                std::chrono::microseconds longest_pause = kLongestPause) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::microseconds pause = std::min<std::chrono::microseconds>(std::chrono::milliseconds(1), longest_pause);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, longest_pause);
  }
  return true;
}

// For ASSERT_TRUE / EXPECT_TRUE: success once `condition()` holds; after `limit`, a failure that
// says what was awaited and what `describe()` (if given) reports of the state then.
template <class Condition>
::testing::AssertionResult eventually(Condition&& condition, std::chrono::milliseconds limit, std::string_view what,
                                      const std::function<std::string()>& describe = {}) {
  if (poll_until(condition, limit)) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "waited " << limit.count() << " ms for " << what;
  if (describe) failure << "; saw " << describe();
  return failure;
}

// For ASSERT_TRUE / EXPECT_TRUE where a test shows that something does not happen: success when
// `condition()` held throughout `span`; a failure naming `what` as soon as it doesn't. Only where
// nothing can tell that the thing would have happened by now.
template <class Condition>
::testing::AssertionResult holds_for(Condition&& condition, std::chrono::milliseconds span, std::string_view what,
                                     const std::function<std::string()>& describe = {}) {
  if (!poll_until([&] { return !condition(); }, span)) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << what << " stopped holding within " << span.count() << " ms";
  if (describe) failure << "; saw " << describe();
  return failure;
}

// A condition for waits that drive the work as frames would: true when `done()` holds, else one
// `tick()` and a second look (so nothing is ticked once the wait is over).
template <class Tick, class Done>
auto ticking(Tick tick, Done done) {
  return [tick, done]() mutable {
    if (done()) return true;
    tick();
    return static_cast<bool>(done());
  };
}

// A describer of store keys as they stand: `phase="compiling" out=""`.
inline std::function<std::string()> keys_seen(std::initializer_list<std::string_view> keys) {
  std::vector<std::string> names(keys.begin(), keys.end());
  return [names] {
    std::string text;
    for (const std::string& key : names) {
      if (!text.empty()) text += ' ';
      text += key + "=\"" + state_get(key).str() + "\"";
    }
    return text;
  };
}

}  // namespace zv::test
