// tests/studio/settings_keys_test.cpp — "Save keys" of the Settings page: trimmed keys go to the
// key store only, an empty field keeps what is stored, the fields are emptied, a toast tells so.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/config.h"
#include "tests/support/studio_fixture.h"

namespace zv::test {
namespace {

class SaveKeys : public StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();  // the desktop's secret store is out of reach: keys stay in this run's memory
    keychain_delete("claude_key");
    keychain_delete("openai_key");
  }
  void TearDown() override {
    keychain_delete("claude_key");
    keychain_delete("openai_key");
    StudioTest::TearDown();
  }
};

TEST_F(SaveKeys, TrimmedKeysAreStoredAndTheFieldsEmptied) {
  state_set("claude key", "  sk-ant-123\t\n");
  state_set("openai key", "");
  toasts();
  save_ai_keys();
  EXPECT_EQ(keychain_get("claude_key"), "sk-ant-123");
  EXPECT_EQ(keychain_get("openai_key"), "");
  EXPECT_EQ(state_get("claude key"), "");
  EXPECT_EQ(state_get("openai key"), "");
  const std::vector<std::string> shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].ends_with("  Keys saved in your keychain"));
  // Nowhere but the key store: not in the settings file, not in HOME.
  EXPECT_TRUE(disk(".zovr/settings.txt").find("sk-ant") == std::string::npos);
}

TEST_F(SaveKeys, EmptyOrBlankFieldsKeepTheStoredKeysAndStillTellSo) {
  keychain_set("claude_key", "kept-1");
  keychain_set("openai_key", "kept-2");
  state_set("claude key", "   ");
  state_set("openai key", "");
  toasts();
  save_ai_keys();
  EXPECT_EQ(keychain_get("claude_key"), "kept-1");
  EXPECT_EQ(keychain_get("openai_key"), "kept-2");
  EXPECT_EQ(toasts().size(), 1u);
}

}  // namespace
}  // namespace zv::test
