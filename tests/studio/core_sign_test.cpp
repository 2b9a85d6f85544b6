// Signed service requests: signatures checked against independently computed values, the header
// lines, session renewal against an injected clock, the 403 retry and the job form, the address
// override, and secrets kept off standard error and out of files.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/http.h"
#include "runtime/jobs.h"
#include "studio/signin.h"
#include "tests/support/core_test_fixture.h"
#include "tests/support/wait_for_job.h"

namespace zv::test {
namespace {

// [SECTION] Signatures

TEST(CoreSignature, MatchesKnownVectors) {
  const std::string secret = CoreClientTest::kSecret;
  EXPECT_EQ(request_signature(secret, "/v1/check", "1700000000.000000", "0123456789abcdef01234567", "{}"),
            "f1c751cfad00642ef23703c974abd308cdc4ddb18feb03f74a43935bcebf3e5f");
  EXPECT_EQ(session_signature(secret, "dev-1", "1700000000.000000", "0123456789abcdef01234567"),
            "ae777c05df8ae545f9b155d755048d4e8b0f589ebad7a9572c45760e6e75d992");
}

TEST(CoreSignature, MatchesPythonHmac) {
  struct Case {
    std::string secret, path, ts, nonce, body;
  };
  const std::vector<Case> cases = {
      {"ab", "/v1/compile", "1712345678.123456", "ffffffffffffffffffffffff", R"j({"files":{"main.zv":"print(\"é 🙂\")"}})j"},
      {"", "/v1/space/push", "0.000000", "000000000000000000000000", ""},
      {std::string(128, 'c'), "/v1/advance", "1999999999.999999", "a1b2c3d4e5f6a7b8c9d0e1f2", std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(request_signature(c.secret, c.path, c.ts, c.nonce, c.body),
              python_request_signature(c.secret, c.path, c.ts, c.nonce, c.body));
    EXPECT_EQ(session_signature(c.secret, "dev-é", c.ts, c.nonce), python_session_signature(c.secret, "dev-é", c.ts, c.nonce));
  }
}

// [SECTION] Header lines

struct ParsedLines {
  std::string token, ts, nonce, sig;
};

ParsedLines parse_lines(const SignedHeaderList& lines) {
  EXPECT_EQ(lines.size(), 4u);
  if (lines.size() != 4) return {};
  auto after = [](const StrValue& line, std::string_view name) {
    EXPECT_TRUE(line.view().starts_with(name)) << line.view();
    return std::string(line.view().substr(std::min(name.size(), line.size())));
  };
  return {after(lines[0], "Authorization: Bearer "), after(lines[1], "X-TS: "), after(lines[2], "X-Nonce: "),
          after(lines[3], "X-Sig: ")};
}

TEST_F(CoreClientTest, HeaderLinesAreSignedAsPythonComputesThem) {
  give_device("dev-1");
  give_token("tok-live");
  const std::string body = R"({"files":{"main.zv":"fn main():\n    print(\"hi\")\n"},"main":"main.zv"})";
  ParsedLines first = parse_lines(signed_headers("/v1/check", body));
  ParsedLines second = parse_lines(signed_headers("/v1/check", body));

  EXPECT_EQ(first.token, "tok-live");
  EXPECT_EQ(first.ts, "1700000000.000000");
  EXPECT_TRUE(std::regex_match(first.nonce, std::regex("[0-9a-f]{24}"))) << first.nonce;
  EXPECT_EQ(first.sig, python_request_signature(kSecret, "/v1/check", first.ts, first.nonce, body));
  // Same second, same body: a fresh nonce, so a fresh signature.
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.sig, second.sig);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(CoreClientTest, NoDeviceIdSendsNoSessionRequestAndAnEmptyBearer) {
  keychain_set(device_entry(), R"({"secret":"00ff"})");
  SignedHeaderList lines = signed_headers("/v1/version", "{}");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Authorization: Bearer ");
  ParsedLines parsed = parse_lines(lines);
  EXPECT_EQ(parsed.sig, python_request_signature("00ff", "/v1/version", parsed.ts, parsed.nonce, "{}"));
  EXPECT_TRUE(service.requests("/v1/session").empty());
}

