// tests/studio/neighbours_test.cpp — the small functions of the service, publish, Co-Op and AI
// modules that the shell calls: error texts, the device record, version folders, the shared
// flag, e-mail names, the chat log and the Claude Code search.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "tests/support/studio_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The status is looked at before the body: 429 and 403 have fixed texts whatever the body says,
// and 0 quotes the body in brackets. With any other status the text comes from an "error" member
// at the top level of a JSON object, even for 200. A string is shown bare and other values as
// their JSON text, so 7 gives "7". An array, a nested "error" or a body that isn't JSON falls back
// to the status number.
TEST(CoreErrorText, ByStatusThenBody) {
  struct Case {
    const char* body;
    int64_t status;
    const char* expected;
  };
  const Case cases[] = {
      {"{\"error\":\"ignored\"}", 429, "Too many requests for now — wait a few minutes."},
      {"{\"error\":\"ignored\"}", 403,
       "Zovra didn't accept this device's key. Try again; if it keeps happening, sign out and "
       "back in."},
      {"network error: Connection refused", 0,
       "Can't reach Zovra right now — check the internet connection. (network error: Connection "
       "refused)"},
      {"", 0, "Can't reach Zovra right now — check the internet connection. ()"},
      {"{\"error\":\"busy\"}", 500, "busy"},
      {"{\"error\":7}", 400, "7"},
      {"{\"error\":{\"why\":\"x\"}}", 400, "{\"why\":\"x\"}"},
      {"<html>Bad gateway</html>", 500, "Zovra Core error 500"},
      {"not json", 200, "Zovra Core error 200"},
      {"{\"detail\":\"no error member\"}", 404, "Zovra Core error 404"},
      {"[\"error\"]", 500, "Zovra Core error 500"},
      {"{\"nested\":{\"error\":\"deep\"}}", 500, "Zovra Core error 500"},
  };
  for (const Case& c : cases) EXPECT_EQ(core_error_text(c.body, c.status), c.expected) << c.body;
}

// The number goes into the name unchecked, so 0 and -1 give "v0" and "v-1"; a caller that needs a
// real version has to check the range itself. The result is relative to the studio folder, and
// none of these projects has to exist.
TEST(VersionDir, NamesTheFolderWithoutTouchingIt) {
  EXPECT_EQ(version_dir("hello", 3), "hello/.zovr/versions/v3");
  EXPECT_EQ(version_dir("my app", 12), "my app/.zovr/versions/v12");
  EXPECT_EQ(version_dir("p", 0), "p/.zovr/versions/v0");
  EXPECT_EQ(version_dir("p", -1), "p/.zovr/versions/v-1");
}

// Only the first "@" counts, so "a@b@c" gives "a". Without one the whole text is the name, and a
// leading "@" gives an empty name.
TEST(EmailName, TextBeforeTheFirstAt) {
  const std::pair<const char*, const char*> cases[] = {
      {"ana@example.org", "ana"}, {"ana", "ana"}, {"a@b@c", "a"}, {"@x", ""}, {"", ""},
  };
  for (const auto& [email, name] : cases) EXPECT_EQ(email_name(email), name) << email;
}

class DeviceRecord : public test::StudioTest {
 protected:
  void SetUp() override {
    test::StudioTest::SetUp();  // no session bus: the key store keeps secrets in memory
    // The 1 replaces a value from the surrounding environment, so a configuration folder of the
    // person running the tests is not used.
    setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
  }
};

// A missing record, a missing member, broken JSON and JSON of another shape all read as an empty
// field, so a caller can't tell them apart by the value.
TEST_F(DeviceRecord, FieldsOfTheStoredRecord) {
  keychain_set("device", "");
  EXPECT_EQ(device_field("id"), "");

  keychain_set("device", "{\"id\":\"dev-1\",\"secret\":\"00ff\",\"email\":\"ana@example.org\"}");
  EXPECT_EQ(device_entry(), "device");
  EXPECT_EQ(device_field("id"), "dev-1");
  EXPECT_EQ(device_field("secret"), "00ff");
  EXPECT_EQ(device_field("email"), "ana@example.org");
  EXPECT_EQ(device_field("name"), "");

  keychain_set("device", "{\"id\":\"dev-1\"");  // cut off: not JSON
  EXPECT_EQ(device_field("id"), "");
  // This is valid JSON, but an array has no "id" member, so the field is as empty as for cut-off
  // text.
  keychain_set("device", "[1,2]");
  EXPECT_EQ(device_field("id"), "");
  // The key store lives in memory and not in the test's folder, so the entry is emptied by hand
  // before the next test.
  keychain_set("device", "");
}

