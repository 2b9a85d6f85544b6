// Signed calls against the local Zovra Core, which checks token, time stamp, nonce and signature
// as the real service does.
#include <chrono>
#include <set>
#include <string>

#include <thread>

#include "runtime/http.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "studio/signin.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/fresh_state.h"
#include "tests/support/local_core.h"
#include "tests/support/local_core_fixture.h"
#include "tests/support/scripted_service.h"
#include "tests/support/wait_for_job.h"

namespace zv::test {
namespace {

class LocalCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.started()) << "the local Zovra Core did not start: " << core.problem();
    forget_studio_state();  // an earlier test's session belongs to another core
    ASSERT_NO_FATAL_FAILURE(sign_in_at(core, "local-core-device", &device_id));
  }
  void TearDown() override {
    keychain_delete(device_entry());
    forget_studio_state();
  }

  TempHome home;
  LocalZovraCore core{ZOVRA_SOURCE_DIR};
  std::string device_id;
};

TEST_F(LocalCoreTest, FiftySignedCallsAreAllAccepted) {
  for (int i = 0; i < 50; ++i) {
    StrValue reply = core_post("/v1/version", "{}");
    ASSERT_EQ(last_http_status(), 200) << i << ": " << reply.view();
  }
  HttpReply log = core.control("log");
  ASSERT_EQ(log.status, 200);
  std::set<std::string> nonces;
  int sessions = 0, signed_calls = 0;
  for (int64_t i = 0, n = json_len(log.body, "entries"); i < n; ++i) {
    const std::string entry = "entries[" + std::to_string(i) + "]";
    const std::string path = json_text(log.body, entry + ".path").str();
    sessions += path == "/v1/session";
    if (path != "/v1/version") continue;
    ++signed_calls;
    EXPECT_EQ(json_text(log.body, entry + ".status"), "200");
    EXPECT_EQ(json_text(log.body, entry + ".auth"), "ok");
    nonces.insert(json_text(log.body, entry + ".nonce").str());
  }
  EXPECT_EQ(signed_calls, 50);
  EXPECT_EQ(nonces.size(), 50u);
  EXPECT_EQ(sessions, 1);  // one token serves them all
}

TEST_F(LocalCoreTest, AfterAnOutagePastTheSessionTheFirstAnswerLetsTheNextRoundRenew) {
  // Sessions of one second: each has run out by the next call, on both sides.
  ASSERT_EQ(core.control("settings", R"({"token_lifetime":1})").status, 200);
  auto list = [] {
    core_post_job("spl", "/v1/space/list", "{}");
    EXPECT_TRUE(wait_for_job("spl"));
    return job_status("spl");
  };
  EXPECT_EQ(list(), 200);
  setenv("ZOVR_CORE_URL", ("http://127.0.0.1:" + std::to_string(closed_loopback_port())).c_str(), 1);
  EXPECT_EQ(list(), 0);  // the renewal got no answer: renewals are held back
  EXPECT_TRUE(session_unreachable());
  EXPECT_EQ(list(), 0);
  EXPECT_TRUE(session_unreachable());
  setenv("ZOVR_CORE_URL", core.url().c_str(), 1);
  const auto back = std::chrono::steady_clock::now();
  EXPECT_EQ(list(), 403);  // still held back, but the service answered
  EXPECT_FALSE(session_unreachable());
  EXPECT_EQ(list(), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(10));
}

TEST_F(LocalCoreTest, RevokedTokenIsRenewedByTheRetry) {
  core_post("/v1/version", "{}");
  ASSERT_EQ(last_http_status(), 200);
  // A token the service never issued stands in for one it forgot.
  state_set("core.token", "forgotten-token");
  StrValue reply = core_post("/v1/advances", "{}");
  EXPECT_EQ(last_http_status(), 200) << reply.view();
  EXPECT_NE(state_get("core.token"), "forgotten-token");

  // A job is signed the same way.
  core_post_job("spl", "/v1/space/list", "{}");
  EXPECT_TRUE(wait_for_job("spl"));
  EXPECT_EQ(job_status("spl"), 200) << job_output("spl").view();
}

