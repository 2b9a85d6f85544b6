// The project files object: which files are sent, in which order, with which text, and a walk
// that follows links without going round a loop.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "tests/support/fresh_state.h"
#include "tests/support/scripted_service.h"

namespace zv::test {
namespace {

namespace fs = std::filesystem;

class FilesObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_studio_state();
    root = fs::path(home.path()) / "Desktop" / "Zovra Studio";
    fs::create_directories(root / "demo");
    state_set("proj", "demo");
  }
  void TearDown() override { forget_studio_state(); }
  void put(const std::string& rel, const std::string& bytes) {
    fs::path target = root / rel;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
  }

  TempHome home;
  fs::path root;
};

TEST_F(FilesObjectTest, SendsOnlyVisibleZvFilesDepthFirstInByteOrder) {
  put("demo/main.zv", "fn main():\n    print(\"hi\")\n");
  put("demo/b.zvp", "page");
  put("demo/notes.txt", "notes");
  put("demo/.old.zv", "hidden");
  put("demo/.zovr/x.zv", "hidden folder");
  put("demo/lib/util.zv", "fn util():\n\tpass");
  put("demo/B.zv", "upper");
  put("demo/a.zv", "lower");
  put("demo/Main.ZV", "wrong case");
  put("demo/x.zv/inner.zv", "a folder named x.zv");
  put("demo/.zv", "dot name");
  put("demo/zv", "no suffix");
  StrValue object = files_object("");
  EXPECT_EQ(object, R"({"B.zv":"upper","a.zv":"lower","lib/util.zv":"fn util():\n\tpass",)"
                    R"("main.zv":"fn main():\n    print(\"hi\")\n","x.zv/inner.zv":"a folder named x.zv"})");
  EXPECT_TRUE(json_valid(object));
}

TEST_F(FilesObjectTest, InvalidUtf8IsSentEmpty) {
  put("demo/bad.zv", std::string("ok \xff\xfe", 5));
  put("demo/good.zv", "caf\xc3\xa9");
  EXPECT_EQ(files_object(""), "{\"bad.zv\":\"\",\"good.zv\":\"caf\xc3\xa9\"}");
}

// What the service would refuse is left out, and the note for the Output panel says which and why.
TEST_F(FilesObjectTest, BinaryHugeAndNonUtf8NamedFilesAreLeftOutAndNamed) {
  put("demo/main.zv", "m");
  put("demo/nul.zv", std::string(1000, '\0'));
  put("demo/big.zv", "");
  fs::resize_file(root / "demo/big.zv", kTextFileLimit + 1);
  put("demo/caf\xFF.zv", "x");
  EXPECT_EQ(files_object(""), R"({"main.zv":"m"})");
  const std::string output = files_left_out().str();
  EXPECT_NE(output.find("nul.zv (not text"), std::string::npos) << output;
  EXPECT_NE(output.find("big.zv (over 64 MiB)"), std::string::npos) << output;
  EXPECT_NE(output.find("caf\xEF\xBF\xBD.zv (its name isn't UTF-8)"), std::string::npos) << output;
  // The next walk that leaves nothing out has no note, and the Output panel is never touched.
  state_set("output", "mine");
  fs::remove(root / "demo/nul.zv");
  fs::remove(root / "demo/big.zv");
  fs::remove(root / "demo/caf\xFF.zv");
  files_object("");
  EXPECT_EQ(files_left_out(), "");
  EXPECT_EQ(state_get("output"), "mine");
  state_set("output", "");
}

TEST_F(FilesObjectTest, OverrideReplacesOnlyTheNamedFile) {
  put("demo/main.zv", "on disk");
  put("demo/lib/util.zv", "util on disk");
  struct Case {
    const char* path;  // "override.path"
    const char* text;  // the override
    const char* expected;
  };
  const Case cases[] = {
      {"main.zv", "X", R"({"lib/util.zv":"util on disk","main.zv":"X"})"},
      {"main.zv", "", R"({"lib/util.zv":"util on disk","main.zv":"on disk"})"},
      {"lib/util.zv", "Y", R"({"lib/util.zv":"Y","main.zv":"on disk"})"},
      {"gone.zv", "Z", R"({"lib/util.zv":"util on disk","main.zv":"on disk"})"},
      {"", "W", R"({"lib/util.zv":"util on disk","main.zv":"on disk"})"},
  };
  for (const Case& c : cases) {
    state_set("override.path", c.path);
    EXPECT_EQ(files_object(c.text), c.expected) << c.path << " / " << c.text;
  }
}

