// The account card in frames without a window: the versions caption, back to the editor, and the
// sign-out, which removes the current entry (the demo one in demo mode) with this run's copy and
// an old key file, and leaves every other record alone.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/signin.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/headless.h"
#include "window/labels.h"
#include "window/toasts.h"

namespace zv::test {
namespace {

class AccountPageTest : public CoreClientTest {
 protected:
  void SetUp() override {
    CoreClientTest::SetUp();
    set_script_active();  // the buttons report their rectangles
    state_set("screen", "main");
    state_set("view", "settings");
    state_set("boot", "done");
  }

  void draw() {
    ui.frame([] { account_page(); });
    label_turnover();
  }

  // Presses and releases on the button whose text ends with `text`.
  void click(std::string_view text) {
    draw();
    draw();  // a new context's window takes the pointer from its second frame on
    const LabelEntry* found = nullptr;
    for (const LabelEntry& e : previous_labels()) {
      if (std::string_view(e.text).ends_with(text)) found = &e;
    }
    ASSERT_NE(found, nullptr) << text;
    const Vec2 at = found->rect.centre();
    ImGuiIO& io = ImGui::GetIO();
    for (bool down : {true, false}) {
      io.AddMousePosEvent(at.x, at.y);
      io.AddMouseButtonEvent(0, down);
      draw();
    }
  }

  test::Headless ui;
};

TEST_F(AccountPageTest, BackToTheEditorOnlyChangesTheView) {
  give_device("dev-1");
  click("Back to the editor");
  EXPECT_EQ(state_get("view"), "editor");
  EXPECT_EQ(state_get("screen"), "main");
  EXPECT_EQ(device_field("id"), "dev-1");
}

TEST_F(AccountPageTest, SignOutRemovesTheCurrentRecordEverywhereAndNothingElse) {
  // Demo mode: the demo entry goes, the real record stays.
  const std::string real = R"({"id":"real","secret":"00","email":""})";
  keychain_set("device", real);
  state_set("zv.device", "zovr-demo-device");
  give_device("demo");
  state_set("core.token", "t-1");
  state_set("signin.step", "code");
  click("Sign out on this device");
  EXPECT_EQ(keychain_get("zovr-demo-device"), "");
  EXPECT_EQ(keychain_get("device"), real);
  EXPECT_EQ(state_get("core.token"), "");
  EXPECT_EQ(state_get("screen"), "signin");
  EXPECT_EQ(state_get("signin.step"), "code");  // the sign-in keys stay as they were
  EXPECT_EQ(state_get("boot"), "done");

  // The real record, held in this run's memory (the store refused it) and in an old key file:
  // both go, so nothing in this run finds the device again.
  state_set("zv.device", "");
  state_set("screen", "main");
  const std::filesystem::path old_file = key_file_path("device").str();
  std::filesystem::create_directories(old_file.parent_path());
  std::ofstream(old_file) << real;
  click("Sign out on this device");
  EXPECT_EQ(device_field("id"), "");
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_EQ(state_get("screen"), "signin");
}

// A desktop store that answers lookups but refuses to remove anything.
void refusing_remover(std::string_view) {}

TEST_F(AccountPageTest, ARecordTheStoreKeptAfterSignOutIsToldAndAClearedOneIsNot) {
  prune_toasts(1e300);
  give_device("dev-1");
  click("Sign out on this device");
  EXPECT_EQ(prune_toasts(0), std::vector<std::string>{});

  give_device("dev-2");
  state_set("screen", "main");
  set_device_record_remover(refusing_remover);
  click("Sign out on this device");
  set_device_record_remover(nullptr);
  EXPECT_EQ(state_get("screen"), "signin");
  EXPECT_EQ(prune_toasts(0), std::vector<std::string>{std::string(kSignOutKept)});
}

}  // namespace
}  // namespace zv::test
