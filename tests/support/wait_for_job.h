// tests/support/wait_for_job.h — waiting for a background job as the frame loop would.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "runtime/jobs.h"
#include "tests/support/eventually.h"

namespace zv::test {

// For ASSERT_TRUE / EXPECT_TRUE: the job `name` has filed its result within the limit.
inline ::testing::AssertionResult wait_for_job(std::string_view name, std::chrono::milliseconds limit = kWaitLimit) {
  const std::string job(name);
  return eventually([&] { return job_ready(job); }, limit, "the job \"" + job + "\" to be ready",
                    [&] { return "its status " + std::to_string(job_status(job)); });
}

}  // namespace zv::test
