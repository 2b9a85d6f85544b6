// tests/threads/background_writes_threads_test.cpp — whole-file writes on writer threads while the
// window thread keeps setting the texts they carry; run under ThreadSanitizer by scripts/test.sh.
#include "runtime/background_writes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/state.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A window thread that saves as the Studio does: a shared buffer text per write, set anew on
// every keystroke while the writes of several files run; the last text of each file lands.
TEST(BackgroundWrites, TextsSharedWithTheStoreLandWholeWhileTheyAreSetAgain) {
  std::string pattern = (fs::temp_directory_path() / "zovra-writes-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  constexpr int kFiles = 4;
  constexpr int kKeystrokes = 400;
  std::vector<uint64_t> running(kFiles, 0);
  std::vector<std::string> written(kFiles);  // the text of each file's latest started write
  int refused = 0;
  auto text_of = [](int file, int keystroke) { return std::string(size_t(500 + keystroke), char('a' + file)) + std::to_string(keystroke); };
  for (int keystroke = 0; keystroke < kKeystrokes; ++keystroke) {
    for (int file = 0; file < kFiles; ++file) {
      const std::string key = "bw.buf:" + std::to_string(file);
      state_set(key, text_of(file, keystroke));  // in place unless a write still holds the text
      if (running[file] != 0) {
        if (!take_finished_write(running[file])) continue;
        running[file] = 0;
      }
      const std::string path = (folder / std::to_string(file)).string();
      running[file] = start_background_write(path, state_share(key));
      ASSERT_NE(running[file], 0u);
      written[file] = text_of(file, keystroke);
      // A second write of the path waits its turn, unless the first has already ended.
      if (const uint64_t second = start_background_write(path, state_share(key)); second != 0) {
        ASSERT_TRUE(take_finished_write(running[file]));
        running[file] = second;
      } else {
        ++refused;
      }
    }
  }
  for (int file = 0; file < kFiles; ++file) {
    wait_for_write(running[file]);
    const std::optional<FinishedWrite> finished = take_finished_write(running[file]);
    ASSERT_TRUE(finished && finished->result.ok) << file;
    EXPECT_FALSE(take_finished_write(running[file])) << "a result is taken once";
    const fs::path path = folder / std::to_string(file);
    EXPECT_EQ(slurp(path), written[file]) << file;
    // What the write saw after its rename is the file as it lies now, nobody having written since.
    EXPECT_EQ(finished->written, file_facts(path.string(), true)) << file;
    EXPECT_EQ(finished->written.size, written[file].size()) << file;
  }
  EXPECT_GT(refused, 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zv
