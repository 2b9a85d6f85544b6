// tests/studio/version_preview_test.cpp — previewing a kept version against the local Zovra Core:
// the request holds that version's files, and the ordinary Preview pipeline runs what comes back.

#include "runtime/jobs.h"
#include "studio/publish.h"
#include "tests/support/eventually.h"
#include "tests/support/local_core_fixture.h"
#include "tests/support/wait_for_job.h"

namespace zv::test {
namespace {

class VersionPreview : public SignedInAtLocalCore {};

TEST_F(VersionPreview, SendsTheVersionsFilesAndRunsThemAsAPreview) {
  const std::string kept_main = "fn main():\n    print(\"kept v2\")\n", kept_lib = "fn helper():\n    print(1)\n";
  put("p/main.zv", "fn main():\n    print(\"draft\")\n");
  put("p/.zovr/versions/v2/main.zv", kept_main);
  put("p/.zovr/versions/v2/lib/u.zv", kept_lib);
  put("p/.zovr/versions/v2/notes.txt", "not source");
  state_set("proj", "p");
  state_set("override.path", "p/main.zv");
  state_set("view", "publish");
  asked();

  preview_version("p", 2);
  EXPECT_EQ(state_get("output"), "Compiling live version v2 of p…");
  EXPECT_EQ(state_get("phase"), "compiling");
  EXPECT_NEAR(float_or_zero(state_get("t0")), unix_time(), 60);
  EXPECT_EQ(state_get("override.path"), "");
  EXPECT_EQ(state_get("view"), "editor");
  ASSERT_TRUE(wait_for_job("compile"));
  HttpReply log = core.control("log", R"({"clear":true})");
  // A session call may come first; the compile is the last.
  const std::string last = "entries[" + std::to_string(json_len(log.body, "entries") - 1) + "]";
  EXPECT_EQ(json_text(log.body, last + ".path"), "/v1/compile");
  EXPECT_EQ(json_text(log.body, last + ".body"),
            "{\"files\":{" + json_pair("lib/u.zv", kept_lib).str() + "," + json_pair("main.zv", kept_main).str() +
                "},\"main\":\"main.zv\",\"target\":\"linux\"}");

  EXPECT_TRUE(eventually(ticking(pipeline_tick, [] { return state_get("phase").empty(); }), kWaitLimit,
                         "the preview to end", keys_seen({"phase", "output"})));
  EXPECT_TRUE(state_get("output").view().starts_with("kept v2\n")) << state_get("output").view();

  // A second Preview while one runs starts nothing.
  state_set("phase", "running");
  state_set("output", "running");
  preview_version("p", 2);
  EXPECT_EQ(state_get("output"), "running");
  EXPECT_TRUE(asked().empty());
}

}  // namespace
}  // namespace zv::test
