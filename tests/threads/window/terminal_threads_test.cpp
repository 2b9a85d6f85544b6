// tests/threads/window/terminal_threads_test.cpp — a terminal session's reader and feeder threads
// under load while this thread does what the window does (snapshots, input, closing): also run
// under ThreadSanitizer. Programs are small /bin/sh scripts on a real pty; every wait is bounded.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "window/terminal/terminal_session.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TerminalThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zovra-term-threads-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    terminal_close(StrValue(kName));
    fs::remove_all(folder_);
  }

  TerminalSession* start(const std::string& body) {
    const fs::path path = folder_ / "program";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    auto& registry = TerminalRegistry::instance();
    auto held = registry.lock();
    auto found = registry.find_or_start(held, kName, folder_.string(), path.string(), 24, 80);
    EXPECT_TRUE(found.session != nullptr) << found.failure;
    return found.session;
  }

  // One frame's worth of what the window does with a session, under the registry lock.
  static void frame(TerminalSession& session, TerminalSnapshot& view) {
    auto held = TerminalRegistry::instance().lock();
    session.send_input(" ");
    session.scroll_by(1);
    session.snapshot(view);
  }

  static constexpr const char* kName = "threads";
  fs::path folder_;
};

// Far more output than the reader may run ahead of the feeder, a query answered in the middle of
// it and keys typed all along: everything reaches the screen in order, and the answer the pty.
TEST_F(TerminalThreadsTest, AFloodWithAQueryInItReachesTheScreenInOrder) {
  const fs::path answer = folder_ / "answer";
  // The keys wait unread until the query; the program then reads them and the answer.
  TerminalSession* session = start("stty -echo -icanon\nseq 1 40000\nprintf '\\033[6n'\n"
                                   "while c=$(dd bs=1 count=1 2>/dev/null); [ -n \"$c\" ] && [ \"$c\" != R ]; do\n"
                                   "  printf %s \"$c\" >> '" + answer.string() + "'\ndone\n"
                                   "seq 40001 80000\necho END");
  ASSERT_NE(session, nullptr);
  TerminalSnapshot view;
  ASSERT_TRUE(test::eventually(test::ticking([&] { frame(*session, view); }, [&] { return !session->alive(); }), 60s,
                               "the program to end"));
  ASSERT_FALSE(session->alive());
  session->scroll_by(-10);
  session->snapshot(view);
  EXPECT_EQ(terminal_row_text(view, 21), "80000");
  EXPECT_EQ(terminal_row_text(view, 22), "END");
  EXPECT_EQ(view.scrollback_lines, 5000u);
  std::ifstream file(answer, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.substr(got.find_first_not_of(' ')), "\x1b[24;1") << "the keys typed, then the answer";
}

// Frames during a flood get the screen between two pieces of output, however much is waiting,
// and closing ends the program and both threads promptly.
TEST_F(TerminalThreadsTest, FramesAndClosingAreNotHeldUpByAFlood) {
  TerminalSession* session = start("while :; do seq 1 1000; done");
  ASSERT_NE(session, nullptr);
  TerminalSnapshot view;
  for (int i = 0; i < 50; ++i) {
    const auto before = std::chrono::steady_clock::now();
    frame(*session, view);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "frame " << i;
    std::this_thread::sleep_for(2ms);  // frames a little apart, as the window draws them
  }
  const auto before = std::chrono::steady_clock::now();
  terminal_close(StrValue(kName));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  auto held = TerminalRegistry::instance().lock();
  auto found = TerminalRegistry::instance().find_or_start(held, kName, folder_.string(), "/bin/true", 24, 80);
  EXPECT_TRUE(found.newly_started);  // the name is free again
}

}  // namespace
}  // namespace zv
