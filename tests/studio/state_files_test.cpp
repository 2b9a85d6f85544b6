// tests/studio/state_files_test.cpp — the small state files a project and the studio folder keep
// (space id, publish record, sync book, settings, old key files): one far too large is never
// read whole, reads as unreadable, and "Output" gets one line about it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "runtime/files.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/config.h"
#include "studio/main.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "tests/support/studio_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class StateFiles : public test::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    set_oversize_hook(tell_oversized_file);
    state_set(kOutputText, "");
  }
  void TearDown() override {
    set_oversize_hook(nullptr);
    state_set(kOutputText, "");
    StudioTest::TearDown();
  }
  // A sparse file of 2 GiB: nothing is on the disk, but reading it whole would take 2 GiB.
  static void huge(const fs::path& path) {
    test::write_bytes(path, "");
    ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0) << path;
  }
};

TEST_F(StateFiles, HugeFilesReadAsUnreadableWithOneLineInOutput) {
  put("p/main.zv", "fn main():\n    print(1)\n");
  struct Case {
    const char* name;
    fs::path path;
    std::function<void()> read_and_check;
  };
  const std::vector<Case> cases = {
      {"space id", root() / "p/.zovr/space.txt", [] { EXPECT_EQ(read_space_id("p"), ""); }},
      {"publish record", root() / "p/.zovr/live.json",
       [] { EXPECT_EQ(read_live_json("p"), R"({"version":0,"history":[]})"); }},
      {"sync book", root() / "p/.zovr/sync.txt",
       [] {
         load_sync_book("p");
         EXPECT_EQ(state_get("sp.known:p"), "");
       }},
      {"settings", root() / ".zovr/settings.txt", [] { EXPECT_EQ(setting("theme"), ""); }},
      {"old key file", key_file_path("claude_key").str(), [] { EXPECT_EQ(keychain_get("claude_key"), ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    huge(c.path);
    const auto started = std::chrono::steady_clock::now();
    c.read_and_check();
    c.read_and_check();  // read again: still one line
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const std::string output = state_get(kOutputText).str();
    EXPECT_NE(output.find("Not read: " + c.path.string() + " is larger than "), std::string::npos) << output;
    EXPECT_EQ(output.find(c.path.string()), output.rfind(c.path.string())) << output;
  }
  const std::string output = state_get(kOutputText).str();
  EXPECT_EQ(output.substr(0, output.find('\n')),
            "Not read: " + (root() / "p/.zovr/space.txt").string() + " is larger than 4 KiB, so it's taken as unreadable.");
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), std::ptrdiff_t(cases.size() - 1)) << output;
}

}  // namespace
}  // namespace zv
