// tests/support/wait_for_job.h — waiting for a background job as the frame loop would.
#pragma once

#include <chrono>
#include <string_view>
#include <thread>

#include "runtime/jobs.h"

namespace zv::test {

// Polls like the frame loop does; false when the job is not ready within the limit.
inline bool wait_for_job(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!job_ready(name)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zv::test
