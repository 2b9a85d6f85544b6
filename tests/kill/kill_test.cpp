// tests/kill/kill_test.cpp — saves, typing with automatic saving, restores and publishes killed at
// random moments: afterwards every file is one whole version, never older than the last one the
// Studio counted as saved, keeps its mode, and the next open (or publish) leaves nothing behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "tests/support/eventually.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::kWaitLimit;
using test::poll_until;

constexpr int kRounds = 200;
constexpr int kPublishRounds = 30;  // each forks a Studio that publishes once before the pause

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Kill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zovra-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // Runs body in a child and kills it after a random pause of up to max_pause_us.
  // With ready (a pipe's reading end), the pause starts once the child has written to it.
  void run_and_kill(const std::function<void()>& body, int max_pause_us, int ready = -1) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      body();
      ::_exit(0);
    }
    if (ready >= 0) {
      pollfd wait_for{ready, POLLIN, 0};
      char byte = 0;
      if (::poll(&wait_for, 1, 30000) == 1) (void)!::read(ready, &byte, 1);
    }
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, max_pause_us)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++kills;
  }

  fs::path folder;
  std::mt19937 random{20261216};
  int kills = 0;
};

// Three versions of different lengths, so a torn or truncated write can't pass for one.
const std::string kVersions[] = {std::string(70000, 'a'), std::string(3, 'b'), std::string(150000, 'c')};

bool is_temporary(const std::string& name) { return name.starts_with('.') && name.ends_with(".tmp") && name.find(".zovr-") != std::string::npos; }

TEST_F(Kill, SavesKilledAtRandomMomentsNeverDamageTheFile) {
  const struct {
    const char* label;
    std::string name;
    bool block_temporary;
  } cases[] = {{"ordinary name", "main.zv", false}, {"245-byte name", std::string(242, 'n') + ".zv", false},
               {"blocked temporary name", "notes.zv", true}};
  for (const auto& c : cases) {
    const fs::path target = folder / c.name;
    spit(target, kVersions[0]);
    ::chmod(target.c_str(), 0640);
    int damaged = 0, wrong_mode = 0, exposed = 0, stale = 0;
    kills = 0;
    for (int round = 0; round < kRounds; ++round) {
      run_and_kill([&] {
        if (c.block_temporary) fs::create_directory(folder / ("." + c.name + ".zovr-" + std::to_string(::getpid()) + ".tmp"));
        for (int i = 1;; ++i) write_file(target.string(), kVersions[i % 3]);
      }, 3000);
      const std::string text = slurp(target);
      if (text != kVersions[0] && text != kVersions[1] && text != kVersions[2]) ++damaged;
      struct stat info{};
      if (::stat(target.c_str(), &info) != 0 || (info.st_mode & 07777) != 0640) ++wrong_mode;
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (is_temporary(name) && entry.is_regular_file() && ::stat(entry.path().c_str(), &info) == 0 &&
            (info.st_mode & 07777 & ~0640) != 0)
          ++exposed;  // a copy readable by more than the file itself
      }
      remove_stale_temporary_files(folder.string());  // what the next open does
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (is_temporary(entry.path().filename().string()) && entry.is_regular_file()) ++stale;
        if (entry.is_directory()) fs::remove(entry.path());  // the blocking folder of that child
      }
    }
    std::cout << "[ figures  ] " << c.label << ": " << kRounds << " rounds, " << kills << " kills, " << damaged
              << " damaged files, " << wrong_mode << " modes lost, " << exposed << " exposed copies, " << stale
              << " stale temporary files\n";
    EXPECT_GT(kills, kRounds / 2) << c.label;  // most rounds end mid-save
    EXPECT_EQ(damaged, 0) << c.label;
    EXPECT_EQ(wrong_mode, 0) << c.label;
    EXPECT_EQ(exposed, 0) << c.label;
    EXPECT_EQ(stale, 0) << c.label;
    fs::remove(target);
  }
}

// Version n of a typed file: its number on the first line, and a length of its own.
std::string typed_version(int n) {
  return "version " + std::to_string(n) + "\n" + std::string(size_t(1000 + (n * 7919) % 120000), char('a' + n % 26));
}

// The version a file holds, or -1 when it is none of them (torn, truncated, empty).
int version_in(const std::string& text) {
  if (!text.starts_with("version ")) return -1;
  const int n = std::atoi(text.c_str() + 8);
  return text == typed_version(n) ? n : -1;
}

