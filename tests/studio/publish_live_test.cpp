// tests/studio/publish_live_test.cpp — the live version read from a project's publish record,
// with its three-second cache, and what starting a publish check leaves in the state store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/publish.h"
#include "tests/support/studio_fixture.h"

namespace zv {
namespace {

class LiveVersion : public test::StudioTest {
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

TEST_F(LiveVersion, AWrittenRecordIsReadAtOnce) {
  put("p/.zovr/live.json", "{\"version\":1,\"history\":[]}");
  EXPECT_EQ(live_version("p"), 1);  // cached now, with a fresh stamp
  const std::string items = "{\"v\":\"1\",\"note\":\"\",\"when\":\"5\"},{\"v\":\"2\",\"note\":\"b\",\"when\":\"9\"}";
  ASSERT_TRUE(write_live_json("p", 2, items).ok);
  EXPECT_EQ(disk("p/.zovr/live.json"), "{\"version\":2,\"history\":[" + items + "]}");
  EXPECT_EQ(live_version("p"), 2);
  // A project that never had a ".zovr" folder gets one.
  put("q/main.zv", "");
  ASSERT_TRUE(write_live_json("q", 0, "").ok);
  EXPECT_EQ(read_live_json("q"), "{\"version\":0,\"history\":[]}");
}

TEST_F(LiveVersion, AFailedWriteIsReported) {
  put("p/.zovr", "a file where the folder should be");
  const FileResult written = write_live_json("p", 1, "");
  EXPECT_FALSE(written.ok);
  EXPECT_FALSE(written.error.empty());
  EXPECT_EQ(state_get("lv:p:t"), "");
}

TEST_F(LiveVersion, UnreadableRecordsReadAsTheDefault) {
  const std::string kDefault = "{\"version\":0,\"history\":[]}";
  EXPECT_EQ(read_live_json("never-made"), kDefault);
  const std::pair<std::string, std::string> cases[] = {
      {"plain words", kDefault},
      {"{\"version\":3,\"hist", kDefault},
      {"{\"version\":\"\xff\"}", kDefault},  // not UTF-8
      {"", kDefault},
      {"[]", "[]"},  // valid JSON of another shape comes back as it is
      {"{\"version\":4}", "{\"version\":4}"},
  };
  for (const auto& [file, expected] : cases) {
    put("p/.zovr/live.json", file);
    EXPECT_EQ(read_live_json("p"), expected) << file;
  }
  put("p/.zovr/live.json", "[]");
  EXPECT_EQ(live_version("p"), 0);
}

TEST_F(LiveVersion, HistoryItemsComeOutNormalised) {
  const std::pair<std::string, std::string> cases[] = {
      // A note with quotes, a line feed and U+2028 round-trips.
      {"{\"version\":1,\"history\":[{\"v\":\"1\",\"note\":\"say \\\"hi\\\"\\nthen\u2028more\",\"when\":\"17\"}]}",
       "{\"v\":\"1\",\"note\":\"say \\\"hi\\\"\\nthen\u2028more\",\"when\":\"17\"}"},
      // Written by hand: keys out of order, a bare number, a fourth key.
      {"{\"version\":3,\"history\":[{\"when\":\"9\",\"v\":3,\"note\":\"x\",\"extra\":true}]}",
       "{\"v\":\"3\",\"note\":\"x\",\"when\":\"9\"}"},
      // Missing members and records of another shape give empty values, never a stop.
      {"{\"version\":1,\"history\":[{\"v\":\"1\"}]}", "{\"v\":\"1\",\"note\":\"\",\"when\":\"\"}"},
      {"[]", "{\"v\":\"\",\"note\":\"\",\"when\":\"\"}"},
      {"not json", "{\"v\":\"\",\"note\":\"\",\"when\":\"\"}"},
      {"{\"version\":1,\"history\":{}}", "{\"v\":\"\",\"note\":\"\",\"when\":\"\"}"},
  };
  for (const auto& [record, expected] : cases) EXPECT_EQ(history_item(record, 0), expected) << record;
  const std::string two = "{\"version\":2,\"history\":[{\"v\":\"1\",\"note\":\"a\",\"when\":\"1\"},"
                          "{\"v\":\"2\",\"note\":\"b\",\"when\":\"2\"}]}";
  EXPECT_EQ(history_item(two, 1), "{\"v\":\"2\",\"note\":\"b\",\"when\":\"2\"}");
  EXPECT_EQ(history_item(two, 2), "{\"v\":\"\",\"note\":\"\",\"when\":\"\"}");
  EXPECT_EQ(history_item(two, -1), "{\"v\":\"\",\"note\":\"\",\"when\":\"\"}");
  // What history_item gives, write_live_json stores and history_item gives back unchanged.
  const StrValue item = history_item(cases[0].first, 0);
  ASSERT_TRUE(write_live_json("p", 1, item.view()).ok);
  EXPECT_EQ(history_item(read_live_json("p"), 0), item);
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
  EXPECT_TRUE(test::wait_for_publish_check());
  EXPECT_EQ(job_status("pubcheck"), 0);
  unsetenv("ZOVR_CORE_URL");
}

}  // namespace
}  // namespace zv