// [SECTION] Session renewal

TEST_F(CoreClientTest, SessionRequestBodyIsSignedByTheDevice) {
  give_device("dev-7");
  service.queue("/v1/session", {200, session_reply("tok-new")});
  signed_headers("/v1/check", "{}");
  auto sessions = service.requests("/v1/session");
  ASSERT_EQ(sessions.size(), 1u);
  const std::string& body = sessions[0].body;
  ASSERT_TRUE(json_valid(body)) << body;
  std::string ts = json_text(body, "ts").str(), nonce = json_text(body, "nonce").str();
  EXPECT_EQ(ts, "1700000000.000000");
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{24}"))) << nonce;
  const std::string sig = python_session_signature(kSecret, "dev-7", ts, nonce);
  EXPECT_EQ(body, R"({"device_id":"dev-7","ts":")" + ts + R"(","nonce":")" + nonce + R"(","sig":")" + sig + R"("})");
  EXPECT_EQ(sessions[0].header("Authorization"), "");
  EXPECT_EQ(sessions[0].header("X-Sig"), "");
}

TEST_F(CoreClientTest, RenewalFollowsTheClockAndStoresOnlyGoodReplies) {
  struct Case {
    const char* name;
    const char* token;   // "core.token" before
    const char* expiry;  // "core.token_exp" before
    int status;          // the session reply (0: no reply is queued because none is expected)
    std::string body;
    bool asks;           // a "/v1/session" request is made
    const char* bearer;  // the token the call carries
    const char* token_after;
    const char* expiry_after;
  };
  const std::string good = session_reply("tok-new");
  const std::vector<Case> cases = {
      {"no token", "", "", 200, good, true, "tok-new", "tok-new", "1700003605.000"},
      {"token without expiry", "tok-old", "", 200, good, true, "tok-new", "tok-new", "1700003605.000"},
      {"expiry exactly now + 30", "tok-old", "1700000030.000", 200, good, true, "tok-new", "tok-new", "1700003605.000"},
      {"expiry now + 30.001", "tok-old", "1700000030.001", 0, "", false, "tok-old", "tok-old", "1700000030.001"},
      {"expired long ago", "tok-old", "1600000000.000", 200, good, true, "tok-new", "tok-new", "1700003605.000"},
      {"fractional lifetime", "", "", 200, session_reply("tok-f", "0.5"), true, "tok-f", "tok-f", "1700000005.500"},
      {"token that is a number", "", "", 200, R"({"token":12,"expires_in":60})", true, "12", "12", "1700000065.000"},
      {"lifetime with an exponent", "", "", 200, R"({"token":"e","expires_in":1e3})", true, "e", "e", "1700001005.000"},
      // Failed renewals: the call goes out unauthenticated and the old values stay.
      {"status 500", "tok-old", "1700000010.000", 500, R"({"error":"busy"})", true, "", "tok-old", "1700000010.000"},
      {"status 403", "tok-old", "1700000010.000", 403, good, true, "", "tok-old", "1700000010.000"},
      {"not JSON", "tok-old", "1700000010.000", 200, "<html>ok</html>", true, "", "tok-old", "1700000010.000"},
      {"an array", "tok-old", "1700000010.000", 200, "[" + good + "]", true, "", "tok-old", "1700000010.000"},
      {"no token member", "tok-old", "1700000010.000", 200, R"({"expires_in":3600})", true, "", "tok-old", "1700000010.000"},
      {"no expires_in", "tok-old", "1700000010.000", 200, R"({"token":"t"})", true, "", "tok-old", "1700000010.000"},
      {"quoted expires_in", "tok-old", "1700000010.000", 200, R"({"token":"t","expires_in":"3600"})", true, "", "tok-old",
       "1700000010.000"},
      {"expires_in only nested", "tok-old", "1700000010.000", 200, R"({"a":{"expires_in":5},"token":"t"})", true, "",
       "tok-old", "1700000010.000"},
      {"lifetime past a double", "tok-old", "1700000010.000", 200, R"({"token":"t","expires_in":1e400})", true, "",
       "tok-old", "1700000010.000"},
      {"lifetime true", "tok-old", "1700000010.000", 200, R"({"token":"t","expires_in":true})", true, "", "tok-old",
       "1700000010.000"},
  };
  give_device("dev-1");
  // The reply arrives 5 s after the request left: the expiry counts from the clock read after it.
  service.on_request([](const LoopbackService::Request& r) {
    if (r.path == "/v1/session") g_fake_now = kNow + 5;
  });
  size_t sessions_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake_now = kNow;
    forget_session();  // each case starts without the back-off of the one before
    state_set("core.token", c.token);
    state_set("core.token_exp", c.expiry);
    if (c.status != 0) service.queue("/v1/session", {c.status, c.body});
    ParsedLines lines = parse_lines(signed_headers("/v1/check", "{}"));
    size_t sessions = service.requests("/v1/session").size();
    EXPECT_EQ(sessions - sessions_before, c.asks ? 1u : 0u);
    sessions_before = sessions;
    EXPECT_EQ(lines.token, c.bearer);
    EXPECT_EQ(state_get("core.token"), c.token_after);
    EXPECT_EQ(state_get("core.token_exp"), c.expiry_after);
  }
  // A lifetime the JSON writer would put in exponent form is still a number of seconds.
  g_fake_now = kNow;
  forget_session();
  service.queue("/v1/session", {200, R"({"token":"far","expires_in":1e300})"});
  EXPECT_EQ(parse_lines(signed_headers("/v1/check", "{}")).token, "far");
  EXPECT_GT(read_float(state_get("core.token_exp")), 1e299);
}