TEST_F(Kill, TypingKilledAtOnceLeavesTheLastSavedTextOrANewerOne) {
  ::setenv("HOME", folder.c_str(), 1);
  const fs::path file = folder / "Desktop" / "Zovra Studio" / "p" / "main.zv";
  spit(file, typed_version(0));
  int damaged = 0, older = 0, newer = 0;
  for (int round = 0; round < kRounds / 2; ++round) {
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    run_and_kill([&] {
      ::close(reports[0]);
      open_tab("p/main.zv");
      int told = version_in(state_get("saved:p/main.zv").str());
      // A keystroke a frame, each frame saving as automatic saving does; every text the Studio
      // takes as saved is told to the parent before anything else happens.
      for (int n = told + 1;; ++n) {
        state_set("buf:p/main.zv", typed_version(n));
        save_all_tabs();
        const int saved = version_in(state_get("saved:p/main.zv").str());
        if (saved != told) {
          told = saved;
          const std::string line = std::to_string(saved) + "\n";
          if (::write(reports[1], line.data(), line.size()) < 0) ::_exit(2);
        }
        ::usleep(200);  // a keystroke's pace
      }
    }, 60000);
    ::close(reports[1]);
    std::string told;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reports[0], chunk, sizeof chunk)) > 0;) told.append(chunk, size_t(got));
    ::close(reports[0]);
    const size_t last_line = told.rfind('\n', told.size() >= 2 ? told.size() - 2 : 0);
    const int last_saved = told.empty() ? -1 : std::atoi(told.c_str() + (last_line == std::string::npos ? 0 : last_line + 1));
    const int now = version_in(slurp(file));
    if (now < 0) ++damaged;
    else if (now < last_saved) ++older;
    else if (now > last_saved && last_saved >= 0) ++newer;
  }
  remove_stale_temporary_files(file.parent_path().string());
  int stale = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) stale += is_temporary(entry.path().filename().string());
  std::cout << "[ figures  ] typing: " << kRounds / 2 << " rounds, " << kills << " kills, " << damaged
            << " damaged files, " << older << " older than the last saved text, " << newer
            << " newer (a write ended just before the kill), " << stale << " stale temporary files\n";
  EXPECT_GT(kills, kRounds / 4);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(older, 0);
  EXPECT_EQ(stale, 0);
}

// Version n of a file typed into key by key: a counter in its first line and n letters after a
// body of its own, so that a write torn between two keys, or mixing two, is none of them.
constexpr size_t kTypedBody = 300000;
std::string spliced_header(int n) {
  char line[32];
  std::snprintf(line, sizeof line, "version %08d\n", n);
  return line;
}
char spliced_letter(int i) { return char('a' + i % 26); }

int spliced_version_in(const std::string& text) {
  const std::string header = spliced_header(0);
  if (text.size() < header.size() + kTypedBody || !text.starts_with("version ")) return -1;
  const int n = std::atoi(text.c_str() + 8);
  if (text.compare(0, header.size(), spliced_header(n)) != 0 || text.size() != header.size() + kTypedBody + size_t(n)) return -1;
  if (text.find_first_not_of('.', header.size()) != header.size() + kTypedBody) return n == 0 ? 0 : -1;
  for (int i = 1; i <= n; ++i) {
    if (text[header.size() + kTypedBody + size_t(i - 1)] != spliced_letter(i)) return -1;
  }
  return n;
}

