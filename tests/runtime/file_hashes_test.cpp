// tests/runtime/file_hashes_test.cpp — file hashes kept with their facts: a file is read again
// exactly when one of its facts changed, or while its times are too recent to tell a change.

#include "runtime/file_hashes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "runtime/encode.h"
#include "tests/runtime/os_test_support.h"

namespace zv {
namespace {

using test::spit;
using test::TempFolder;

constexpr int64_t kNeverRacy = 0;
constexpr int64_t kAlwaysRacy = int64_t{3600} * 1000000000;

// Past one tick of any file system's clock, so that a write after it gets a new change time.
void next_clock_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(FileHashes, AFileIsReadAgainWhenAnyOfItsFactsDiffers) {
  TempFolder tmp;
  const std::string path = tmp / "a.zv";
  spit(path, "fn main():\n");
  const FileFacts facts = file_facts(path, true);
  const struct {
    const char* what;
    void (*change)(FileFacts&);
  } cases[] = {
      {"size", [](FileFacts& f) { f.size += 1; }},
      {"modification time", [](FileFacts& f) { f.modified_ns += 1; }},
      {"change time", [](FileFacts& f) { f.changed_ns += 1; }},
      {"inode", [](FileFacts& f) { f.inode += 1; }},
      {"device", [](FileFacts& f) { f.device += 1; }},
      {"kind", [](FileFacts& f) { f.kind = FileKind::other; }},
  };
  for (const auto& c : cases) {
    FileHashes hashes(kNeverRacy);
    const FileHash first = hashes.hash(path, facts);
    EXPECT_TRUE(first.read) << c.what;
    EXPECT_EQ(first.sha256, sha256_hex("fn main():\n")) << c.what;
    EXPECT_FALSE(hashes.hash(path, facts).read) << c.what << ": the same facts";
    FileFacts changed = facts;
    c.change(changed);
    EXPECT_TRUE(hashes.hash(path, changed).read) << c.what;
    EXPECT_FALSE(hashes.hash(path, changed).read) << c.what << ": kept with the new facts";
  }
}

// An editor that writes the same number of bytes and puts the old modification time back still
// changes the change time; a save through a renamed temporary file changes the inode.
TEST(FileHashes, RewritesThatKeepSizeAndModificationTimeAreSeen) {
  TempFolder tmp;
  const std::string path = tmp / "a.zv";
  spit(path, "one");
  FileHashes hashes(kNeverRacy);
  EXPECT_EQ(hashes.hash(path).sha256, sha256_hex("one"));
  EXPECT_FALSE(hashes.hash(path).read);

  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  next_clock_tick();
  spit(path, "two");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const FileHash in_place = hashes.hash(path);
  EXPECT_TRUE(in_place.read);
  EXPECT_EQ(in_place.sha256, sha256_hex("two"));

  next_clock_tick();
  spit(tmp / "new", "six");
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "new").c_str(), times, 0), 0);
  ASSERT_EQ(::rename((tmp / "new").c_str(), path.c_str()), 0);
  EXPECT_EQ(hashes.hash(path).sha256, sha256_hex("six"));
}

TEST(FileHashes, RecentFilesAreReadEveryTime) {
  TempFolder tmp;
  const std::string path = tmp / "a.zv";
  spit(path, "text");
  FileHashes hashes(kAlwaysRacy);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(hashes.hash(path).read) << i;
  EXPECT_EQ(hashes.size(), 1u);
}

TEST(FileHashes, TextsThatCantBeHashedKeepTheirReason) {
  TempFolder tmp;
  spit(tmp / "latin1.zv", "caf\xE9");
  spit(tmp / "nul.zv", std::string_view("a\0b", 3));
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);
  const struct {
    const char* name;
    ReadStatus status;
  } cases[] = {{"latin1.zv", ReadStatus::not_utf8},
               {"nul.zv", ReadStatus::binary},
               {"dir", ReadStatus::unreadable},
               {"missing.zv", ReadStatus::missing}};
  FileHashes hashes(kNeverRacy);
  for (const auto& c : cases) {
    for (int i = 0; i < 2; ++i) {
      const FileHash hash = hashes.hash(tmp / c.name);
      EXPECT_EQ(hash.status, c.status) << c.name << i;
      EXPECT_EQ(hash.sha256, "") << c.name << i;
    }
  }
  EXPECT_FALSE(hashes.hash(tmp / "latin1.zv").read);
}

}  // namespace
}  // namespace zv
