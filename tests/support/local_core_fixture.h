// tests/support/local_core_fixture.h — a Studio signed in at the local Zovra Core under a
// temporary HOME, with a fake `gio` first on PATH that records its arguments, for the tests of
// publishing and desktop apps.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/encode.h"
#include "runtime/http.h"
#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "tests/support/fresh_state.h"
#include "tests/support/local_core.h"
#include "tests/support/scripted_service.h"
#include "tests/support/studio_fixture.h"
#include "window/toasts.h"

namespace zv::test {

namespace fs = std::filesystem;

// Points the Studio at core and signs device in there as ada@example.com: the device record the
// service seeded goes into the key store; its id into *device_id when asked. Call under
// ASSERT_NO_FATAL_FAILURE.
inline void sign_in_at(LocalZovraCore& core, std::string_view device, std::string* device_id = nullptr) {
  setenv("ZOVR_CORE_URL", core.url().c_str(), 1);
  state_set("zv.device", device);
  HttpReply seeded = core.control("seed_device", R"({"email":"ada@example.com"})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  const std::string id = json_text(seeded.body, "device_id").str();
  keychain_set(device_entry(), "{" + json_pair("id", id).str() + "," +
                                   json_pair("secret", json_text(seeded.body, "device_secret")).str() +
                                   R"(,"email":"ada@example.com"})");
  if (device_id != nullptr) *device_id = id;
}

class SignedInAtLocalCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.started()) << "the local Zovra Core did not start: " << core.problem();
    reset_keys();
    ASSERT_NO_FATAL_FAILURE(sign_in_at(core, "publish-device"));
    write_bytes(bin / "gio", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/gio.args\"\n");
    fs::permissions(bin / "gio", fs::perms::owner_all);
    take_toasts();
  }
  void TearDown() override {
    keychain_delete(device_entry());
    reset_keys();
  }
  static void reset_keys() { forget_studio_state(); }

  fs::path root() const { return fs::path(home.path()) / "Desktop" / "Zovra Studio"; }
  void put(const std::string& rel, std::string_view text) const { write_bytes(root() / rel, text); }
  // Queues a fault for the next request on the path ({"status":…} and so on, without the path).
  void fault(std::string_view path, std::string_view members) const {
    HttpReply queued = core.control("fault", "{\"path\":" + json_quote(path).str() + "," + std::string(members) + "}");
    ASSERT_EQ(queued.status, 200) << queued.body;
  }
  // The service paths asked since the last call.
  std::vector<std::string> asked() const {
    HttpReply log = core.control("log", R"({"clear":true})");
    std::vector<std::string> paths;
    for (int64_t i = 0, n = json_len(log.body, "entries"); i < n; ++i)
      paths.push_back(json_text(log.body, "entries[" + std::to_string(i) + "].path").str());
    return paths;
  }
  std::string gio_args() const { return read_bytes(bin / "gio.args"); }

  TempHome home;
  LocalZovraCore core{ZOVRA_SOURCE_DIR};
  fs::path bin = fs::path(home.path()) / "bin";
  ScopedEnv search_path{"PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
};

}  // namespace zv::test
