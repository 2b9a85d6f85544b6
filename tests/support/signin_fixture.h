// tests/support/signin_fixture.h — the sign-in screen of a Studio pointed at a scripted stand-in,
// with a desktop key store that takes every record at once.
#pragma once

#include <string_view>

#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/signin.h"
#include "tests/support/core_test_fixture.h"

namespace zv::test {

// Takes the record like a working desktop store would (the runtime's memory stands in for it).
inline bool accepting_store(std::string_view entry, std::string_view record) {
  keychain_set(entry, record);
  return true;
}

class SigninScreenTest : public CoreClientTest {
 protected:
  void SetUp() override {
    CoreClientTest::SetUp();
    state_set("screen", "signin");
    state_set("boot", "1");
    set_device_record_store(accepting_store);
  }
  void TearDown() override {
    set_device_record_store(nullptr);
    CoreClientTest::TearDown();
  }
};

}  // namespace zv::test