TEST_F(CoreClientTest, UnreachableSessionStoresNothing) {
  setenv("ZOVR_CORE_URL", ("http://127.0.0.1:" + std::to_string(closed_loopback_port())).c_str(), 1);
  give_device("dev-1");
  state_set("core.token", "tok-old");
  state_set("core.token_exp", "1700000001.000");
  ParsedLines lines = parse_lines(signed_headers("/v1/check", "{}"));
  EXPECT_EQ(lines.token, "");
  EXPECT_EQ(state_get("core.token"), "tok-old");
  EXPECT_EQ(state_get("core.token_exp"), "1700000001.000");
}

TEST_F(CoreClientTest, FailedRenewalsBackOffDoublingUpToTenMinutes) {
  give_device("dev-1");
  service.standing("/v1/session", {500, R"({"error":"busy"})"});
  auto sessions = [&] { return service.requests("/v1/session").size(); };
  auto bearer_at = [&](double seconds) {
    g_fake_now = kNow + seconds;
    return parse_lines(signed_headers("/v1/check", "{}")).token;
  };
  EXPECT_EQ(bearer_at(0), "");
  EXPECT_EQ(sessions(), 1u);
  EXPECT_TRUE(session_refused());  // the service answered: a refusal, not an outage
  double failed_at = 0;
  for (double wait : {30, 60, 120, 240, 480, 600, 600}) {
    SCOPED_TRACE(wait);
    const size_t before = sessions();
    EXPECT_EQ(bearer_at(failed_at + wait - 0.5), "");
    EXPECT_EQ(sessions(), before);  // held back: the call goes out at once, without a token
    failed_at += wait + 0.1;
    bearer_at(failed_at);
    EXPECT_EQ(sessions(), before + 1);
  }
  // A renewal that works ends the back-off.
  service.standing("/v1/session", {200, session_reply("tok-back")});
  EXPECT_EQ(bearer_at(failed_at + 600.1), "tok-back");
  EXPECT_FALSE(session_refused());
  state_set("core.token", "");
  service.standing("/v1/session", {500, "{}"});
  bearer_at(failed_at + 700);
  EXPECT_EQ(state_get(kSessionBackoff), "30.0");
}

