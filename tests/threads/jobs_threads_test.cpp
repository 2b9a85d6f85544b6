// tests/threads/jobs_threads_test.cpp — background jobs: shell and program jobs through small /bin/sh
// scripts (exit codes, signals, output order and volume, a clean child), the job table's records
// and generations, and the window's wake-ups. Run under ThreadSanitizer by scripts/test.sh too.

#include "runtime/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "runtime/process.h"
#include "tests/runtime/os_test_support.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::kWaitLimit;
using test::wait_for_job;

// Runs `script` as `sh -c script sh args...` under a name of its own and waits for it.
struct Finished {
  int64_t status;
  std::string output;
};

Finished run_shell(std::string_view name, std::string_view script, std::vector<std::string> args = {},
                   std::string_view folder = "/", std::chrono::milliseconds limit = 20s) {
  ListValue list{StrValue("-c"), StrValue(script), StrValue("sh")};
  for (const std::string& arg : args) list.emplace_back(arg);
  start_shell_job(name, folder, list);
  EXPECT_TRUE(wait_for_job(name, limit)) << name;
  return {job_status(name), job_output(name).str()};
}

TEST(Jobs, ShellJobsGiveExitCodeAndStdoutThenStderr) {
  const struct {
    const char* script;
    std::vector<std::string> args;
    int64_t status;
    const char* output;
  } cases[] = {
      {"printf a; printf b >&2; exit 3", {}, 3, "ab"},
      {"printf b >&2; printf a", {}, 0, "ab"},  // streams are kept apart, not interleaved
      {"exit 255", {}, 255, ""},
      {"printf before; kill -9 $$", {}, -1, "before"},  // ended by a signal
      // Positional values stay values: nothing is re-read as shell text.
      {"printf '%s|' \"$@\"", {"a b", "$(touch /tmp/zv-never)", ";rm -rf x"}, 0, "a b|$(touch /tmp/zv-never)|;rm -rf x|"},
      {"printf 'ok\\377\\n'", {}, 0, "ok\xEF\xBF\xBD\n"},  // invalid UTF-8 reads as U+FFFD
      {"pwd", {}, 0, "/\n"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const Finished done = run_shell("shell-" + std::to_string(index++), c.script, c.args);
    EXPECT_EQ(done.status, c.status) << c.script;
    EXPECT_EQ(done.output, c.output) << c.script;
  }
  EXPECT_NE(::access("/tmp/zv-never", F_OK), 0);
}

TEST(Jobs, BothStreamsAreDrainedTogetherAndCapped) {
  // A child that fills stderr before writing stdout deadlocks a reader that drains stdout first.
  const Finished volume = run_shell("volume", "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o");
  ASSERT_EQ(volume.status, 0);
  EXPECT_EQ(volume.output, std::string(1 << 20, 'o') + std::string(1 << 20, 'e'));

  // 17 MB through a pipe and the reader takes over 20 s under ThreadSanitizer on two busy cores.
  const Finished capped = run_shell("capped", "head -c 17825792 /dev/zero | tr '\\0' o; printf tail >&2", {}, "/", 120s);
  ASSERT_EQ(capped.status, 0);
  EXPECT_EQ(capped.output, std::string(kOutputCapBytes, 'o') + std::string(kOutputCutNote) + "tail");
}

TEST(Jobs, ProgramsThatCannotStartSayWhy) {
  start_run_job("/nonexistent/program");
  ASSERT_TRUE(wait_for_job("run"));
  EXPECT_EQ(job_status("run"), -1);
  EXPECT_EQ(job_output("run"), "couldn't start the program: No such file or directory (os error 2)");

  const Finished no_folder = run_shell("nofolder", "true", {}, "/nonexistent/folder");
  EXPECT_EQ(no_folder.status, -1);
  EXPECT_EQ(no_folder.output, "couldn't start /bin/sh: No such file or directory (os error 2)");

  test::TempFolder tmp;
  test::spit(tmp / "prog", "#!/bin/sh\necho ran\n");
  start_run_job(tmp / "prog");  // not executable yet
  ASSERT_TRUE(wait_for_job("run"));
  EXPECT_EQ(job_output("run"), "couldn't start the program: Permission denied (os error 13)");
  ::chmod((tmp / "prog").c_str(), 0700);
  start_run_job(tmp / "prog");
  ASSERT_TRUE(wait_for_job("run"));
  EXPECT_EQ(job_status("run"), 0);
  EXPECT_EQ(job_output("run"), "ran\n");
}

TEST(Jobs, ChildrenStartClean) {
  // What a careless parent leaves around: a descriptor without close-on-exec, an ignored SIGPIPE
  // and a blocked signal on the starting thread.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(leaked, 2);
  ASSERT_EQ(::dup2(leaked, 700), 700);
  struct sigaction old_pipe{};
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  const Finished fds = run_shell("fds",
                                 "n=3; while [ $n -lt 1024 ]; do [ -e /proc/$$/fd/$n ] && echo \"open $n\"; n=$((n+1)); done;"
                                 "readlink /proc/$$/fd/0");
  const Finished signals = run_shell("signals", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status");

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(700);
  ::close(leaked);
  EXPECT_EQ(fds.output, "/dev/null\n");
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(signals.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << signals.output;
  EXPECT_EQ(blocked, 0u);
  // glibc's posix_spawn leaves its own two internal signals (32 and 33) ignored; no program sees them.
  EXPECT_EQ(ignored & ~0x180000000ull, 0u) << signals.output;
}

TEST(Jobs, RecordsAreReadWithoutBeingConsumed) {
  EXPECT_EQ(job_status("never-started"), -1);
  EXPECT_FALSE(job_ready("never-started"));
  EXPECT_EQ(job_output("never-started"), "");

  start_shell_job("slow", "/", {StrValue("-c"), StrValue("sleep 0.3; printf done")});
  EXPECT_EQ(job_status("slow"), -2);
  EXPECT_FALSE(job_ready("slow"));
  EXPECT_EQ(job_output("slow"), "");
  EXPECT_TRUE(any_job_pending());
  ASSERT_TRUE(wait_for_job("slow"));
  EXPECT_EQ(job_output("slow"), "done");
  EXPECT_EQ(job_output("slow"), "done");
  EXPECT_EQ(job_status("slow"), 0);
}

TEST(Jobs, ANewStartOwnsTheNameEvenWhenTheOldThreadEndsLater) {
  // The first start is slow and ends after the second: its late result must not replace the newer one.
  start_shell_job("reuse", "/", {StrValue("-c"), StrValue("sleep 0.6; printf first")});
  start_shell_job("reuse", "/", {StrValue("-c"), StrValue("printf second")});
  ASSERT_TRUE(wait_for_job("reuse"));
  EXPECT_EQ(job_output("reuse"), "second");
  ASSERT_TRUE(eventually([] { return job_threads_running("reuse") == 0; }, kWaitLimit, "the first thread to end"));
  EXPECT_EQ(job_output("reuse"), "second");

  // The first start ends first: the name stays pending until the newer job files.
  start_shell_job("reuse2", "/", {StrValue("-c"), StrValue("sleep 0.1; printf first")});
  start_shell_job("reuse2", "/", {StrValue("-c"), StrValue("sleep 0.8; printf second")});
  ASSERT_TRUE(eventually([] { return job_threads_running("reuse2") <= 1; }, kWaitLimit, "the first thread to end"));
  EXPECT_EQ(job_status("reuse2"), -2);
  EXPECT_EQ(job_output("reuse2"), "");
  ASSERT_TRUE(wait_for_job("reuse2"));
  EXPECT_EQ(job_output("reuse2"), "second");
}

TEST(Jobs, ForgottenRecordsStayForgottenWhenTheirThreadsEnd) {
  file_finished_job("forgot.done", 200, "old reply");
  start_shell_job("forgot.late", "/", {StrValue("-c"), StrValue("sleep 0.2; printf late")});
  forget_jobs();
  EXPECT_EQ(job_status("forgot.done"), -1);
  EXPECT_EQ(job_status("forgot.late"), -1);
  EXPECT_FALSE(any_job_pending());
  // A job started after the forgetting ends after the forgotten one.
  start_shell_job("forgot.after", "/", {StrValue("-c"), StrValue("sleep 0.5; printf after")});
  ASSERT_TRUE(wait_for_job("forgot.after"));
  EXPECT_EQ(job_output("forgot.after"), "after");
  EXPECT_EQ(job_status("forgot.late"), -1);
  EXPECT_FALSE(job_ready("forgot.late"));
}

std::atomic<int> g_repaints{0};
void count_repaint() { g_repaints.fetch_add(1); }
void other_hook() { std::abort(); }

TEST(Jobs, TheRepaintHookAndWakeUps) {
  set_repaint_hook(count_repaint);
  set_repaint_hook(other_hook);  // ignored: the hook is set once

  const int before = g_repaints.load();
  run_shell("hooked", "true");
  // The hook is called after the record is filed, so it may lag the ready flag slightly.
  EXPECT_TRUE(eventually([&] { return g_repaints.load() != before; }, kWaitLimit, "the hook to be called"));
  EXPECT_GT(g_repaints.load(), before);

  const int before_wake = g_repaints.load();
  wake_after(0.05);  // outside a frame: a sleeping thread calls the hook
  EXPECT_TRUE(eventually([&] { return g_repaints.load() != before_wake; }, kWaitLimit, "the wake-up's call"));
  EXPECT_EQ(g_repaints.load(), before_wake + 1);

  // Inside a frame the earliest request is kept for the host, and taken once.
  set_inside_frame(true);
  const auto now = std::chrono::steady_clock::now();
  wake_after(2.0);
  wake_after(0.5);
  wake_after(std::nan(""));
  wake_after(1e300);
  set_inside_frame(false);
  const auto deadline = take_wake_deadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_LT(*deadline - now, 100ms);  // the NaN asked for "now"
  EXPECT_FALSE(take_wake_deadline().has_value());

  // The timers asked for inside a frame are kept apart from its frames: no frame is asked for.
  set_inside_frame(true);
  timers_after(2.0);
  timers_after(0.5);
  set_inside_frame(false);
  EXPECT_FALSE(take_wake_deadline().has_value());
  const auto timers = take_timers_deadline();
  ASSERT_TRUE(timers.has_value());
  EXPECT_GT(*timers - now, 400ms);
  EXPECT_LT(*timers - now, 1500ms);
  EXPECT_FALSE(take_timers_deadline().has_value());
}

TEST(Jobs, ManyJobsAtOnce) {
  // Starts, polls and files from many threads at the same time (the ThreadSanitizer run's case).
  constexpr int kJobs = 24;
  for (int i = 0; i < kJobs; ++i)
    start_shell_job("many-" + std::to_string(i % 6), "/", {StrValue("-c"), StrValue("printf $1"), StrValue("sh"), StrValue(std::to_string(i))});
  for (int i = 0; i < 6; ++i) {
    const std::string name = "many-" + std::to_string(i);
    ASSERT_TRUE(wait_for_job(name));
    // Only the last start under each name may be filed.
    EXPECT_EQ(job_output(name), std::to_string(kJobs - 6 + i)) << name;
  }
}

}  // namespace
}  // namespace zv