// The service forgets its sessions (a restart, a revocation): the background calls made at that
// moment renew once between them and go through; when the renewal is refused too, the back-off
// stands and no call asks again.
TEST_F(LocalCoreTest, BackgroundCallsRenewOnceAfterTheServiceForgetsTheSession) {
  auto sessions = [&] {
    HttpReply log = core.control("log");
    int count = 0;
    for (int64_t i = 0, n = json_len(log.body, "entries"); i < n; ++i)
      count += json_text(log.body, "entries[" + std::to_string(i) + "].path") == "/v1/session";
    return count;
  };
  const char* jobs[] = {"ver", "spl", "adv"};
  const char* paths[] = {"/v1/version", "/v1/space/list", "/v1/advances"};
  auto all_at_once = [&] {
    std::vector<int64_t> statuses;
    for (size_t i = 0; i < std::size(jobs); ++i) core_post_job(jobs[i], paths[i], "{}");
    for (const char* job : jobs) {
      EXPECT_TRUE(wait_for_job(job, std::chrono::seconds(30))) << job;
      statuses.push_back(job_status(job));
    }
    return statuses;
  };
  const std::vector<int64_t> ok(std::size(jobs), 200), refused(std::size(jobs), 403);
  EXPECT_EQ(all_at_once(), ok);
  const StrValue first_token = state_get("core.token");
  ASSERT_EQ(sessions(), 1);

  ASSERT_EQ(core.control("forget_sessions").status, 200);
  EXPECT_EQ(all_at_once(), ok);
  EXPECT_EQ(sessions(), 2);
  EXPECT_FALSE(session_refused());
  EXPECT_NE(state_get("core.token"), first_token);

  ASSERT_EQ(core.control("forget_sessions").status, 200);
  ASSERT_EQ(core.control("fault", R"({"path":"/v1/session","status":503,"body":{"error":"busy"}})").status, 200);
  EXPECT_EQ(all_at_once(), refused);
  EXPECT_EQ(sessions(), 3);
  EXPECT_TRUE(session_refused());
  EXPECT_EQ(all_at_once(), refused);
  EXPECT_EQ(sessions(), 3);
}

TEST_F(LocalCoreTest, VersionReplyWithAnInstallerDigestOffersTheUpdate) {
  const std::string digest(64, 'b');
  HttpReply set = core.control("settings", R"({"studio_version":"99.0","studio_sha256":")" + digest + R"("})");
  ASSERT_EQ(set.status, 200) << set.body;
  state_set("ver.seen", "");
  core_post_job("ver", "/v1/version", "{}");
  EXPECT_TRUE(wait_for_job("ver"));
  poll_version();
  EXPECT_EQ(state_get("core.status"), "200");
  EXPECT_EQ(state_get("update"), "99.0");
  EXPECT_EQ(state_get("update.sha256"), digest);
}

// The code the service printed for the address, as a developer would read it; "" when none.
std::string printed_code(LocalZovraCore& core, const std::string& email) {
  const std::string marker = "sign-in code for " + email + ": ";
  std::string code;
  EXPECT_TRUE(eventually(
      [&] {
        for (const std::string& line : core.printed())
          if (size_t at = line.find(marker); at != std::string::npos) code = line.substr(at + marker.size());
        return !code.empty();
      },
      kWaitLimit, "a sign-in code for " + email + " in what the service printed"));
  return code;
}

TEST_F(LocalCoreTest, EmailSignInGivesADeviceWhoseCallsAreAccepted) {
  keychain_delete(device_entry());
  state_set("screen", "signin");
  state_set("email address", " Grace@Example.com ");
  signin_request_code();
  ASSERT_EQ(state_get("signin.step"), "code") << state_get("signin.msg").view();
  const std::string code = printed_code(core, "grace@example.com");
  ASSERT_EQ(code.size(), 6u);

  state_set("6-digit code", code == "000000" ? "111111" : "000000");
  signin_submit_code();
  EXPECT_EQ(state_get("signin.msg"), "That code isn't right — check the email and try again.");
  EXPECT_EQ(state_get("screen"), "signin");

  state_set("6-digit code", code);
  signin_submit_code();
  finish_storing();
  EXPECT_EQ(state_get("screen"), "main") << state_get("signin.msg").view();
  EXPECT_TRUE(device_field("id").view().starts_with("dev-")) << device_field("id").view();
  EXPECT_EQ(device_field("email"), "grace@example.com");
  core_post("/v1/space/list", "{}");
  EXPECT_EQ(last_http_status(), 200);
}

}  // namespace
}  // namespace zv::test
