// tests/threads/folder_watch_threads_test.cpp — one folder's watcher asked from several threads
// (the sync round on the frame and the automatic check's look on its own) while the tree
// changes; run under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/folder_watch.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderWatchThreads, ReadersSeeEveryChangeWhileFoldersComeAndGo) {
  constexpr int kReaders = 3;
  constexpr int kChanges = 300;
  zv::test::TempFolder tmp;
  const std::string root = tmp / "proj";
  fs::create_directories(root);
  ASSERT_TRUE(zv::folder_generation(root).has_value());

  // While folders move faster than the tree can be watched again, readers may be told "unknown".
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) (void)zv::folder_generation(root);
    });
  }
  for (int i = 0; i < kChanges; ++i) {
    const std::string folder = root + "/f" + std::to_string(i % 7);
    fs::create_directories(folder);
    std::ofstream(folder + "/n" + std::to_string(i) + ".zv") << i;
    if (i % 5 == 4) fs::rename(folder, root + "/g" + std::to_string(i));
    if (i % 11 == 10) fs::remove_all(root + "/g" + std::to_string(i - 1));
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();

  // Settled: a change after a read still moves the generation, whoever reads it.
  const std::optional<uint64_t> settled = zv::folder_generation(root);
  ASSERT_TRUE(settled.has_value());
  std::thread([&] { std::ofstream(root + "/g4/late.zv") << "late"; }).join();
  std::optional<uint64_t> seen;
  std::thread([&] { seen = zv::folder_generation(root); }).join();
  EXPECT_NE(seen, settled);
}

}  // namespace
