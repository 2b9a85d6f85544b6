// tests/studio/publish_live_test.cpp — the live version read from a project's publish record,
// with its three-second cache, and what starting a publish check leaves in the state store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/publish.h"
#include "studio_fixture.h"

namespace zv {
namespace {

class LiveVersion : public testing::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    state_set("lv:p", "");
    state_set("lv:p:t", "");
  }
};

TEST_F(LiveVersion, RecordsThatCantBeReadAreNeverPublished) {
  const std::pair<const char*, int64_t> cases[] = {
      {"{\"version\":3,\"history\":[]}", 3}, {"{\"version\":0,\"history\":[]}", 0}, {"plain words", 0},
      {"{\"version\":3", 0},                  {"[]", 0},                           {"{\"version\":2.5}", 0},
      {"{\"history\":[]}", 0},                {"{\"version\":null}", 0},
  };
  for (const auto& [record, expected] : cases) {
    put("p/.zovr/live.json", record);
    state_set("lv:p:t", "");
    EXPECT_EQ(live_version("p"), expected) << record;
  }
  EXPECT_EQ(live_version("never-made"), 0);
}

TEST_F(LiveVersion, ReadAgainOnlyAfterThreeSeconds) {
  put("p/.zovr/live.json", "{\"version\":1,\"history\":[]}");
  EXPECT_EQ(live_version("p"), 1);
  put("p/.zovr/live.json", "{\"version\":2,\"history\":[]}");
  EXPECT_EQ(live_version("p"), 1);  // cached
  state_set("lv:p:t", number_to_text(unix_time() - 2.5, 1));
  EXPECT_EQ(live_version("p"), 1);
  state_set("lv:p:t", number_to_text(unix_time() - 3.5, 1));
  EXPECT_EQ(live_version("p"), 2);
  EXPECT_FALSE(state_get("lv:p:t").empty());
}

TEST_F(LiveVersion, StartingAPublishCheckSavesAndMarksThePhase) {
  // The check goes to a loopback port where nothing listens.
  setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
  put("p/main.zv", "old\n");
  open_tab("p/main.zv");
  state_set("buf:p/main.zv", "new\n");
  state_set("override.path", "p/main.zv");
  state_set("pub.msg", "earlier result");
  start_publish_check("first cut");
  EXPECT_EQ(disk("p/main.zv"), "new\n");
  EXPECT_EQ(state_get("pub.note"), "first cut");
  EXPECT_EQ(state_get("pub.phase"), "checking");
  EXPECT_EQ(state_get("override.path"), "");
  EXPECT_EQ(state_get("pub.msg"), "earlier result");
  // The job must end before the run does.
  for (int i = 0; i < 1000 && !job_ready("pubcheck"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(job_status("pubcheck"), 0);
  unsetenv("ZOVR_CORE_URL");
}

}  // namespace
}  // namespace zv
