// tests/studio/settings_test.cpp — reading and writing ".zovr/settings.txt".

#include <gtest/gtest.h>

#include "runtime/state.h"
#include "studio/config.h"
#include "tests/support/studio_fixture.h"

namespace zv {
namespace {

class Settings : public test::StudioTest {
 protected:
  void file(std::string_view text) const { put(".zovr/settings.txt", text); }
  std::string file() const { return disk(".zovr/settings.txt"); }
};

TEST_F(Settings, NoFileMeansEmptySettingsAndAutoSave) {
  EXPECT_EQ(setting("autosave"), "");
  EXPECT_EQ(setting("theme"), "");
  EXPECT_TRUE(autosave_on());
  EXPECT_EQ(state_get("set.loaded"), "1");
  EXPECT_FALSE(std::filesystem::exists(root()));  // reading creates nothing
}

TEST_F(Settings, LinesOfTheFile) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"theme=Light\nautosave=off\n", "theme", "Light"},
      {"autosave=off\ntheme=Light", "theme", "Light"},
      {"autosave=off\ntheme=Light", "autosave", "off"},
      {"theme =Light\n", "theme", ""},  // blanks are part of the key
      {"theme =Light\n", "theme ", "Light"},
      {"theme= Light\n", "theme", " Light"},
      {"theme=a=b\n", "theme", ""},  // two "=": the whole line is ignored
      {"=x\n", "", "x"},             // the empty key
      {"theme=Light\r\n", "theme", "Light\r"},  // a Windows line ending stays in the value
      {"theme=Dark\n\nno equals here\ntheme=Light\n", "theme", "Light"},  // later line wins
      {"zoom=2\n", "zoom", "2"},
      {"theme=", "theme", ""},
  };
  for (const Case& c : cases) {
    forget_state();
    file(c.text);
    EXPECT_EQ(setting(c.key), c.value) << c.text;
  }
}

TEST_F(Settings, AutosaveIsOffOnlyForExactlyOff) {
  const std::pair<const char*, bool> cases[] = {
      {"autosave=off\n", false}, {"autosave=Off\n", true}, {"autosave=on\n", true},
      {"autosave=\n", true},     {"autosave=off \n", true}, {"", true},
  };
  for (const auto& [text, on] : cases) {
    forget_state();
    file(text);
    EXPECT_EQ(autosave_on(), on) << text;
  }
}

TEST_F(Settings, NotUtf8ReadsAsEmpty) {
  file(std::string("theme=Light\n\xff\xfe\n", 14));
  EXPECT_EQ(setting("theme"), "");
}

TEST_F(Settings, TheFileIsReadOncePerRun) {
  file("theme=Light\n");
  EXPECT_EQ(setting("theme"), "Light");
  file("theme=Dark\n");
  EXPECT_EQ(setting("theme"), "Light");
}

TEST_F(Settings, WriterKeepsAutosaveThenThemeOnly) {
  set_setting("theme", "Light");
  EXPECT_EQ(file(), "theme=Light\n");

  set_setting("autosave", "off");
  EXPECT_EQ(file(), "autosave=off\ntheme=Light\n");
  EXPECT_FALSE(autosave_on());

  set_setting("autosave", "on");  // back to Auto-save: the line stays, with "on"
  EXPECT_EQ(file(), "autosave=on\ntheme=Light\n");
  EXPECT_TRUE(autosave_on());

  set_setting("zoom", "2");  // lasts for the run, never written
  EXPECT_EQ(setting("zoom"), "2");
  EXPECT_EQ(file(), "autosave=on\ntheme=Light\n");

  set_setting("theme", "");
  set_setting("autosave", "");
  EXPECT_EQ(file(), "");
}

TEST_F(Settings, WriterLoadsTheFileFirst) {
  file("zoom=2\ntheme=Dark\n");
  set_setting("autosave", "off");  // the first call of the run: the theme must not be lost
  EXPECT_EQ(file(), "autosave=off\ntheme=Dark\n");
  EXPECT_EQ(setting("zoom"), "2");  // a hand-added key lives on for the run, not in the file
}

// A studio folder that can't take the file must not end the Studio: the choice holds for the run.
TEST_F(Settings, UnwritableFolderKeepsTheValueForTheRun) {
  put(".zovr", "a file where the folder should be");
  set_setting("theme", "Light");
  EXPECT_EQ(setting("theme"), "Light");
  EXPECT_EQ(disk(".zovr"), "a file where the folder should be");
  EXPECT_EQ(toasts().size(), 1u);
}

}  // namespace
}  // namespace zv