TEST_F(CoreClientTest, SlowSessionRequestIsGivenUpWithinItsLimit) {
  give_device("dev-1");
  auto answered = std::make_shared<std::atomic<bool>>(false);
  service.on_request([answered](const LoopbackService::Request& r) {
    if (r.path != "/v1/session") return;
    std::this_thread::sleep_for(std::chrono::duration<double>(kSessionRequestLimit + 2));  // a service this slow
    *answered = true;
  });
  service.standing("/v1/session", {200, session_reply("late")});
  EXPECT_EQ(parse_lines(signed_headers("/v1/check", "{}")).token, "");
  EXPECT_FALSE(*answered);
  EXPECT_TRUE(session_unreachable());
  EXPECT_EQ(state_get("core.token"), "");
}

TEST_F(CoreClientTest, NewSignInRenewsDespiteTheBackOff) {
  give_device("dev-1");
  service.standing("/v1/session", {500, "{}"});
  signed_headers("/v1/check", "{}");
  ASSERT_TRUE(session_refused());
  finish_sign_in(R"({"device_id":"dev-2","device_secret":"0a0b"})", 200);
  finish_storing();
  EXPECT_FALSE(session_refused());
  service.standing("/v1/session", {200, session_reply("tok-again")});
  EXPECT_EQ(parse_lines(signed_headers("/v1/check", "{}")).token, "tok-again");
}

// [SECTION] The three forms of call

TEST_F(CoreClientTest, ForbiddenBlockingCallRenewsAndSendsOnceMore) {
  give_device("dev-1");
  give_token("tok-0");
  service.queue("/v1/guide", {403, R"({"error":"unknown token"})"});
  service.queue("/v1/guide", {200, R"({"guide":"# Zovra"})"});
  service.queue("/v1/session", {200, session_reply("tok-1")});
  StrValue reply = core_post("/v1/guide", "{}");
  EXPECT_EQ(reply, R"({"guide":"# Zovra"})");
  EXPECT_EQ(last_http_status(), 200);
  auto sent = service.requests("/v1/guide");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-0");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-1");
  EXPECT_NE(sent[0].header("X-Nonce"), sent[1].header("X-Nonce"));
  EXPECT_EQ(sent[1].body, "{}");
  EXPECT_EQ(state_get("core.token"), "tok-1");
}

TEST_F(CoreClientTest, SecondForbiddenReplyIsReturnedAsItCame) {
  struct Case {
    const char* name;
    int session_status;  // the renewal between the two sends
    const char* token_after;
  };
  give_device("dev-1");
  for (const Case& c : {Case{"renewal fails", 500, ""}, Case{"renewal works", 200, "tok-2"}}) {
    SCOPED_TRACE(c.name);
    forget_session();
    give_token("tok-0");
    service.queue("/v1/space/create", {403, R"({"error":"first"})"});
    service.queue("/v1/space/create", {403, R"({"error":"second"})"});
    service.queue("/v1/session", {c.session_status, session_reply("tok-2")});
    EXPECT_EQ(core_post("/v1/space/create", R"({"name":"x"})"), R"({"error":"second"})");
    EXPECT_EQ(last_http_status(), 403);
    EXPECT_EQ(state_get("core.token"), c.token_after);
  }
  EXPECT_EQ(service.requests("/v1/space/create").size(), 4u);
}

TEST_F(CoreClientTest, OtherStatusesAreNotRetried) {
  give_device("dev-1");
  give_token("tok-0");
  for (int status : {200, 401, 429, 500}) {
    SCOPED_TRACE(status);
    service.queue("/v1/guide", {status, R"({"error":"x"})"});
    core_post("/v1/guide", "{}");
    EXPECT_EQ(last_http_status(), status);
  }
  EXPECT_EQ(service.requests("/v1/guide").size(), 4u);
  EXPECT_EQ(state_get("core.token"), "tok-0");
}

TEST_F(CoreClientTest, JobIsSignedOnTheCallingFrameAndNeverRetried) {
  give_device("dev-1");
  state_set("core.token", "");
  service.queue("/v1/session", {200, session_reply("tok-1")});
  service.queue("/v1/autocheck", {403, R"({"error":"nope"})"});
  const std::string body = R"({"files":{},"main":"main.zv"})";
  core_post_job("autocheck", "/v1/autocheck", body);
  ASSERT_TRUE(wait_for_job("autocheck"));
  // The session was asked for on the job's thread, before the call itself went out.
  EXPECT_EQ(service.requests("/v1/session").size(), 1u);
  EXPECT_FALSE(session_unreachable());  // the frame takes the new session in
  EXPECT_EQ(state_get("core.token"), "tok-1");
  EXPECT_EQ(job_status("autocheck"), 403);
  EXPECT_EQ(job_output("autocheck"), R"({"error":"nope"})");
  auto sent = service.requests("/v1/autocheck");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, body);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].header("X-Sig"), python_request_signature(kSecret, "/v1/autocheck", sent[0].header("X-TS"),
                                                                sent[0].header("X-Nonce"), body));
  EXPECT_EQ(state_get("core.token"), "tok-1");  // a job's 403 leaves the token alone
}