TEST_F(FilesObjectTest, EmptyMissingAndWholeStudioFolder) {
  EXPECT_EQ(files_object(""), "{}");
  state_set("proj", "no-such-project");
  EXPECT_EQ(files_object(""), "{}");

  put("demo/main.zv", "d");
  put("other/main.zv", "o");
  put(".zovr/settings.zv", "hidden");
  state_set("proj", "");
  EXPECT_EQ(files_object(""), R"({"demo/main.zv":"d","other/main.zv":"o"})");
  EXPECT_EQ(files_entries("demo", "v1/", ""), R"("v1/main.zv":"d")");
  EXPECT_EQ(folder_files_object("demo"), R"({"main.zv":"d"})");
  EXPECT_EQ(folder_files_object("no-such-folder"), "{}");
}

TEST_F(FilesObjectTest, LinksAreFollowedInsideTheProjectOnlyAndALoopEnds) {
  put("demo/main.zv", "m");
  put("demo/lib/util.zv", "u");
  put("demo/inner/deep.zv", "d");
  put("shared/common.zv", "c");
  put("home.zv", "from the studio folder");
  fs::create_directory_symlink("..", root / "demo/lib/up");           // back to demo
  fs::create_directory_symlink(".", root / "demo/lib/here");          // lib itself
  fs::create_directory_symlink(root / "demo", root / "demo/lib/abs");  // demo by absolute path
  fs::create_directory_symlink("inner", root / "demo/same");           // inside, by another name
  fs::create_symlink("main.zv", root / "demo/alias.zv");
  // Out of the project: another project, the home, the root (which never ends through /proc),
  // a file of the studio folder.
  fs::create_directory_symlink("../shared", root / "demo/ext");
  fs::create_directory_symlink(home.path(), root / "demo/home");
  fs::create_directory_symlink("/", root / "demo/outside");
  fs::create_symlink("../home.zv", root / "demo/up.zv");
  const std::string expected =
      R"({"alias.zv":"m","inner/deep.zv":"d","lib/util.zv":"u","main.zv":"m","same/deep.zv":"d"})";
  EXPECT_EQ(files_object(""), expected);
  EXPECT_EQ(project_files_object("demo"), expected);
  EXPECT_EQ(folder_files_object("demo"), expected);
  // The fingerprint walks the same files: a change beyond a link out of the project is no change.
  const StrValue fingerprint = files_fingerprint("demo");
  put("shared/common.zv", "changed");
  EXPECT_EQ(files_fingerprint("demo"), fingerprint);
}

// The automatic check's fingerprint follows what the object would send, and nothing else.
TEST_F(FilesObjectTest, TheFingerprintChangesExactlyWhenTheObjectWould) {
  put("demo/main.zv", "m");
  put("demo/lib/u.zv", "u");
  put("demo/notes.txt", "n");
  const struct {
    const char* what;
    std::function<void()> change;
    bool object_changes;
  } steps[] = {
      {"nothing", [] {}, false},
      {"a note", [&] { put("demo/notes.txt", "other"); }, false},
      {"a hidden file", [&] { put("demo/.x.zv", "x"); }, false},
      {"a text of the same size", [&] { put("demo/main.zv", "n"); }, true},
      {"a new file", [&] { put("demo/lib/v.zv", "v"); }, true},
      {"a rename", [&] { fs::rename(root / "demo/lib/v.zv", root / "demo/lib/w.zv"); }, true},
      {"a removal", [&] { fs::remove(root / "demo/lib/w.zv"); }, true},
      {"an emptied file", [&] { put("demo/lib/u.zv", ""); }, true},
  };
  for (const auto& step : steps) {
    const std::string object = files_object("").str();
    const StrValue fingerprint = files_fingerprint("demo");
    step.change();
    EXPECT_EQ(files_object("").str() != object, step.object_changes) << step.what;
    EXPECT_EQ(files_fingerprint("demo") != fingerprint, step.object_changes) << step.what;
    // The automatic check's object, made off the frame, carries the same bytes.
    EXPECT_EQ(project_files_object("demo"), files_object("")) << step.what;
  }
  EXPECT_EQ(files_fingerprint("demo").size(), 64u);
}

}  // namespace
}  // namespace zv::test
