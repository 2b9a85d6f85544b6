// tests/runtime/keystore_test.cpp — the key store. Without a session bus (the address points
// nowhere) secrets live in this run's memory only; the KeyStoreSession tests run only inside
// tests/keystore_session.sh, against an unlocked gnome-keyring on a private D-Bus session.

#include "runtime/keystore.h"

#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "runtime/files.h"
#include "tests/runtime/os_test_support.h"

namespace zv {
namespace {

using test::ScopedEnv;

TEST(KeyStore, KeyFilePathFollowsTheConfigFolder) {
  const struct {
    std::optional<std::string> config, home;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/c", "/home/u", "claude_key", "/c/zovr/keys/claude_key"},
      {"/c/", "/home/u", "my key.1", "/c/zovr/keys/my_key_1"},
      {std::nullopt, "/home/u", "claude_key", "/home/u/.config/zovr/keys/claude_key"},
      {"", "/home/u", "openai_key", "/home/u/.config/zovr/keys/openai_key"},       // empty: unset
      {"rel/cfg", "/home/u", "openai_key", "/home/u/.config/zovr/keys/openai_key"},  // relative: unset
      {std::nullopt, std::nullopt, "device", "./.config/zovr/keys/device"},
      {"/c", "/h", "d\xC3\xA9v/../x", "/c/zovr/keys/d_v____x"},  // one "_" per character
  };
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(key_file_path(c.name), c.expected) << c.name;
  }
}

class KeyStoreWithoutBus : public ::testing::Test {
 protected:
  test::TempHome home;  // no session bus: the store refuses at once
};

TEST_F(KeyStoreWithoutBus, SecretsLiveInThisRunOnly) {
  EXPECT_EQ(keychain_get("claude_key"), "");
  EXPECT_FALSE(keychain_set("claude_key", "sk-run-only"));  // refused: kept for this run
  EXPECT_EQ(keychain_get("claude_key"), "sk-run-only");
  keychain_set("claude_key", "sk-newer");
  EXPECT_EQ(keychain_get("claude_key"), "sk-newer");
  // Nothing was written anywhere under the temporary home.
  EXPECT_TRUE(list_dir(home.path()).empty());
  keychain_delete("claude_key");
  EXPECT_EQ(keychain_get("claude_key"), "");
}

TEST_F(KeyStoreWithoutBus, OldKeyFilesAreReadThenRemoved) {
  const std::string path = key_file_path("openai_key").str();
  make_dir(path.substr(0, path.rfind('/')));
  test::spit(path, "sk-from-file\n");
  EXPECT_EQ(keychain_get("openai_key"), "sk-from-file\n");  // unchanged, newline included
  keychain_set("openai_key", "sk-new");
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(keychain_get("openai_key"), "sk-new");

  // Signing out removes every copy: the run's entry and the old file.
  test::spit(path, "sk-stale");
  keychain_delete("openai_key");
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(keychain_get("openai_key"), "");
}

// A bus that takes the connection and hangs up at once: reached, but refusing every request.
// The window reads the device record every frame, and each read tried it anew.
TEST_F(KeyStoreWithoutBus, ABusThatRefusesIsTriedOnceForItsAddress) {
  const std::string socket_path = home.path() + "/bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  std::atomic<int> connections{0};
  std::thread answering([&] {
    for (int client; (client = ::accept(listener, nullptr, nullptr)) >= 0; ::close(client)) ++connections;
  });
  {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path);
    for (int read = 0; read < 3; ++read) EXPECT_EQ(keychain_get("claude_key"), "");
    EXPECT_FALSE(keychain_set("claude_key", "sk-run-only"));
    EXPECT_EQ(keychain_get("claude_key"), "sk-run-only");
  }
  ::shutdown(listener, SHUT_RDWR);  // ends the accept
  answering.join();
  ::close(listener);
  EXPECT_EQ(connections.load(), 1);
  keychain_delete("claude_key");
}

// -- against a real Secret Service -------------------------------------------------------------

const SecretSchema* any_schema() {
  static SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.zovra.Test.Any";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The attributes of every stored item with service "Zovra" and this account.
std::vector<std::map<std::string, std::string>> stored_items(const char* account) {
  std::vector<std::map<std::string, std::string>> found;
  GHashTable* query = secret_attributes_build(any_schema(), "service", "Zovra", "account", account, nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, any_schema(), query, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(query);
  if (error != nullptr) g_error_free(error);
  for (GList* at = items; at != nullptr; at = at->next) {
    GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(at->data));
    std::map<std::string, std::string> copy;
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, attributes);
    while (g_hash_table_iter_next(&iter, &key, &value)) copy[static_cast<char*>(key)] = static_cast<char*>(value);
    g_hash_table_unref(attributes);
    found.push_back(std::move(copy));
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

class KeyStoreSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ZOVRA_KEYRING_SESSION") == nullptr) GTEST_SKIP() << "runs inside tests/keystore_session.sh";
  }
};

TEST_F(KeyStoreSession, StoresUnderServiceAndAccount) {
  const std::string path = key_file_path("claude_key").str();
  make_dir(path.substr(0, path.rfind('/')));
  test::spit(path, "sk-old-file");

  EXPECT_TRUE(keychain_set("claude_key", "sk-in-the-keyring"));
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(keychain_get("claude_key"), "sk-in-the-keyring");
  const auto items = stored_items("claude_key");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("service"), "Zovra");
  EXPECT_EQ(items[0].at("account"), "claude_key");

  keychain_set("claude_key", "sk-replaced");
  EXPECT_EQ(stored_items("claude_key").size(), 1u);
  EXPECT_EQ(keychain_get("claude_key"), "sk-replaced");

  // The account is the entry name exactly as given, not the key file's sanitised name.
  keychain_set("my key.1", "spaced");
  EXPECT_EQ(stored_items("my key.1").size(), 1u);
  EXPECT_EQ(keychain_get("my key.1"), "spaced");

  keychain_delete("claude_key");
  EXPECT_TRUE(stored_items("claude_key").empty());
  EXPECT_EQ(keychain_get("claude_key"), "");
}

TEST_F(KeyStoreSession, WhatTheStoreGaveOrTookIsAnsweredFromThisRunsMemory) {
  // The window reads the device record every frame: after the first time, no read waits for the
  // desktop (a locked keyring would answer with its password dialog). Taken out of the store
  // behind this run's back, the secret still reads until this run deletes it.
  keychain_set("openai_key", "sk-kept");
  (void)secret_password_clear_sync(any_schema(), nullptr, nullptr, "service", "Zovra", "account", "openai_key", nullptr);
  EXPECT_TRUE(keychain_known("openai_key"));
  EXPECT_EQ(keychain_get("openai_key"), "sk-kept");
  keychain_delete("openai_key");
  EXPECT_FALSE(keychain_known("openai_key"));
  EXPECT_EQ(keychain_get("openai_key"), "");
}

}  // namespace
}  // namespace zv