// A job whose token the service refuses renews and sends once more, as a blocking call does;
// once per call, and not when there is nothing to renew with or renewals are held back.
TEST_F(CoreClientTest, RefusedJobRenewsAndSendsOnceMore) {
  struct Case {
    const char* name;
    bool device, held_back;
    std::vector<int> replies;  // the call's sends, in order
    int session;               // the renewal's status
    size_t sessions;
    const char* token_after;
  };
  const Case cases[] = {
      {"revoked token", true, false, {403, 200}, 200, 1, "tok-1"},
      {"refused again", true, false, {403, 403}, 200, 1, "tok-1"},
      {"renewal refused", true, false, {403}, 500, 1, "tok-0"},
      {"renewals held back", true, true, {403}, 200, 0, "tok-0"},
      {"no device", false, false, {403}, 200, 0, "tok-0"},
      {"not a refusal", true, false, {401}, 200, 0, "tok-0"},
  };
  const std::string body = R"({"space":"s-1"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_session();
    if (c.device) {
      give_device("dev-1");
    } else {
      keychain_delete(device_entry());
    }
    give_token("tok-0");
    if (c.held_back) {
      state_set(kSessionRetryAt, number_to_text(kNow + 30, 3));
      state_set(kSessionRefusal, "500");
    }
    service.standing("/v1/session", {c.session, session_reply("tok-1")});
    for (int status : c.replies) service.queue("/v1/space/pull", {status, "{\"n\":" + std::to_string(status) + "}"});
    const size_t sessions_before = service.requests("/v1/session").size();
    const size_t sends_before = service.requests("/v1/space/pull").size();
    core_post_job("pull", "/v1/space/pull", body);
    ASSERT_TRUE(wait_for_job("pull"));
    EXPECT_EQ(job_status("pull"), c.replies.back());
    EXPECT_EQ(job_output("pull"), "{\"n\":" + std::to_string(c.replies.back()) + "}");
    EXPECT_EQ(service.requests("/v1/session").size() - sessions_before, c.sessions);
    const auto sent = service.requests("/v1/space/pull");
    ASSERT_EQ(sent.size() - sends_before, c.replies.size());
    EXPECT_EQ(sent[sends_before].header("Authorization"), "Bearer tok-0");
    if (c.replies.size() == 2) {
      const auto& again = sent.back();
      EXPECT_EQ(again.header("Authorization"), "Bearer tok-1");
      EXPECT_EQ(again.body, body);
      EXPECT_NE(again.header("X-Nonce"), sent[sends_before].header("X-Nonce"));
      EXPECT_EQ(again.header("X-Sig"),
                python_request_signature(kSecret, "/v1/space/pull", again.header("X-TS"), again.header("X-Nonce"), body));
    }
    EXPECT_EQ(session_refused(), c.held_back || (c.session != 200 && c.sessions > 0));
    EXPECT_EQ(state_get("core.token"), c.token_after);
  }
  // After the refused renewal the back-off stands: a job refused meanwhile doesn't renew.
  forget_session();
  give_device("dev-1");
  give_token("tok-0");
  service.standing("/v1/session", {500, "{}"});
  service.standing("/v1/space/pull", {403, "{}"});
  const size_t sessions_before = service.requests("/v1/session").size();
  for (const char* job : {"pull-a", "pull-b"}) {
    core_post_job(job, "/v1/space/pull", body);
    ASSERT_TRUE(wait_for_job(job));
    EXPECT_EQ(job_status(job), 403);
  }
  EXPECT_EQ(service.requests("/v1/session").size() - sessions_before, 1u);
  EXPECT_TRUE(session_refused());
}

