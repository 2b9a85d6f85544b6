// Tests of the runtime error report: its exact line, the exit status, flushing and locations.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "runtime/error.h"

namespace zv {
namespace {

// Checks how a runtime error ends the program, from its message text to the exit status. The first
// tests call the pure helpers, one rewriting index messages and one mapping a source path to a
// module number. The death tests then install the report in a child process, raise an error
// directly or through checked arithmetic, and compare all of stderr. Status 101 marks an error and
// 0 a normal close.
TEST(ErrorReport, RewritesHugeIndexesAsNegative) {
  // This index is 2^64 - 1, which read as a signed 64-bit number is -1.
  EXPECT_EQ(format_error_message("index out of bounds: the len is 3 but the index is 18446744073709551615"),
            "index out of bounds: the len is 3 but the index is -1 (negative)");
  EXPECT_EQ(format_error_message("the index is 9223372036854775808, sorry"),
            "the index is -9223372036854775808 (negative), sorry");
  EXPECT_EQ(format_error_message("index out of bounds: the len is 3 but the index is 5"),
            "index out of bounds: the len is 3 but the index is 5");
  // Too large for 64 bits, so the text stays as it was.
  EXPECT_EQ(format_error_message("the index is 99999999999999999999999"), "the index is 99999999999999999999999");
  EXPECT_EQ(format_error_message("the index is x"), "the index is x");
}

TEST(ErrorReport, ModuleOfAStudioFile) {
  EXPECT_EQ(studio_module_for_file("/src/studio/main.cpp"), 0u);
  EXPECT_EQ(studio_module_for_file("/src/studio/core_sign.cpp"), 2u);
  EXPECT_EQ(studio_module_for_file("studio/learn.cpp"), 10u);
  EXPECT_EQ(studio_module_for_file("/src/window/layout.cpp"), std::nullopt);
  EXPECT_EQ(studio_module_for_file("/src/studio/unknown.cpp"), std::nullopt);
}

// The location is taken from the caller, so these lines pretend to be Studio modules.
#line 120 "studio/projects.cpp"
CodeLocation projects_line_120() { return {}; }
#line 40 "studio/core.cpp"
int64_t add_on_core_line_40(int64_t a, int64_t b) { return checked_add(a, b); }
#line 60 "tests/runtime/error_test.cpp"

TEST(ErrorReportDeathTest, ExactLineAndStatus) {
  // Only stderr is matched, so the text printed to stdout doesn't disturb the anchors at both
  // ends.
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        std::printf("buffered output");
        raise_error("json: nothing at path name", projects_line_120());
      },
      ::testing::ExitedWithCode(101), "^Zovra runtime error at projects.zv:120: json: nothing at path name\n$");
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        add_on_core_line_40(std::numeric_limits<int64_t>::max(), 1);
      },
      ::testing::ExitedWithCode(101), "^Zovra runtime error at core.zv:40: attempt to add with overflow\n$");
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        raise_error("odd", CodeLocation(uint32_t{1100007}));
      },
      ::testing::ExitedWithCode(101), "^Zovra runtime error at \\?:7: odd\n$");
}

TEST(ErrorReportDeathTest, StdoutIsFlushedBeforeExit) {
  // Standard output goes to a pipe read back by the parent, so it is block-buffered.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    install_runtime_error_report();
    std::printf("before the error");
    raise_error("stop");
  }
  // The parent's copy of the write end must go, or the read below would wait forever if the child
  // wrote nothing.
  close(fds[1]);
  char buffer[64] = {};
  const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(std::string(buffer, got > 0 ? size_t(got) : 0), "before the error");
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
}

TEST(ErrorReportDeathTest, OnlyTheFirstErrorIsReported) {
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        std::thread job([] {
          // The error unwinds the job thread by an exception, so join returns. The overflow on the
          // main thread then ends the process, yet the report still carries the first message.
          try {
            raise_error("first, on a job thread");
          } catch (const ThreadEndedByRuntimeError&) {
          }
        });
        job.join();
        checked_sub(std::numeric_limits<int64_t>::min(), 1);
      },
      ::testing::ExitedWithCode(101), "^Zovra runtime error at main.zv:0: first, on a job thread\n$");
}

TEST(ErrorReportDeathTest, NormalCloseExitsZeroSilently) {
  EXPECT_EXIT(
      {
        install_runtime_error_report();
        finish_program();
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace zv