// The state key "zv.device" names the entry to read. Both entries are filled with different ids,
// so reading the wrong one would show "real" instead of "demo".
TEST_F(DeviceRecord, DemoEntryAndDemoAddress) {
  keychain_set("device", "{\"id\":\"real\",\"email\":\"real@example.org\"}");
  keychain_set("zovr-demo-device", "{\"id\":\"demo\"}");
  state_set("zv.device", "zovr-demo-device");
  EXPECT_EQ(device_entry(), "zovr-demo-device");
  EXPECT_EQ(device_field("id"), "demo");
  // The demo record has no address, and the one in the ordinary "device" entry doesn't stand in
  // for it.
  EXPECT_EQ(device_field("email"), "");
  state_set("zv.demo.email", "demo.account@example.org");
  EXPECT_EQ(device_field("email"), "demo.account@example.org");
  EXPECT_EQ(device_field("id"), "demo");  // only the address comes from the state
  keychain_set("device", "");
  keychain_set("zovr-demo-device", "");
}

class SharedFlag : public test::StudioTest {
 protected:
  void SetUp() override {
    test::StudioTest::SetUp();
  }
  void space_file(std::string_view text) const { put("coop/.zovr/space.txt", text); }
  // Moves the stamp into the past instead of sleeping. It is written with one decimal under the
  // key the cache reads, so age_stamp(3.5) makes the answer look three and a half seconds old.
  static void age_stamp(double seconds) {
    state_set("isp:coop:t", number_to_text(unix_time() - seconds, 1));
  }
};

TEST_F(SharedFlag, SpaceIdIsTrimmed) {
  EXPECT_EQ(read_space_id("coop"), "");
  space_file("  sp-42 \n");
  EXPECT_EQ(read_space_id("coop"), "sp-42");
  // A file of nothing but white space counts as no id, so the project is not shared although the
  // file exists.
  space_file(" \n\t");
  EXPECT_EQ(read_space_id("coop"), "");
  EXPECT_FALSE(project_is_shared("coop"));
}

TEST_F(SharedFlag, AnswerIsCachedForThreeSeconds) {
  space_file("sp-1");
  EXPECT_TRUE(project_is_shared("coop"));
  // The answer is kept as "1" or "0" under "isp:" and the project's name, and the time it was
  // found under the same key with ":t" added.
  EXPECT_EQ(state_get("isp:coop"), "1");
  EXPECT_FALSE(state_get("isp:coop:t").empty());

  fs::remove(root() / "coop/.zovr/space.txt");
  EXPECT_TRUE(project_is_shared("coop"));  // the file is not looked at again yet
  // 2.5 and 3.5 lie half a second to either side of the limit, which leaves room for rounding to
  // one decimal and for the test's own running time.
  age_stamp(2.5);
  EXPECT_TRUE(project_is_shared("coop"));
  age_stamp(3.5);
  EXPECT_FALSE(project_is_shared("coop"));  // removed by hand: noticed after 3 seconds
  EXPECT_EQ(state_get("isp:coop"), "0");

  // The "0" stored just above has a fresh stamp, so without clearing it the new file would go
  // unnoticed for three seconds.
  space_file("sp-2");  // shared a moment ago: clearing the stamp makes the next call look
  state_set("isp:coop:t", "");
  EXPECT_TRUE(project_is_shared("coop"));
}

// With an empty name the cache keys would be "isp:" and "isp::t"; both staying empty shows that
// the answer comes before anything is stored.
TEST_F(SharedFlag, EmptyNameIsNotSharedAndLeavesNoKeys) {
  EXPECT_FALSE(project_is_shared(""));
  EXPECT_EQ(state_get("isp:"), "");
  EXPECT_EQ(state_get("isp::t"), "");
}

