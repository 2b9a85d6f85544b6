// The e-mail sign-in: what the two requests send, how each reply moves the screen on, and the
// finish step that stores the device record in the key store and nowhere else.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "studio/signin.h"
#include "tests/support/signin_fixture.h"
#include "window/toasts.h"

namespace zv::test {
namespace {

// A desktop keyring that asks the user for a password before it stores anything: the store
// waits until the test answers for them (10 s at most).
struct AskingKeyring {
  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;
  bool returned = false;
};
AskingKeyring g_keyring;

bool asking_store(std::string_view entry, std::string_view record) {
  std::unique_lock hold(g_keyring.lock);
  g_keyring.changed.wait_for(hold, std::chrono::seconds(10), [] { return g_keyring.answered; });
  keychain_set(entry, record);
  g_keyring.returned = true;
  return true;
}

class SigninTest : public SigninScreenTest {};

TEST_F(SigninTest, CodeRequestSendsTheAddressTrimmedAndLowerCased) {
  struct Case {
    const char* typed;
    const char* sent;  // "" when nothing may be sent
  };
  const Case cases[] = {
      {"  Ada.Lovelace@Example.COM \t", "ada.lovelace@example.com"},
      {"ÅSA@Example.SE", "åsa@example.se"},
      {"@", "@"},
      {"ada.example.com", ""},
      {"   ", ""},
  };
  service.standing("/v1/auth/email/start", {200, "sent"});
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    state_set("signin.step", "");
    state_set("6-digit code", "123");
    state_set("email address", c.typed);
    signin_request_code();
    auto sent = service.requests("/v1/auth/email/start");
    if (*c.sent == '\0') {
      EXPECT_EQ(sent.size(), before);
      EXPECT_EQ(state_get("signin.msg"), "Type your full email address.");
      EXPECT_EQ(state_get("signin.step"), "");
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1);
    before = sent.size();
    EXPECT_EQ(sent.back().body, "{" + json_pair("email", c.sent).str() + R"(,"device_name":"Zovra Studio on linux"})");
    EXPECT_EQ(state_get("signin.email"), c.sent);
    EXPECT_EQ(state_get("signin.step"), "code");
    EXPECT_EQ(state_get("6-digit code"), "");
    EXPECT_EQ(state_get("signin.msg"), "");
  }
}

TEST_F(SigninTest, FailedCodeRequestShowsTheServiceErrorAndStays) {
  state_set("email address", "ada@example.com");
  service.queue("/v1/auth/email/start", {429, R"({"error":"slow down"})"});
  signin_request_code();
  EXPECT_EQ(state_get("signin.msg"), "Too many requests for now — wait a few minutes.");
  EXPECT_EQ(state_get("signin.step"), "");
  EXPECT_EQ(state_get("signin.email"), "");

  setenv("ZOVR_CORE_URL", ("http://127.0.0.1:" + std::to_string(closed_loopback_port())).c_str(), 1);
  signin_request_code();
  EXPECT_TRUE(state_get("signin.msg").view().starts_with("Can't reach Zovra right now")) << state_get("signin.msg").view();
}

TEST_F(SigninTest, CorrectCodeSignsInAndTheNextCallAsksForASession) {
  state_set("signin.email", "ada@example.com");
  state_set("6-digit code", " 042917 ");
  give_token("tok-of-an-earlier-device");
  service.queue("/v1/auth/email/verify",
                {200, R"({"device_id":"dev-1","device_secret":"0a0b","email":"ada@example.com"})"});
  signin_submit_code();
  finish_storing();
  auto sent = service.requests("/v1/auth/email/verify");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.com","code":"042917","device_name":"Zovra Studio on linux"})");
  EXPECT_EQ(keychain_get(device_entry()), R"({"id":"dev-1","secret":"0a0b","email":"ada@example.com"})");
  EXPECT_EQ(state_get("screen"), "main");
  EXPECT_EQ(state_get("boot"), "");
  EXPECT_EQ(state_get("signin.msg"), "");
  EXPECT_EQ(state_get("core.token"), "");
  EXPECT_EQ(state_get("signin.step"), "");  // left as it was

  service.queue("/v1/session", {200, session_reply("tok-1")});
  signed_headers("/v1/version", "{}");
  EXPECT_EQ(service.requests("/v1/session").size(), 1u);
}