TEST_F(CoreClientTest, JobsNeverHoldTheFrameForARenewalAndShareOne) {
  give_device("dev-1");
  auto answered = std::make_shared<std::atomic<bool>>(false);
  service.on_request([answered](const LoopbackService::Request& r) {
    if (r.path != "/v1/session") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow renewal
    *answered = true;
  });
  service.standing("/v1/session", {200, session_reply("tok-slow")});
  service.standing("/v1/space/pull", {200, "{}"});
  const auto started = std::chrono::steady_clock::now();
  for (const char* job : {"pull-a", "pull-b", "pull-c"}) core_post_job(job, "/v1/space/pull", "{}");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_FALSE(*answered);
  for (const char* job : {"pull-a", "pull-b", "pull-c"}) ASSERT_TRUE(wait_for_job(job)) << job;
  // One renewal for the three, and each call waited for it in its job.
  EXPECT_EQ(service.requests("/v1/session").size(), 1u);
  for (const auto& sent : service.requests("/v1/space/pull")) EXPECT_EQ(sent.header("Authorization"), "Bearer tok-slow");
  core_post_job("pull-d", "/v1/space/pull", "{}");
  ASSERT_TRUE(wait_for_job("pull-d"));
  EXPECT_EQ(service.requests("/v1/session").size(), 1u);
  EXPECT_EQ(state_get("core.token"), "tok-slow");
  EXPECT_EQ(state_get("core.token_exp"), "1700003600.000");
}

// A refused renewal holds the next ones back wherever its landing falls among the frame's calls:
// before the next call looks (the call that waited for it answered meanwhile), or between the
// frame storing the last landing and its look for a renewal in the air.
TEST_F(CoreClientTest, ARefusedRenewalIsAskedForOnceWhereverItLands) {
  give_device("dev-1");
  service.standing("/v1/session", {500, R"({"error":"down"})"});
  for (bool between : {false, true}) {
    SCOPED_TRACE(between ? "lands between the two steps" : "lands before the next call");
    forget_session();
    const size_t sessions_before = service.requests("/v1/session").size();
    const size_t lists_before = service.requests("/v1/space/list").size();
    // The session reply waits until the test lets it go.
    std::promise<void> release;
    service.on_request([held = release.get_future().share()](const LoopbackService::Request& r) {
      if (r.path == "/v1/session") held.wait();
    });
    core_post_job("ver", "/v1/version", "{}");
    bool landed = false;
    auto land = [&] {
      if (std::exchange(landed, true)) return;
      release.set_value();
      EXPECT_TRUE(wait_for_job("ver"));  // landed, and the call that waited for it answered
    };
    if (between) {
      set_renewal_look_hook(land);
    } else {
      land();
    }
    core_post_job("spl", "/v1/space/list", "{}");
    set_renewal_look_hook(nullptr);
    core_post_job("adv", "/v1/advances", "{}");
    for (const char* job : {"ver", "spl", "adv"}) EXPECT_TRUE(wait_for_job(job)) << job;
    service.on_request(nullptr);
    EXPECT_TRUE(landed);
    EXPECT_EQ(service.requests("/v1/session").size() - sessions_before, 1u);
    EXPECT_TRUE(session_refused());
    const auto lists = service.requests("/v1/space/list");
    ASSERT_EQ(lists.size(), lists_before + 1);
    EXPECT_EQ(trim_view(lists.back().header("Authorization")), "Bearer");
  }
}

