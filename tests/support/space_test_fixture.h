// tests/support/space_test_fixture.h — a studio folder whose projects are bound to space "sp-1",
// a scripted stand-in for the Co-Op calls and a clock the test sets; files read and written byte
// for byte.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/encode.h"
#include "runtime/state.h"
#include "studio/projects.h"
#include "tests/support/bytes.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/fresh_state.h"
#include "tests/support/studio_fixture.h"
#include "window/toasts.h"

namespace zv::test {

namespace fs = std::filesystem;

inline std::string sha(std::string_view text) { return sha256_hex(text).str(); }

// [SECTION] The fixture: a studio folder with projects bound to space "sp-1"

class SpaceSyncTest : public CoreClientTest {
 protected:
  void SetUp() override {
    CoreClientTest::SetUp();
    give_device("space-device");
    give_token("space-token");
    service.standing("/v1/space/push", {200, R"({"ok":true,"rev":1})"});
    state_set("sync.phase", "");
    state_set("sync.next", "");
    prune_toasts(unix_time() + 3600);
  }
  void TearDown() override {
    forget_tabs();
    state_set("sync.phase", "");
    CoreClientTest::TearDown();
  }

  // Closes every tab without saving.
  static void forget_tabs() { close_tabs_unsaved(); }

  fs::path root() const { return fs::path(home.path()) / "Desktop" / "Zovra Studio"; }

  // A project name never used before in this process: the state store can't be emptied.
  static std::string fresh_project(const char* kind) {
    static int made = 0;
    return std::string(kind) + "-" + std::to_string(++made);
  }
  std::string shared_project(const char* kind, std::string_view space = "sp-1") const {
    const std::string proj = fresh_project(kind);
    write_bytes(root() / proj / ".zovr" / "space.txt", space);
    return proj;
  }
  void put(const std::string& proj, const std::string& path, std::string_view text) const {
    write_bytes(root() / proj / path, text);
  }
  std::optional<std::string> disk(const std::string& proj, const std::string& path) const {
    return regular_file_bytes(root() / proj / path);
  }
  // Every file of the project but its ".zovr" folder, with its content.
  std::map<std::string, std::string> tree(const std::string& proj) const {
    std::map<std::string, std::string> files;
    const fs::path top = root() / proj;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const std::string rel = fs::relative(it->path(), top).string();
      if (rel == ".zovr") it.disable_recursion_pending();
      if (it->is_regular_file(error) && !it->is_symlink(error)) files[rel] = read_bytes(it->path());
    }
    return files;
  }
  std::string book_file(const std::string& proj) const {
    return regular_file_bytes(root() / proj / ".zovr" / "sync.txt").value_or("(none)");
  }
  static std::vector<std::string> toasts() { return take_toasts(); }

  // Every name, kind, link target and content under the home except the one project.
  std::string everything_but(const std::string& proj) const {
    std::map<std::string, std::string> seen;
    const fs::path skip = root() / proj;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(home.path(), error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const fs::path path = it->path();
      if (path == skip) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink(error)) {
        seen[path.string()] = "link " + fs::read_symlink(path, error).string();
      } else if (it->is_regular_file(error)) {
        seen[path.string()] = "file " + read_bytes(path);
      } else {
        seen[path.string()] = "other";
      }
    }
    std::string all;
    for (const auto& [path, what] : seen) all += path + "\n" + what + "\n";
    return sha(all);
  }
};

}  // namespace zv::test
