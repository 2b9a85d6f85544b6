// tests/support/studio_fixture.h — a temporary HOME per test (tests/support/temp_home.h), a
// state store put back to how a fresh run finds it (tests/support/fresh_state.h), and the
// notices queued meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/state.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "tests/support/bytes.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_state.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_for_job.h"
#include "window/toasts.h"

namespace zv::test {

namespace fs = std::filesystem;

// The notices queued since the test began (or since the last call), oldest first.
inline std::vector<std::string> take_toasts() {
  std::vector<std::string> shown = prune_toasts(unix_time());
  prune_toasts(unix_time() + 3600);
  return shown;
}

// Frames until the publish check, its files gathered off the frame, has been sent and answered.
inline ::testing::AssertionResult wait_for_publish_check() {
  auto sent = eventually([] { return !publish_check_sending(); }, kWaitLimit, "the publish check to be sent");
  if (!sent) return sent;
  return wait_for_job("pubcheck");
}

class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace();
    forget_state();
  }

  void TearDown() override {
    forget_state();
    home_.reset();
  }

  // Closes every tab without saving and forgets every key a fresh run starts without.
  static void forget_state() { forget_studio_state(); }

  static std::vector<std::string> toasts() { return take_toasts(); }

  fs::path root() const { return home() / "Desktop" / "Zovra Studio"; }
  fs::path home() const { return home_->path(); }
  // Writes a file below the studio folder (root-relative path).
  void put(const std::string& rel, std::string_view text) const { write_bytes(root() / rel, text); }
  std::string disk(const std::string& rel) const { return read_bytes(root() / rel); }

 private:
  std::optional<TempHome> home_;
};

}  // namespace zv::test