// Each case stores "old" with a given stamp and counts how often the callback runs. A stamp in the
// future gives a negative age, which is below the limit, so the old value stays; a stamp that is
// missing or not a number makes the callback run.
TEST(ShortCache, StampDecidesWhetherTheValueIsLookedUpAgain) {
  struct Case {
    const char* name;
    std::string stamp;  // "k:t" before the call
    bool computes;
  };
  const double now = unix_time();
  auto stamp = [](double t) { return number_to_text(t, 1).str(); };
  const Case cases[] = {
      {"no stamp", "", true},
      {"a second old", stamp(now - 1), false},
      {"padded", "  " + stamp(now - 1) + "\n", false},
      {"older than the limit", stamp(now - 3.5), true},
      {"from the future (clock went back)", stamp(now + 100), false},
      {"not a number", "soon", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_set("k", "old");
    state_set("k:t", c.stamp);
    int looks = 0;
    StrValue got = cached_for("k", 3.0, [&] {
      ++looks;
      return StrValue("new");
    });
    EXPECT_EQ(looks, c.computes ? 1 : 0);
    EXPECT_EQ(got, c.computes ? "new" : "old");
    // Whether looked up or kept, the value returned is also the one left in the state.
    EXPECT_EQ(state_get("k"), got);
    if (c.computes) {
      // A lookup also renews the stamp; the second of tolerance covers the rounding to one
      // decimal.
      EXPECT_NEAR(float_or_zero(state_get("k:t")), unix_time(), 1.0);
    }
  }
}

// The state holds the entries joined by commas but without the enclosing brackets, so appending
// never has to rewrite the end of the text. A reader adds "[" and "]" to get a valid array.
TEST(ChatLog, EntriesFormAJsonArray) {
  state_set("chat", "");
  chat_log_append("you", "Make it faster.");
  EXPECT_EQ(state_get("chat"), "{\"who\":\"you\",\"text\":\"Make it faster.\"}");

  // Quotes, a line feed, a tab, a backslash, a control character and a sign outside ASCII: each
  // has to survive the way into JSON and back.
  const std::string tricky = "line \"one\"\n\tback\\slash \x01 ✓";
  chat_log_append("Claude", tricky);
  chat_log_append("system", "");
  std::string array = "[" + state_get("chat").str() + "]";
  ASSERT_TRUE(json_valid(array));
  EXPECT_EQ(json_len(array, ""), 3);
  EXPECT_EQ(json_text(array, "[1].who"), "Claude");
  EXPECT_EQ(json_text(array, "[1].text"), tricky);
  EXPECT_EQ(json_text(array, "[2].text"), "");
  state_set("chat", "");
}

class ClaudeCli : public test::StudioTest {
 protected:
  void SetUp() override {
    test::StudioTest::SetUp();
    // A value set in the surrounding shell would win over the search and hide the files that the
    // tests place.
    unsetenv("ZOVR_STUDIO_CC");
  }
  void TearDown() override {
    unsetenv("ZOVR_STUDIO_CC");
    test::StudioTest::TearDown();
  }
  void place(const std::string& rel) const { test::write_bytes(home() / rel, "#!/bin/sh\n"); }
};

// The variable is returned without a check that the file exists, even though a real candidate lies
// in the home. Set but empty, it counts as unset.
TEST_F(ClaudeCli, EnvironmentWinsEvenWhenNothingIsThere) {
  place(".local/bin/claude");
  setenv("ZOVR_STUDIO_CC", "/no/such/claude", 1);
  EXPECT_EQ(find_claude_cli(), "/no/such/claude");
  setenv("ZOVR_STUDIO_CC", "", 1);  // empty: ignored, the search runs
  EXPECT_EQ(find_claude_cli(), home().string() + "/.local/bin/claude");
}

// The files are placed from the later places to the earlier: ".claude/local" wins over the npm
// folder, then ".local/bin" wins over both.
TEST_F(ClaudeCli, FirstPlaceInOrder) {
  place(".claude/local/claude");
  place("AppData/Roaming/npm/claude.cmd");
  EXPECT_EQ(find_claude_cli(), home().string() + "/.claude/local/claude");
  place(".local/bin/claude");
  EXPECT_EQ(find_claude_cli(), home().string() + "/.local/bin/claude");
}

TEST_F(ClaudeCli, NothingInstalled) {
  // These lie outside the test's home, so an installed copy could be found there and the empty
  // answer below would not hold.
  for (const char* system : {"/opt/homebrew/bin/claude", "/usr/local/bin/claude", "/usr/bin/claude"}) {
    if (fs::exists(system)) GTEST_SKIP() << system << " is installed on this machine";
  }
  EXPECT_EQ(find_claude_cli(), "");
  place("AppData/Roaming/npm/claude.cmd");
  EXPECT_EQ(find_claude_cli(), home().string() + "/AppData/Roaming/npm/claude.cmd");
}

}  // namespace
}  // namespace zv
