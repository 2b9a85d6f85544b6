// Tests of the label registry, the toast list and key combinations.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "runtime/text.h"
#include "window/keys.h"
#include "window/labels.h"
#include "window/toasts.h"

namespace zv {
namespace {

TEST(LabelRegistry, RecordsOnlyInScriptedRunsTrimmedAndInOrder) {
  // The flag and the lists are process-wide: start as a run without a script does.
  set_script_active(false);
  label_turnover();
  label_turnover();
  register_label("Save", {0, 0, 10, 10});
  label_turnover();
  EXPECT_TRUE(previous_labels().empty());

  set_script_active();
  register_label("  Save \n", {0, 0, 10, 10});
  register_label("\xEE\x89\xB2  Settings", {20, 0, 30, 10});
  register_label("Save", {40, 0, 50, 10});
  register_label("flat", {0, 0, 10, 0});
  register_label("thin", {0, 0, 0, 10});
  register_label("nan", {0, 0, std::nanf(""), 10});
  EXPECT_TRUE(previous_labels().empty());  // the current frame is not searched
  label_turnover();
  ASSERT_EQ(previous_labels().size(), 3u);
  EXPECT_EQ(previous_labels()[0].text, "Save");
  EXPECT_EQ(previous_labels()[1].text, "\xEE\x89\xB2  Settings");
  EXPECT_EQ(previous_labels()[2].rect.left, 40);
  label_turnover();
  EXPECT_TRUE(previous_labels().empty());
}

TEST(Toasts, ExpireAtTheirTimeAndKeepTheirOrder) {
  const double before = unix_time();
  toast("first");
  std::thread([] { toast(""); }).join();  // from another thread; empty texts are toasts too
  const double after = unix_time();
  EXPECT_EQ(prune_toasts(before + 3.4), (std::vector<std::string>{"first", ""}));
  // An expiry that is not later than the clock is gone.
  EXPECT_EQ(prune_toasts(after + kToastSeconds), std::vector<std::string>{});
}

TEST(KeyCombo, ModifiersAccumulateTheLastOtherPartIsTheKey) {
  struct Case {
    const char* text;
    std::optional<Key> key;
    Modifiers mods;
  } cases[] = {
      {"cmd+shift+k", Key::K, {false, true, true}},
      {"Ctrl + S", Key::S, {false, false, true}},
      {"command+option+1", Key::Num1, {true, false, true}},
      {"shift+enter", Key::Enter, {false, true, false}},
      {"k+cmd", Key::K, {false, false, true}},
      {"a+b", Key::B, {}},
      {"cmd+Page Up", Key::PageUp, {false, false, true}},
      {"page-down", Key::PageDown, {}},
      {"esc", Key::Escape, {}},
      {"del", Key::Delete, {}},
      {"return", Key::Enter, {}},
      {"up", Key::Up, {}},
      {"F35", Key::F35, {}},
      {"questionmark", Key::Questionmark, {}},
      {"f36", std::nullopt, {}},
      {"cmd+", std::nullopt, {false, false, true}},
      {"a+nope", std::nullopt, {}},
      {"cmd+shift", std::nullopt, {false, true, true}},
      {"", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const KeyCombo combo = parse_key_combo(c.text);
    EXPECT_EQ(combo.key, c.key) << c.text;
    EXPECT_EQ(combo.modifiers, c.mods) << c.text;
  }
  EXPECT_EQ(key_name(Key::PageUp), "PageUp");
  EXPECT_EQ(key_name(Key::Num0), "0");
}

}  // namespace
}  // namespace zv