// Keys spliced into the shared text as the editor does, saved as automatic saving does, so that
// writes are coalesced and paced: a kill at any moment leaves one whole version on disk, never
// older than the last one the Studio counted as saved.
TEST_F(Kill, CoalescedSavesOfTypingKilledLeaveOneWholeVersion) {
  ::setenv("HOME", folder.c_str(), 1);
  const fs::path file = folder / "Desktop" / "Zovra Studio" / "p" / "main.zv";
  constexpr int kTypingRounds = 40;
  int damaged = 0, older = 0, rounds = 0;
  for (int round = 0; round < kTypingRounds; ++round) {
    spit(file, spliced_header(0) + std::string(kTypedBody, '.'));
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    run_and_kill([&] {
      ::close(reports[0]);
      open_tab("p/main.zv");
      std::shared_ptr<const std::string> held = state_share("buf:p/main.zv");
      int told = 0;
      if (::write(reports[1], "0\n", 2) < 0) ::_exit(2);  // the pause starts now
      for (int n = 1;; ++n) {
        state_splice("buf:p/main.zv", held, 0, spliced_header(n).size(), spliced_header(n));
        state_splice("buf:p/main.zv", held, held->size(), 0, std::string(1, spliced_letter(n)));
        autosave_tabs();
        const int saved = spliced_version_in(state_get("saved:p/main.zv").str());
        if (saved != told) {
          told = saved;
          const std::string line = std::to_string(saved) + "\n";
          if (::write(reports[1], line.data(), line.size()) < 0) ::_exit(2);
        }
        ::usleep(2000);  // a frame
      }
    }, 600000, reports[0]);
    ::close(reports[1]);
    std::string told;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reports[0], chunk, sizeof chunk)) > 0;) told.append(chunk, size_t(got));
    ::close(reports[0]);
    const size_t last_line = told.rfind('\n', told.size() >= 2 ? told.size() - 2 : 0);
    const int last_saved = told.empty() ? 0 : std::atoi(told.c_str() + (last_line == std::string::npos ? 0 : last_line + 1));
    const int now = spliced_version_in(slurp(file));
    ++rounds;
    if (now < 0) ++damaged;
    else if (now < last_saved) ++older;
  }
  std::cout << "[ figures  ] coalesced typing: " << rounds << " rounds, " << kills << " kills, " << damaged
            << " damaged files, " << older << " older than the last saved text\n";
  EXPECT_GT(kills, kTypingRounds / 2);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(older, 0);
}

// The project's visible files and their texts, and the kept entries.
std::map<std::string, std::string> tree_of(const fs::path& project) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(project)) return tree;
  for (auto it = fs::recursive_directory_iterator(project); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), project).string();
    if (rel.starts_with(".zovr")) continue;  // the versions: checked apart
    tree[rel] = it->is_regular_file() ? slurp(it->path()) : "/";
  }
  return tree;
}

TEST_F(Kill, RestoresKilledAtRandomMomentsLeaveOneWholeProject) {
  ::setenv("HOME", folder.c_str(), 1);
  const fs::path root = folder / "Desktop" / "Zovra Studio";
  const fs::path project = root / "p";
  const fs::path version = project / ".zovr/versions/v1";
  for (int i = 0; i < 20; ++i) spit(version / ("lib/v" + std::to_string(i) + ".zv"), std::string(2000, 'v'));
  spit(version / "main.zv", "restored");
  auto make_old = [&] {
    for (const auto& entry : fs::directory_iterator(project)) {
      const std::string name = entry.path().filename().string();
      if (!kept_by_restore(name)) fs::remove_all(entry.path());
    }
    spit(project / "main.zv", "old");
    for (int i = 0; i < 20; ++i) spit(project / ("src/o" + std::to_string(i) + ".zv"), std::string(2000, 'o'));
  };
  spit(project / "CLAUDE.md", "ai");
  spit(project / "Desktop app/p", "app");
  make_old();
  const std::map<std::string, std::string> old_tree = tree_of(project);
  ASSERT_TRUE(restore_project_files("p", version.string()).ok);
  const std::map<std::string, std::string> restored_tree = tree_of(project);
  ASSERT_NE(old_tree, restored_tree);
  const size_t version_files = std::distance(fs::recursive_directory_iterator(version), fs::recursive_directory_iterator());

  int mixed = 0, versions_lost = 0, left_over = 0, became_old = 0, became_restored = 0;
  for (int round = 0; round < kRounds; ++round) {
    make_old();
    run_and_kill([&] { (void)restore_project_files("p", version.string()); }, 20000);
    finish_interrupted_restore();  // what the next start does
    const std::map<std::string, std::string> now = tree_of(project);
    if (now == old_tree) ++became_old;
    else if (now == restored_tree) ++became_restored;
    else ++mixed;
    if (!fs::exists(version) ||
        static_cast<size_t>(std::distance(fs::recursive_directory_iterator(version), fs::recursive_directory_iterator())) != version_files)
      ++versions_lost;
    if (fs::exists(root / ".zovr/restore")) ++left_over;
    if (!fs::exists(project)) break;
  }
  std::cout << "[ figures  ] restore: " << kRounds << " rounds, " << kills << " kills, " << became_old << " old, "
            << became_restored << " restored, " << mixed << " damaged projects, " << versions_lost
            << " versions damaged, " << left_over << " stages left\n";
  EXPECT_GT(kills, kRounds / 4);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(versions_lost, 0);
  EXPECT_EQ(left_over, 0);
}

