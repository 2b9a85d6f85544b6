// tests/runtime/unnamed_file_test.cpp — bytes kept in an unnamed temporary file come back whole,
// and the file is never seen by a path.

#include "runtime/unnamed_file.h"

#include <filesystem>
#include <string>

#include "tests/runtime/os_test_support.h"

namespace zv {
namespace {

using test::ScopedEnv;
using test::TempFolder;

TEST(UnnamedFile, HoldsItsBytesWholeUnderNoName) {
  TempFolder tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp.path());
  std::string large(3 << 20, 'x');
  for (size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>(i % 251);
  for (const std::string& bytes : {std::string(), std::string("a\0b\n", 4), large}) {
    std::unique_ptr<UnnamedFile> file = UnnamedFile::holding(bytes);
    ASSERT_NE(file, nullptr) << bytes.size();
    EXPECT_EQ(file->size(), bytes.size());
    EXPECT_EQ(file->bytes(), bytes) << bytes.size();
    EXPECT_EQ(file->bytes(), bytes) << "read again, " << bytes.size();
    // Mapped instead of read, the bytes stay while the view lives, the file gone or not.
    std::shared_ptr<const std::string_view> mapped = file->mapped();
    ASSERT_NE(mapped, nullptr) << bytes.size();
    EXPECT_EQ(*file->mapped(), bytes) << bytes.size();
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "no name in the temporary folder";
    file.reset();
    EXPECT_EQ(*mapped, bytes) << "after the file went, " << bytes.size();
  }
}

TEST(UnnamedFile, NoFileWhereTheTemporaryFolderIsMissing) {
  TempFolder tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp / "gone");
  EXPECT_EQ(UnnamedFile::holding("text"), nullptr);
}

}  // namespace
}  // namespace zv
