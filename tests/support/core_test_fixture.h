// tests/support/core_test_fixture.h — a Studio pointed at a scripted stand-in, with its own
// device entry, an empty session and a clock that the test sets.
#pragma once

#include <atomic>
#include <string>

#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core_client.h"
#include "studio/signin.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_state.h"
#include "tests/support/scripted_service.h"

namespace zv::test {

inline std::atomic<double> g_fake_now{1700000000.0};
inline double fake_clock() { return g_fake_now.load(); }

// A sign-in's device record, once the key store has answered, taken in as the sign-in screen's
// frames take it; fails the test when the store never answers.
inline void finish_storing() {
  ASSERT_TRUE(eventually(
      [] {
        if (signin_storing()) signin_keyring_poll();
        return !signin_storing();
      },
      kWaitLimit, "the key store to answer"));
}

class CoreClientTest : public ::testing::Test {
 public:
  static constexpr double kNow = 1700000000.0;
  static constexpr const char* kSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

 protected:
  void SetUp() override {
    static int entries = 0;
    forget_studio_state();
    setenv("ZOVR_CORE_URL", service.url().c_str(), 1);
    state_set("zv.device", "test-device-" + std::to_string(++entries));
    forget_session();
    g_fake_now = kNow;
    set_core_clock(fake_clock);
  }
  void TearDown() override {
    set_core_clock(nullptr);
    keychain_delete(device_entry());
    forget_studio_state();
  }

  static void give_device(std::string_view id, std::string_view secret = kSecret) {
    std::string record = "{" + json_pair("id", id).str() + "," + json_pair("secret", secret).str() + ",\"email\":\"\"}";
    keychain_set(device_entry(), record);
  }
  // A token that will not need renewing during the test.
  static void give_token(std::string_view token) {
    state_set("core.token", token);
    state_set("core.token_exp", "1800000000.000");
  }
  static std::string session_reply(std::string_view token, std::string_view expires_in = "3600") {
    return "{" + json_pair("token", token).str() + ",\"expires_in\":" + std::string(expires_in) + "}";
  }

  TempHome home;
  LoopbackService service;
};

}  // namespace zv::test