TEST_F(Kill, PublishesKilledAtRandomMomentsLeaveNothingBehindTheNextPublish) {
  ::setenv("HOME", folder.c_str(), 1);
  const fs::path project = folder / "Desktop" / "Zovra Studio" / "p";
  const fs::path versions = project / ".zovr/versions";
  spit(project / "main.zv", "fn main():\n    print(1)\n");
  for (int i = 0; i < 40; ++i) spit(project / ("lib" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".zv"), std::string(4000, 'x'));
  const std::map<std::string, std::string> files = tree_of(project);
  // Publishes one after another, as passed checks would start them, until killed. The digest is
  // taken here, before any fork: OpenSSL set up first in a forked child of this test can hang.
  state_set(kCurrentProject, "p");
  state_set("pub.proj", "p");
  state_set("pub.files", sha256_hex(files_object("")));
  state_set("app.phase", "compiling");  // desktop-app builds only wait in the queue
  // Polled as often as before, so that a publish takes no longer than it did where kills fall.
  auto publish_once = [] {
    if (!publish_complete()) ::_exit(3);
    const auto published = [] { return finish_publish().has_value(); };
    if (!poll_until(published, kWaitLimit, std::chrono::microseconds(100))) ::_exit(4);
  };
  const auto deleted = [] {
    return poll_until([] { return !publish_deleting(); }, kWaitLimit, std::chrono::milliseconds(1));
  };
  // One publish here first tells how long one takes on this machine, however loaded.
  const auto before = std::chrono::steady_clock::now();
  publish_once();
  ASSERT_TRUE(deleted()) << "the let-go versions were never deleted";
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
  const int pause_us = int(std::clamp<int64_t>(took.count() * 2, 10000, 1000000));
  int damaged = 0, left_over = 0, unlisted = 0, published = 0;
  for (int round = 0; round < kPublishRounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The pause starts once the child has published once, not when it was forked.
    run_and_kill([&] {
      ::close(ready[0]);
      // The first publish of a forked child is slow (pages copied on first write); the kills
      // fall among the later ones.
      publish_once();
      if (::write(ready[1], "r", 1) != 1) ::_exit(2);
      for (;;) publish_once();
    }, pause_us, ready[0]);
    ::close(ready[0]);
    ::close(ready[1]);
    // What the next publish (or start) does first; then what is left must be the record's versions.
    finish_interrupted_publish("p");
    ASSERT_TRUE(deleted()) << "the let-go versions were never deleted";
    const std::string record = slurp(project / ".zovr/live.json");
    if (!record.empty() && !json_valid(record)) ++damaged;
    std::vector<std::string> listed;
    for (const KeptVersion& item : kept_versions(record)) listed.push_back("v" + std::to_string(item.v));
    published = std::max(published, int(listed.size()));
    if (!fs::exists(versions)) continue;  // killed before its first publish began
    for (const auto& entry : fs::directory_iterator(versions)) {
      const std::string name = entry.path().filename().string();
      if (std::find(listed.begin(), listed.end(), name) != listed.end()) {
        if (tree_of(entry.path()) != files) ++damaged;
      } else if (name.starts_with('v')) {
        ++unlisted;
      } else {
        ++left_over;  // staging copies, pruned versions half deleted, the journal, temporary files
      }
    }
    for (const auto& entry : fs::directory_iterator(project / ".zovr"))
      if (entry.path().filename().string().find(".zovr-") != std::string::npos) ++left_over;
  }
  std::cout << "[ figures  ] publish: " << kPublishRounds << " rounds, " << kills << " kills, up to " << published
            << " versions kept, " << damaged << " damaged, " << unlisted << " folders the record doesn't list, "
            << left_over << " left over\n";
  EXPECT_GT(kills, kPublishRounds / 2);
  EXPECT_EQ(published, 9);  // enough publishes ended for pruning to be cut short too
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(unlisted, 0);
  EXPECT_EQ(left_over, 0);
}

}  // namespace
}  // namespace zv
