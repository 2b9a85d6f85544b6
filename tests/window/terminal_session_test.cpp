// tests/window/terminal_session_test.cpp — sessions on a real pty with small /bin/sh scripts as
// programs. Every wait is bounded; waits wake on the reader's repaint requests.
#include "window/terminal/terminal_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/eventually.h"
#include "window/terminal/terminal_input.h"
#include "window/terminal/terminal_palette.h"
#include "window/terminal/terminal_pty.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Leaked: detached reader threads may still ask for a repaint while the process exits.
std::atomic<int>& repaint_requests = *new std::atomic<int>(0);

// Runs on the sessions' reader threads while the test thread reads the count, so the counter is
// atomic. It only grows, so tests compare it with a value they loaded earlier.
void on_repaint() { ++repaint_requests; }

// Takes a fresh snapshot on each call, which also lets the reader ask for the next repaint; a test
// that counts repaints must not call it between its two readings. Rows are joined by line breaks,
// so text that wraps at the right edge is not found as one piece.
std::string screen_text(TerminalSession& session) {
  TerminalSnapshot view;
  session.snapshot(view);
  std::string text;
  for (uint16_t row = 0; row < view.rows; ++row) text += terminal_row_text(view, row) + "\n";
  return text;
}

// Reads the state letter from /proc. The command name stands in parentheses and may itself hold
// spaces or ')', so the search runs from the right: in "123 (sh) Z 1" the last ')' is at index 7
// and the state at index 9. A zombie counts as gone, because a killed orphan can stay listed until
// its new parent reaps it.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close_paren = line.rfind(')');
  return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] == 'Z';
}

// Descriptors of this process open on a pty's controlling side.
std::set<int> controlling_descriptors() {
  std::set<int> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // Reader threads may close descriptors during the walk. With an error code a link that has
    // vanished is skipped, where the other overload would throw and end the test.
    std::error_code error;
    fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.filename() == "ptmx") open.insert(std::atoi(entry.path().filename().c_str()));
  }
  return open;
}

// A test writes its program with script(), runs it with start() or find_or_start(), and then polls
// the session until the program has got as far as the test needs. The started names are recorded
// so that TearDown can close whatever is still running, also after a failed ASSERT.
class TerminalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_terminal_repaint_request(&on_repaint);
    // The process id and the test's name keep the folders of test processes running side by side
    // apart.
    folder_ = fs::temp_directory_path() / ("zovra-term-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Sessions are closed before their working folder is removed. A name can be listed twice, or
    // already be closed by the test itself; closing it again does no harm.
    for (const std::string& name : started_) terminal_close(StrValue(name));
    fs::remove_all(folder_);
  }

  std::string script(const std::string& name, const std::string& body) {
    fs::path path = folder_ / name;
    // The temporary stream is closed at the end of this statement, before the program can be
    // started. Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  TerminalRegistry::Found find_or_start(const std::string& name, const std::string& program, uint16_t rows = 24,
                                        uint16_t columns = 80) {
    auto& registry = TerminalRegistry::instance();
    // The lock covers the lookup and ends with this function, so the waits that follow do not hold
    // the registry. Callers go on using the session afterwards, up to the point where they close
    // it by name.
    auto held = registry.lock();
    auto found = registry.find_or_start(held, name, folder_.string(), program, rows, columns);
    if (found.session) started_.push_back(name);
    return found;
  }

  TerminalSession& start(const std::string& name, const std::string& program, uint16_t rows = 24,
                         uint16_t columns = 80) {
    auto found = find_or_start(name, program, rows, columns);
    EXPECT_TRUE(found.session != nullptr) << found.failure;
    // ASSERT macros cannot be used in a function that returns a value, so the exception is what
    // stops the test before a null session is dereferenced.
    if (!found.session) throw std::runtime_error(found.failure);
    return *found.session;
  }

  static ::testing::AssertionResult wait_until(const std::function<bool()>& done) {
    return test::eventually(done, test::kWaitLimit, "the terminal's programs to get there");
  }

  static ::testing::AssertionResult wait_for_text(TerminalSession& session, const std::string& text) {
    return test::eventually([&] { return screen_text(session).find(text) != std::string::npos; }, test::kWaitLimit,
                            "\"" + text + "\" on the screen", [&] { return "the screen:\n" + screen_text(session); });
  }

  fs::path folder_;
  std::vector<std::string> started_;
};