TEST_F(CoreClientTest, AnyAnswerEndsTheBackOffNoAnswerKeepsIt) {
  give_device("dev-1");
  const std::string down = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  const std::string up = service.url();
  auto pull_at = [&](double seconds, const std::string& url) {
    g_fake_now = kNow + seconds;
    setenv("ZOVR_CORE_URL", url.c_str(), 1);
    core_post_job("pull", "/v1/space/pull", "{}");
    EXPECT_TRUE(wait_for_job("pull"));
    return job_status("pull");
  };
  // The link is down while the session has run out: the renewal gets no answer.
  EXPECT_EQ(pull_at(0, down), 0);
  EXPECT_TRUE(session_unreachable());
  EXPECT_FALSE(session_refused());
  // Still down: no answer, so the back-off stands and no renewal is tried.
  EXPECT_EQ(pull_at(10, down), 0);
  EXPECT_TRUE(session_unreachable());
  // The link is back 2 s after that: a pull without a session is refused, which is an answer.
  service.standing("/v1/session", {200, session_reply("tok-back")});
  service.queue("/v1/space/pull", {403, R"({"error":"no session"})"});
  service.standing("/v1/space/pull", {200, "{}"});
  EXPECT_EQ(pull_at(12, up), 403);
  EXPECT_TRUE(service.requests("/v1/session").empty());
  EXPECT_FALSE(session_unreachable());
  // The next round renews at once, long before the 30 s back-off would have passed.
  EXPECT_EQ(pull_at(14, up), 200);
  EXPECT_EQ(service.requests("/v1/session").size(), 1u);
  EXPECT_EQ(service.requests("/v1/space/pull").back().header("Authorization"), "Bearer tok-back");
}