TEST_F(SigninTest, FinishStoresARecordOnlyForACompleteReply) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* record;  // "" when no record may be stored
    const char* message;
  };
  const Case cases[] = {
      {"no email", 200, R"({"device_id":"dev-2","device_secret":"ff"})", R"({"id":"dev-2","secret":"ff","email":""})", ""},
      {"extra members", 200, R"({"email":"b@c.d","x":1,"device_secret":"01","device_id":"dev-3"})",
       R"({"id":"dev-3","secret":"01","email":"b@c.d"})", ""},
      {"no secret", 200, R"({"device_id":"dev-4"})", "", "Zovra Core error 200"},
      {"no id", 200, R"({"device_secret":"ab"})", "", "Zovra Core error 200"},
      {"not JSON", 200, "<html>", "", "Zovra Core error 200"},
      {"error member", 200, R"({"error":"Your invitation has not started yet."})", "", "Your invitation has not started yet."},
      {"wrong code", 400, R"({"error":"That code isn't right."})", "", "That code isn't right."},
      {"no reply", 0, "network error: Connection refused", "",
       "Can't reach Zovra right now — check the internet connection. (network error: Connection refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_delete(device_entry());
    state_set("screen", "signin");
    state_set("boot", "1");
    finish_sign_in(c.body, c.status);
    finish_storing();
    EXPECT_EQ(keychain_get(device_entry()), c.record);
    EXPECT_EQ(state_get("signin.msg"), c.message);
    EXPECT_EQ(state_get("screen"), *c.record ? "main" : "signin");
    EXPECT_EQ(state_get("boot"), *c.record ? "" : "1");
  }
}

TEST_F(SigninTest, RefusedKeyStoreSignsInForThisRunAndSaysSo) {
  // The runtime's own store with no desktop secret service: the record is held in memory.
  set_device_record_store(nullptr);
  prune_toasts(1e300);
  const std::string secret = "c0ffeec0ffeec0ffeec0ffeec0ffee00";
  finish_sign_in(R"({"device_id":"dev-9","device_secret":")" + secret + R"(","email":"ada@example.com"})", 200);
  finish_storing();
  EXPECT_EQ(state_get("screen"), "main");
  EXPECT_EQ(device_field("id"), "dev-9");
  EXPECT_EQ(device_field("secret"), secret);
  EXPECT_EQ(state_get("signin.msg"), "");
  const std::vector<std::string> said = {
      "Signed in for this run only: no key store is running, so you'll sign in again next time."};
  EXPECT_EQ(prune_toasts(0), said);
  EXPECT_EQ(files_containing(home.path(), secret), std::vector<std::string>{});
  EXPECT_EQ(files_containing(home.path(), "dev-9"), std::vector<std::string>{});
}

TEST_F(SigninTest, AKeyringThatAsksFirstHoldsUpNoFrame) {
  // The store runs off the frame: the finish step comes back while the keyring still asks, the
  // screen says what it waits for, and the main screen opens once the keyring has answered.
  {
    std::lock_guard hold(g_keyring.lock);
    g_keyring.answered = g_keyring.returned = false;  // as a keyring that asks anew
  }
  set_device_record_store(asking_store);
  finish_sign_in(R"({"device_id":"dev-5","device_secret":"0a0b","email":"ada@example.com"})", 200);
  {
    std::lock_guard hold(g_keyring.lock);
    EXPECT_FALSE(g_keyring.returned) << "the finish step waited for the keyring";
  }
  EXPECT_EQ(state_get("signin.step"), "keyring");
  signin_keyring_poll();  // a frame drawn while the keyring asks
  EXPECT_EQ(state_get("screen"), "signin");
  EXPECT_TRUE(signin_storing());
  {
    std::lock_guard hold(g_keyring.lock);
    g_keyring.answered = true;
  }
  g_keyring.changed.notify_all();
  finish_storing();
  EXPECT_EQ(state_get("screen"), "main");
  EXPECT_EQ(state_get("signin.step"), "");  // as it was before
  EXPECT_EQ(device_field("id"), "dev-5");
}

TEST_F(SigninTest, DifferentEmailGoesBackToTheFirstStep) {
  state_set("signin.step", "code");
  state_set("signin.email", "ada@example.com");
  signin_use_other_email();
  EXPECT_EQ(state_get("signin.step"), "");
  EXPECT_EQ(state_get("signin.email"), "ada@example.com");
}

}  // namespace
}  // namespace zv::test