TEST_F(TerminalSessionTest, ChildGetsTerminalEnvironmentCleanDescriptorsAndSignals) {
  // A descriptor the child must not inherit, a blocked and an ignored signal it must not keep.
  int leaked = open("/dev/null", O_RDONLY);
  // dup2 gives a descriptor without the close-on-exec flag, so 77 would survive into the program
  // unless the child closes it. The fixed number lets the script look for it in /proc.
  ASSERT_EQ(dup2(leaked, 77), 77);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // A child inherits the signal mask of the thread that forks it, and an ignored signal stays
  // ignored across exec, while a caught one goes back to its default. Both must therefore be set
  // before the sessions start.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &before);

  // Found through the child's PATH, which starts with $HOME/.local/bin.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", folder_.c_str(), 1);
  fs::create_directories(folder_ / ".local/bin");
  script(".local/bin/zovra-env-probe",
         "echo \"T=$TERM C=$COLORTERM\"\n"
         "pwd\n"
         "[ -e /proc/$$/fd/77 ] && echo LEAKED77 || echo CLEAN77\n"
         "echo END\n"
         "read x");
  // The folder's path ends in this test's 54-character name, so at 80 columns the line from pwd
  // could wrap and the search for it would fail; 120 columns leave room.
  TerminalSession& session = start("env", "zovra-env-probe", 24, 120);
  // The shell resets its own mask, so the signal state is read by a program that does not.
  std::ofstream(folder_ / "signals") << "#!/usr/bin/env -S grep -h ^Sig[BI] /proc/self/status\n";
  fs::permissions(folder_ / "signals", fs::perms::owner_all);
  TerminalSession& signals = start("signals", (folder_ / "signals").string());
  // The process's own state is restored before the first ASSERT below, which could otherwise
  // return and leave the changes to later tests.
  setenv("HOME", home.c_str(), 1);
  sigaction(SIGUSR2, &before, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(77);
  close(leaked);

  ASSERT_TRUE(wait_for_text(session, "END"));
  std::string text = screen_text(session);
  EXPECT_NE(text.find("T=xterm-256color C=truecolor\n"), std::string::npos) << text;
  EXPECT_NE(text.find(folder_.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CLEAN77"), std::string::npos) << text;
  EXPECT_TRUE(session.alive());
  ASSERT_TRUE(wait_until([&] { return !signals.alive(); }));
  text = screen_text(signals);
  // The masks are 64-bit hexadecimal numbers with signal n at bit n-1. Where SIGUSR1 is 10, an
  // inherited block would show as 0000000000000200 instead of sixteen zeros.
  EXPECT_NE(text.find("SigBlk: 0000000000000000"), std::string::npos) << text;
  EXPECT_NE(text.find("SigIgn: 0000000000000000"), std::string::npos) << text;
}

TEST(TerminalChildPath, TemplateLeavesOutAnEmptyPath) {
  EXPECT_EQ(terminal_child_path("/home/u", "/opt/x:/usr/bin"),
            "/home/u/.local/bin:/opt/homebrew/bin:/usr/local/bin:/opt/x:/usr/bin:/usr/bin:/bin");
  // An empty PATH must not leave an empty entry between two colons, since a shell takes that as
  // the current folder.
  EXPECT_EQ(terminal_child_path("/home/u", ""), "/home/u/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(terminal_child_path("", ""), "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
}

TerminalInputEvent key(TerminalKey k, bool ctrl = false, bool shift = false, char letter = 0) {
  TerminalInputEvent event;
  event.kind = TerminalInputEvent::Kind::KeyPress;
  event.key = {k, letter, ctrl, shift, false};
  return event;
}

TEST_F(TerminalSessionTest, KeysAndPastesReachTheProgramInBothModes) {
  struct Case {
    const char* name;
    const char* modes;  // what the program switches on first
    const char* expected_hex;
  };
  // The expected bytes follow the order of the events below. The application case differs in the
  // two arrows, whose second byte becomes 4f while Home keeps 5b, and in the paste, which is
  // wrapped in start and end marks, has its CR LF turned into a single 0d and loses its escape
  // character.
  const Case cases[] = {
      {"normal", "", "091b5b5a1b5b411b5b441b5b4801036162"},
      {"application", "\\033[?1h\\033[?2004h", "091b5b5a1b4f411b4f441b5b4801031b5b3230307e610d621b5b3230317e"},
  };
  for (const Case& c : cases) {
    // Two hex digits make a byte: 17 for the normal case, 30 for the application case. dd stops
    // after exactly that many, so too few bytes leave the program waiting and GOT never appears.
    size_t bytes = std::string_view(c.expected_hex).size() / 2;
    // Raw mode has to be on before READY: otherwise the terminal would hold the bytes back until a
    // line end and turn 03 into an interrupt. The mode switches are also printed before READY, so
    // once that word is on the screen they have been taken in.
    std::string program = script(c.name, std::string("stty raw -echo\nprintf '") + c.modes +
                                             "'\necho READY\n"
                                             "x=$(dd bs=1 count=" + std::to_string(bytes) +
                                             " 2>/dev/null | od -An -tx1 | tr -d ' \\n')\n"
                                             "stty sane\necho \"GOT:$x\"\nread y");
    TerminalSession& session = start(c.name, program, 24, 160);
    ASSERT_TRUE(wait_for_text(session, "READY"));
    TerminalModes modes = session.modes();
    EXPECT_EQ(modes.application_cursor, c.modes[0] != '\0') << c.name;
    EXPECT_EQ(modes.bracketed_paste, c.modes[0] != '\0') << c.name;
    TerminalInputEvent paste;
    paste.kind = TerminalInputEvent::Kind::Paste;
    paste.text = c.modes[0] ? "a\r\nb\x1b" : "ab";
    std::vector<TerminalInputEvent> events = {
        key(TerminalKey::Tab), key(TerminalKey::Tab, false, true), key(TerminalKey::Up), key(TerminalKey::Left),
        key(TerminalKey::Home), key(TerminalKey::Letter, true, false, 'A'), {TerminalInputEvent::Kind::Copy, "", {}},
        paste,
    };
    session.send_input(terminal_input_bytes(events, modes));
    EXPECT_TRUE(wait_for_text(session, std::string("GOT:") + c.expected_hex)) << c.name;
  }
}

TEST_F(TerminalSessionTest, SgrColoursInverseAndBold) {
  std::string program = script("sgr",
                               "printf '\\033[38;5;196mR\\033[0m\\033[48;5;244mG\\033[0m\\033[7mI\\033[0m"
                               "\\033[1;38;5;244mB\\033[0m\\n'\nread x");
  TerminalSession& session = start("sgr", program);
  ASSERT_TRUE(wait_for_text(session, "RGIB"));
  TerminalSnapshot view;
  session.snapshot(view);
  std::vector<TerminalRun> runs;
  terminal_row_runs(view, 0, true, runs);
  // Four coloured letters and the blank rest of the row make at least five runs; the last one
  // checks that untouched cells have no background of their own.
  ASSERT_GE(runs.size(), 5u);
  const TerminalThemeColors& dark = terminal_theme_colors(true);
  EXPECT_EQ(runs[0].text, "R");
  EXPECT_EQ(runs[0].text_color, Rgba8::hex(0xFF0000));
  EXPECT_EQ(runs[1].text, "G");
  // The grey ramp of the 256-colour palette starts at 232 and is 8 + 10 * (n - 232), so 244 gives
  // 128, or 0x80. The bold B below uses the same index but is expected brighter, at 0x93.
  EXPECT_EQ(runs[1].background, Rgba8::hex(0x808080));
  EXPECT_EQ(runs[2].text, "I");
  EXPECT_EQ(runs[2].text_color, dark.background);
  EXPECT_EQ(runs[2].background, dark.text);
  EXPECT_EQ(runs[3].text, "B");
  EXPECT_EQ(runs[3].text_color, Rgba8::hex(0x939393));
  EXPECT_EQ(runs[4].background, Rgba8::transparent());
}

TEST_F(TerminalSessionTest, SixThousandLinesKeepFiveThousandOfScrollback) {
  std::string program = script("lines", "i=1\nwhile [ $i -le 6000 ]; do echo \"line $i\"; i=$((i+1)); done");
  TerminalSession& session = start("lines", program);
  ASSERT_TRUE(wait_until([&] { return !session.alive(); }));
  TerminalSnapshot view;
  session.snapshot(view);
  EXPECT_EQ(view.scrollback_lines, 5000u);
  // The last line end leaves the cursor on the empty row 23, so the last line of output stands on
  // row 22.
  EXPECT_EQ(terminal_row_text(view, 22), "line 6000");

  // Asks for more than there is; the offset stops at the 5000 lines held.
  session.scroll_by(6000);
  EXPECT_EQ(session.scroll_offset(), 5000u);
  session.snapshot(view);
  // 6001 rows of output on a 24-row grid pushed 5977 lines; the oldest 977 are gone.
  EXPECT_EQ(terminal_row_text(view, 0), "line 978");
  EXPECT_FALSE(view.cursor_shown());

  // Scrolled back, a key returns the view to the live screen; the ended program drops it.
  session.scroll_by(-4990);
  EXPECT_EQ(session.scroll_offset(), 10u);
  session.send_input("x");
  EXPECT_EQ(session.scroll_offset(), 0u);
  session.snapshot(view);
  EXPECT_EQ(view.scroll_offset, 0u);
  EXPECT_EQ(terminal_row_text(view, 22), "line 6000");
}

// A flood of output asks for one frame until the window takes a snapshot, not one per read; the
// end of the program asks once more, and output after a snapshot asks again.
TEST_F(TerminalSessionTest, OutputAsksForARepaintOncePerSnapshot) {
  const int at_start = repaint_requests.load();
  TerminalSession& flood = start("flood", script("flood", "head -c 300000 /dev/zero | tr '\\0' x"));
  // Polls alive() and not the screen, because a snapshot would allow another repaint request and
  // raise the count.
  ASSERT_TRUE(wait_until([&] { return !flood.alive(); }));
  EXPECT_LE(repaint_requests.load() - at_start, 3);  // a read takes at most 16 KiB: 19 reads or more
  EXPECT_EQ(screen_text(flood).substr(0, 10), "xxxxxxxxxx");

  TerminalSession& asks = start("asks", script("asks", "echo one\nread line\necho two\nread line"));
  ASSERT_TRUE(wait_for_text(asks, "one"));  // takes snapshots
  const int after_snapshot = repaint_requests.load();
  // The terminal turns the carriage return into the line end that the script's read waits for.
  // Until then the program prints nothing, so the wait below sees requests that came after the
  // last snapshot.
  asks.send_input("\r");
  EXPECT_TRUE(wait_until([&] { return repaint_requests.load() > after_snapshot; }));
  EXPECT_TRUE(wait_for_text(asks, "two"));
}

// Output is read, filtered and fed in pieces whose ends fall anywhere: characters cut between
// two of them still reach the screen whole.
TEST_F(TerminalSessionTest, CharactersCutBetweenPiecesOfOutputArriveWhole) {
  constexpr int kLines = 3000;  // the last 23 on the live grid, above the cursor's empty row
  // Each line carries characters of two, three and four bytes after 0 to 6 spaces, so the places
  // where a piece can end keep shifting against the characters.
  TerminalSession& session =
      start("cut", script("cut", "i=0\nwhile [ $i -lt " + std::to_string(kLines) +
                                     " ]; do printf '%*s\\303\\251\\346\\227\\245\\360\\237\\230\\200 %d\\n' $((i % 7)) '' $i; i=$((i+1)); done"));
  ASSERT_TRUE(wait_until([&] { return !session.alive(); }));
  TerminalSnapshot view;
  int checked = 0;
  for (int back = kLines; back > -23; back -= 23) {
    session.scroll_by(int64_t(std::max(back, 0)) - int64_t(session.scroll_offset()));
    session.snapshot(view);
    for (uint16_t row = 0; row < 23; ++row) {
      const int line = kLines - 23 - int(view.scroll_offset) + row;
      if (line < checked) continue;
      const std::string expected =
          std::string(size_t(line % 7), ' ') + "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 " + std::to_string(line);
      ASSERT_EQ(terminal_row_text(view, row), expected) << "line " << line;
      ++checked;
    }
  }
  EXPECT_EQ(checked, kLines);
}

std::atomic<int>& end_requests = *new std::atomic<int>(0);

void on_end() { ++end_requests; }

// The end of a program is told apart from its output, once, with all of the output on the screen.
TEST_F(TerminalSessionTest, TheEndOfAProgramIsAskedForOnceWithItsLastOutputShown) {
  // Set before the program starts, so that even a very short run cannot end unnoticed.
  set_terminal_end_request(&on_end);
  const int at_start = end_requests.load();
  TerminalSession& session = start("ends", script("ends", "seq 1 30000\necho LAST"));
  EXPECT_TRUE(wait_until([&] { return end_requests.load() > at_start; }));
  set_terminal_end_request(nullptr);
  EXPECT_FALSE(session.alive());
  // There is no wait for the text here: when the end is announced, the last output must already be
  // in the grid.
  EXPECT_NE(screen_text(session).find("30000\nLAST\n"), std::string::npos) << screen_text(session);
  EXPECT_TRUE(test::holds_for([&] { return end_requests.load() == at_start + 1; }, 50ms, "only one end asked for"));

  // A program ended by closing its session asks for no more than a repaint.
  set_terminal_end_request(&on_end);
  const pid_t pid = start("closed", script("closed", "sleep 30")).pid();
  terminal_close(StrValue("closed"));
  // The reader asks before it reaps the child.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  set_terminal_end_request(nullptr);
  EXPECT_EQ(end_requests.load(), at_start + 1);
}

TEST_F(TerminalSessionTest, ScrollingTheAlternateScreenCountsLinesButKeepsTheLiveGrid) {
  std::string program = script("alternate", "printf '\\033[?1049hFULL\\n'\nread x");
  TerminalSession& session = start("alternate", program);
  ASSERT_TRUE(wait_for_text(session, "FULL"));
  session.scroll_by(3);
  EXPECT_EQ(session.scroll_offset(), 3u);
  TerminalSnapshot view;
  // The session counts the three lines, but the alternate screen has no history to show, so the
  // snapshot reports offset 0 and the live rows.
  session.snapshot(view);
  EXPECT_TRUE(view.modes.alternate_screen);
  EXPECT_EQ(view.scroll_offset, 0u);
  EXPECT_EQ(terminal_row_text(view, 0), "FULL");
  EXPECT_FALSE(view.cursor_shown());  // the session is scrolled back, so no cursor
  session.scroll_by(-3);
  session.snapshot(view);
  EXPECT_TRUE(view.cursor_shown());
}

TEST_F(TerminalSessionTest, ResizeReachesTheProgram) {
  std::string program = script("size", "stty size\necho READY\nread x\nstty size\necho DONE\nread y");
  TerminalSession& session = start("size", program);
  ASSERT_TRUE(wait_for_text(session, "READY"));
  EXPECT_NE(screen_text(session).find("24 80"), std::string::npos);
  // The new size must arrive in three places: the session's own numbers, the pty as seen by the
  // program's second stty, and the grid in the snapshot.
  session.match_size(30, 100);
  EXPECT_EQ(session.rows(), 30);
  EXPECT_EQ(session.columns(), 100);
  session.send_input("\r");
  ASSERT_TRUE(wait_for_text(session, "DONE"));
  EXPECT_NE(screen_text(session).find("30 100"), std::string::npos) << screen_text(session);
  TerminalSnapshot view;
  session.snapshot(view);
  EXPECT_EQ(view.rows, 30);
  EXPECT_EQ(view.columns, 100);
}

TEST_F(TerminalSessionTest, CloseKillsAProgramThatIgnoresHangUpWithItsGroup) {
  // The ignored hang-up is inherited by the background sleep, so neither process ends by itself
  // and both have to be killed as a group.
  std::string program = script("stubborn", "trap '' HUP\nsleep 1000 &\necho \"PIDS $$ $!\"\nwait");
  TerminalSession& session = start("stubborn", program);
  ASSERT_TRUE(wait_for_text(session, "PIDS "));
  std::istringstream line(screen_text(session).substr(screen_text(session).find("PIDS ") + 5));
  pid_t shell = 0, sleeper = 0;
  line >> shell >> sleeper;
  // The program is the session's direct child, with no shell in between, so its $$ equals the
  // session's pid.
  ASSERT_EQ(shell, session.pid());
  ASSERT_GT(sleeper, 0);

  auto before = std::chrono::steady_clock::now();
  terminal_close(StrValue("stubborn"));
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, 190ms);   // four 50 ms pauses before the kill
  EXPECT_LT(took, 2000ms);
  EXPECT_TRUE(wait_until([&] { return process_gone(shell) && process_gone(sleeper); }));
}

TEST_F(TerminalSessionTest, CloseEndsAPlainProgramAtOnceAndTheNextStartIsFresh) {
  std::string program = script("plain", "echo \"PID $$\"\nread x");
  auto first = find_or_start("plain", program);
  ASSERT_TRUE(first.session && first.newly_started) << first.failure;
  // Copied now, because the session must not be used once it has been closed.
  pid_t pid = first.session->pid();
  ASSERT_TRUE(wait_for_text(*first.session, "PID "));

  auto again = find_or_start("plain", "/bin/false");  // another program: the session is reused
  EXPECT_EQ(again.session, first.session);
  EXPECT_FALSE(again.newly_started);

  auto before = std::chrono::steady_clock::now();
  terminal_close(StrValue("plain"));
  // Less than the 200 ms of pauses granted to a stubborn program: closing must stop waiting as
  // soon as the program has ended.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms);
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
  terminal_close(StrValue("plain"));  // no longer registered: no error

  auto fresh = find_or_start("plain", program);
  ASSERT_TRUE(fresh.session && fresh.newly_started) << fresh.failure;
  EXPECT_NE(fresh.session->pid(), pid);
}

TEST_F(TerminalSessionTest, CloseLetsThePtyGoWhileAnotherProcessHoldsItsTerminalSide) {
  // Sessions of earlier tests may still be letting theirs go: this session's own are those it
  // added, and nothing else opens one meanwhile.
  const std::set<int> before = controlling_descriptors();
  // The sleeper leaves the program's group and keeps the terminal side open: no end of file.
  std::string program = script("holder", "setsid sleep 1000 &\necho \"HOLDER $!\"\nread x");
  TerminalSession& session = start("holder", program);
  ASSERT_TRUE(wait_for_text(session, "HOLDER "));
  std::string text = screen_text(session);
  pid_t holder = std::atoi(text.c_str() + text.find("HOLDER ") + 7);
  ASSERT_GT(holder, 0);
  std::set<int> own;
  for (int fd : controlling_descriptors()) {
    if (!before.contains(fd)) own.insert(fd);
  }
  EXPECT_FALSE(own.empty());
  terminal_close(StrValue("holder"));
  EXPECT_TRUE(wait_until([&] {
    const std::set<int> open = controlling_descriptors();
    return std::none_of(own.begin(), own.end(), [&](int fd) { return open.contains(fd); });
  }));
  // The sleeper is outside the program's group, so closing the session does not reach it, and it
  // would otherwise run on for the rest of its 1000 seconds.
  kill(holder, SIGKILL);
}

TEST_F(TerminalSessionTest, TwoNamesRunTwoPrograms) {
  std::string program = script("twice", "echo \"PID $$\"\nread x");
  TerminalSession& one = start("one", program);
  TerminalSession& two = start("two", program);
  EXPECT_NE(&one, &two);
  EXPECT_NE(one.pid(), two.pid());
  // Each screen must show the pid of its own session, which proves that the outputs are not mixed
  // although both run the same script.
  ASSERT_TRUE(wait_for_text(one, "PID " + std::to_string(one.pid())));
  ASSERT_TRUE(wait_for_text(two, "PID " + std::to_string(two.pid())));
}

TEST_F(TerminalSessionTest, ProgramsThatCannotStartGiveTheFailureText) {
  std::string not_executable = (folder_ / "data.txt").string();
  std::ofstream(not_executable) << "just text\n";
  // Executable but in no format the system runs: it is not handed to a shell either.
  std::string no_format = (folder_ / "no-format").string();
  // There is no "#!" line here, unlike in files from script(), so exec itself fails with the
  // format error.
  std::ofstream(no_format) << "echo hello\n";
  fs::permissions(no_format, fs::perms::owner_all);
  struct Case {
    std::string program;
    std::string folder;
    std::string failure;
  };
  const Case cases[] = {
      {"zovra-no-such-program", folder_.string(), "couldn't start zovra-no-such-program: No such file or directory"},
      {"/no/such/program", folder_.string(), "couldn't start /no/such/program: No such file or directory"},
      {"", folder_.string(), "couldn't start : No such file or directory"},
      {not_executable, folder_.string(), "couldn't start " + not_executable + ": Permission denied"},
      {folder_.string(), folder_.string(), "couldn't start " + folder_.string() + ": Permission denied"},
      {no_format, folder_.string(), "couldn't start " + no_format + ": Exec format error"},
      {"/bin/sh", "/no/such/folder",
       "couldn't start /bin/sh: working folder /no/such/folder: No such file or directory"},
  };
  auto& registry = TerminalRegistry::instance();
  for (const Case& c : cases) {
    for (int frame = 0; frame < 2; ++frame) {  // the failure again on the next frame, no session
      auto held = registry.lock();
      auto found = registry.find_or_start(held, "broken", c.folder, c.program, 24, 80);
      EXPECT_EQ(found.session, nullptr);
      EXPECT_EQ(found.failure, c.failure);
    }
    auto held = registry.lock();
    // The cases share one name, so the entry is closed before the next case expects its own
    // failure text. The frame's lock has already been released at the end of the inner loop's
    // body.
    registry.close(held, "broken");
  }
}

// A failed start is tried again at most once a second, so no frame forks a child; a program
// fixed or installed meanwhile then starts without the session being closed.
TEST_F(TerminalSessionTest, AFailedStartIsRetriedAtMostOnceASecond) {
  const std::string fails_at_exec = (folder_ / "fixed-later").string();
  std::ofstream(fails_at_exec) << "echo hello\n";
  fs::permissions(fails_at_exec, fs::perms::owner_all);
  const std::string missing = (folder_ / "installed-later").string();
  struct Case {
    std::string name, program, failure;
  };
  const Case cases[] = {
      {"exec-fails", fails_at_exec, "couldn't start " + fails_at_exec + ": Exec format error"},
      {"missing", missing, "couldn't start " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(find_or_start(c.name, c.program).failure, c.failure) << c.name;
  // Rewriting the file keeps its execute permission, and copy_file carries both the content and
  // the permission over, so both programs can run from here on.
  std::ofstream(fails_at_exec) << "#!/bin/sh\necho started\nread x\n";
  fs::copy_file(fails_at_exec, missing);
  for (const Case& c : cases) {
    auto again = find_or_start(c.name, c.program);  // within the second: not tried
    EXPECT_EQ(again.session, nullptr) << c.name;
    EXPECT_EQ(again.failure, c.failure) << c.name;
  }
  std::this_thread::sleep_for(1100ms);  // past the second in which a failed start isn't tried again
  for (const Case& c : cases) {
    auto started = find_or_start(c.name, c.program);
    ASSERT_TRUE(started.session && started.newly_started) << c.name << ": " << started.failure;
    EXPECT_TRUE(wait_for_text(*started.session, "started")) << c.name;
  }
}

// A paste far larger than the pty holds, into a program that reads only later: the window
// thread's calls return at once, and the bytes arrive whole and in order.
TEST_F(TerminalSessionTest, APasteNeverWaitsForTheProgram) {
  std::string paste;
  // Each number takes 8 bytes with its comma, so 131072 of them make exactly 1 MiB. As no two are
  // alike, a lost, repeated or swapped piece changes the text.
  for (unsigned i = 0; paste.size() < 1024 * 1024; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07u,", i);
    paste += number;
  }
  const std::string tail = "END!";
  const fs::path received = folder_ / "received";
  // head ends after exactly the paste and the tail, 1048580 bytes, so DONE appears once everything
  // has arrived. Raw mode keeps the terminal from holding or altering a text without line ends.
  std::string program = script("sleeper", "stty raw -echo\necho READY\nsleep 2\nhead -c " +
                                              std::to_string(paste.size() + tail.size()) + " > '" +
                                              received.string() + "'\nstty sane\necho DONE\nread x");
  TerminalSession& session = start("sleeper", program);
  ASSERT_TRUE(wait_for_text(session, "READY"));

  auto before = std::chrono::steady_clock::now();
  session.send_input(paste);
  // The program does not read for two seconds, so a call that waited for it would far exceed this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  // The next frames go on while the program sleeps: registry, input, drawing.
  for (int frame = 0; frame < 3; ++frame) {
    before = std::chrono::steady_clock::now();
    {
      auto held = TerminalRegistry::instance().lock();
      // Sent while the paste is still on its way; the tail must queue behind it, not overtake it.
      if (frame == 2) session.send_input(tail);
      EXPECT_EQ(screen_text(session).find("DONE"), std::string::npos);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "frame " << frame;
  }
  ASSERT_TRUE(wait_for_text(session, "DONE"));
  std::ifstream file(received, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), paste.size() + tail.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of a megabyte each.
  EXPECT_TRUE(got == paste + tail) << "the bytes arrived changed or out of order";
}

TEST_F(TerminalSessionTest, QueriesAreAnsweredOnThePty) {
  // The cursor is put at row 5, column 10 before its position is asked for. The answer is 7 bytes:
  // escape, [, 5, ;, 1, 0 and R. It has no line end, so raw mode is needed for dd to get it, and
  // the escape is removed so that the rest can be printed as plain text.
  std::string program = script("query",
                               "stty raw -echo\nprintf '\\033[5;10H\\033[6n'\n"
                               "r=$(dd bs=1 count=7 2>/dev/null | tr -d '\\033')\n"
                               "stty sane\nprintf '\\033[1;1HGOT:%s\\n' \"$r\"\nread x");
  TerminalSession& session = start("query", program);
  EXPECT_TRUE(wait_for_text(session, "GOT:[5;10R"));
}

}  // namespace
}  // namespace zv