TEST_F(CoreClientTest, ARefusedRenewalIsARefusalNotAnUnreachableService) {
  give_device("dev-1");
  struct Case {
    const char* name;
    bool reachable;
    int status;
    bool unreachable, refused;
  };
  const Case cases[] = {
      {"refused", true, 403, false, true},
      {"busy", true, 500, false, true},
      {"no answer", false, 0, true, false},
      {"renewed", true, 200, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_session();
    setenv("ZOVR_CORE_URL",
           c.reachable ? service.url().c_str() : ("http://127.0.0.1:" + std::to_string(closed_loopback_port())).c_str(), 1);
    if (c.reachable) service.queue("/v1/session", {c.status, c.status == 200 ? session_reply("t") : R"({"error":"no"})"});
    signed_headers("/v1/check", "{}");
    EXPECT_EQ(session_unreachable(), c.unreachable);
    EXPECT_EQ(session_refused(), c.refused);
  }
}

TEST_F(CoreClientTest, UnsignedCallCarriesNoSignedLines) {
  give_device("dev-1");
  give_token("tok-0");
  service.queue("/v1/auth/email/start", {200, ""});
  core_post_unsigned("/v1/auth/email/start", R"({"email":"a@b"})");
  EXPECT_EQ(last_http_status(), 200);
  auto sent = service.requests("/v1/auth/email/start");
  ASSERT_EQ(sent.size(), 1u);
  for (const char* name : {"Authorization", "X-TS", "X-Nonce", "X-Sig"}) EXPECT_EQ(sent[0].header(name), "") << name;
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  setenv("ZOVR_CORE_URL", ("http://127.0.0.1:" + std::to_string(closed_loopback_port())).c_str(), 1);
  StrValue failed = core_post_unsigned("/v1/auth/email/start", "{}");
  EXPECT_EQ(last_http_status(), 0);
  EXPECT_TRUE(failed.view().starts_with("network error: ")) << failed.view();
}

// [SECTION] The service's address

TEST(CoreBaseUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* given;
    const char* used;  // "" when refused
  };
  const Case cases[] = {
      {"https://core.example.org", "https://core.example.org"},
      {"https://core.example.org:8443/", "https://core.example.org:8443"},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.9.8.7", "http://127.9.8.7"},
      {"http://localhost:9/", "http://localhost:9"},
      {"http://[::1]:8000", "http://[::1]:8000"},
      {"http://core.example.org", ""},
      {"http://10.0.0.1:80", ""},
      {"http://127.0.0.1.example.org", ""},
      {"http://127.0.0.1@evil.example", ""},
      {"https://user:pw@core.example.org", ""},
      {"http://localhost.evil.example", ""},
      {"http://128.0.0.1", ""},
      {"http://127.0.0.256", ""},
      {"http://127.0.0.1:99999", ""},
      {"http://127.0.0.1:", ""},
      {"https://core.example.org/v1", ""},
      {"https://core.example.org?x=1", ""},
      {"https://", ""},
      {"ftp://127.0.0.1", ""},
      {"HTTP://127.0.0.1", ""},
      {"https://core example.org", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted_core_url(c.given), c.used) << c.given;
}

TEST(CoreBaseUrl, OverrideOrTheBuildSetting) {
  TempHome home;
  StrValue built_in = core_base_url();
  EXPECT_TRUE(built_in.view().starts_with("https://")) << built_in.view();
  EXPECT_FALSE(built_in.view().ends_with("/"));
  setenv("ZOVR_CORE_URL", "http://127.0.0.1:4321/", 1);
  EXPECT_EQ(core_base_url(), "http://127.0.0.1:4321");
  setenv("ZOVR_CORE_URL", "http://user:hunter2@core.example.org", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(core_base_url(), built_in);
  std::string said = ::testing::internal::GetCapturedStderr();
  // The warning comes once a process: a repeat of this test sees none.
  static bool first_run = true;
  if (std::exchange(first_run, false)) {
    EXPECT_NE(said.find("ZOVR_CORE_URL"), std::string::npos) << said;
  }
  EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
  unsetenv("ZOVR_CORE_URL");
}

// [SECTION] Secrets

TEST_F(CoreClientTest, SecretsStayOffStderrAndOutOfFiles) {
  const std::string secret = "5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2";
  give_device("dev-s", secret);
  service.standing("/v1/session", {200, session_reply("tok-very-secret")});
  service.queue("/v1/check", {403, R"({"error":"x"})"});
  service.queue("/v1/check", {403, R"({"error":"y"})"});
  ::testing::internal::CaptureStderr();
  core_post("/v1/check", "{}");
  core_post_job("ver", "/v1/version", "{}");
  EXPECT_TRUE(wait_for_job("ver"));
  setenv("ZOVR_CORE_URL", ("http://127.0.0.1:" + std::to_string(closed_loopback_port())).c_str(), 1);
  state_set("core.token", "");
  core_post("/v1/check", "{}");
  std::string said = ::testing::internal::GetCapturedStderr();
  for (const std::string& hidden : {secret, std::string("tok-very-secret"), std::string("X-Sig"), std::string("Bearer")}) {
    EXPECT_EQ(said.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(files_containing(home.path(), hidden), std::vector<std::string>{}) << hidden;
  }
  EXPECT_EQ(state_get("output"), "");
}

}  // namespace
}  // namespace zv::test
