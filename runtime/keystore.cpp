// runtime/keystore.cpp — the key store: libsecret (the only file that calls it), this run's
// secrets, and the old key files that are read and removed but never written.

#include "runtime/keystore.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/files.h"

namespace zv {

namespace {

constexpr const char* kService = "Zovra";

// Secrets the store refused during this run; never written anywhere. And what the store gave or
// took during this run, so that a later read (the window reads the device record every frame)
// waits for no answer of the desktop's: a locked keyring answers a read with a password dialog.
// Leaked like every process-wide table, so exit never runs its destructor.
struct RunSecrets {
  std::mutex lock;
  std::map<std::string, std::string, std::less<>> secrets;
  std::map<std::string, std::string, std::less<>> from_store;
};

RunSecrets& run_secrets() {
  static RunSecrets* secrets = new RunSecrets;
  return *secrets;
}

const SecretSchema* schema() {
  static const SecretSchema* made = [] {
    auto* s = new SecretSchema{};
    s->name = "org.zovra.Studio.Secret";
    // Items are found by service and account alone, whoever stored them.
    s->flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s->attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s->attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return made;
}

// Whether the session bus the store lives on can be reached. A bus that can't be connected to
// refuses every request, and each one would try to connect again (the window reads the device
// record every frame): asked once for each address the environment names.
bool session_bus_reachable() {
  static std::mutex lock;
  static std::optional<std::string> refused;  // the address of the last bus that refused
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string address = named != nullptr ? named : "";
  {
    std::lock_guard guard(lock);
    if (refused == address) return false;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (bus != nullptr) g_object_unref(bus);  // the store's requests keep a connection of their own
  std::lock_guard guard(lock);
  if (bus == nullptr) refused = address;
  return bus != nullptr;
}

// libsecret takes NUL-terminated UTF-8 only; anything else counts as a refusal, as does a bus that
// can't be reached.
bool store_can_take(std::string_view text) {
  return text.find('\0') == std::string_view::npos && utf8_valid(text) && session_bus_reachable();
}

void drop_error(GError* error) {
  if (error != nullptr) g_error_free(error);
}

std::optional<std::string> store_lookup(const std::string& name) {
  if (!store_can_take(name)) return std::nullopt;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account", name.c_str(), nullptr);
  drop_error(error);
  if (secret == nullptr) return std::nullopt;
  std::string copy = secret;
  secret_password_free(secret);
  return copy;
}

bool store_save(const std::string& name, const std::string& secret) {
  if (!store_can_take(name) || !store_can_take(secret)) return false;
  GError* error = nullptr;
  const std::string label = std::string(kService) + " " + name;
  const gboolean saved = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                                    &error, "service", kService, "account", name.c_str(), nullptr);
  drop_error(error);
  return saved && error == nullptr;
}

void store_clear(const std::string& name) {
  if (!store_can_take(name)) return;
  GError* error = nullptr;
  (void)secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", name.c_str(), nullptr);
  drop_error(error);
}

bool is_file_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// One "_" per character: a multi-byte UTF-8 character is one character, a stray byte is one too.
std::string key_file_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    if (is_file_name_char(lead)) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > name.size() || !utf8_valid(name.substr(i, length))) length = 1;
    out += '_';
    i += length;
  }
  return out;
}

}  // namespace

StrValue key_file_path(std::string_view name) {
  std::string base;
  if (std::optional<std::string> config = env_folder("XDG_CONFIG_HOME"))
    base = std::move(*config);
  else
    base = home_dir().str() + "/.config";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  base += "zovr/keys/";
  base += key_file_name(name);
  return value_from_string(std::move(base));
}

StrValue keychain_get(std::string_view name) {
  const std::string owned(name);
  RunSecrets& run = run_secrets();
  {
    std::lock_guard guard(run.lock);
    if (const auto found = run.from_store.find(owned); found != run.from_store.end()) return StrValue(found->second);
  }
  if (std::optional<std::string> secret = store_lookup(owned)) {
    std::lock_guard guard(run.lock);
    run.from_store.insert_or_assign(owned, *secret);
    return value_from_string(std::move(*secret));
  }
  {
    std::lock_guard guard(run.lock);
    if (const auto found = run.secrets.find(owned); found != run.secrets.end()) return StrValue(found->second);
  }
  return read_small_file(key_file_path(owned), kKeyFileLimit);
}

bool keychain_known(std::string_view name) {
  RunSecrets& run = run_secrets();
  std::lock_guard guard(run.lock);
  return run.from_store.contains(name) || run.secrets.contains(name);
}

bool keychain_set(std::string_view name, std::string_view secret) {
  const std::string owned(name);
  const bool stored = store_save(owned, std::string(secret));
  {
    RunSecrets& run = run_secrets();
    std::lock_guard guard(run.lock);
    if (stored) {
      run.secrets.erase(owned);
      run.from_store.insert_or_assign(owned, std::string(secret));
    } else {
      run.secrets.insert_or_assign(owned, std::string(secret));
      run.from_store.erase(owned);
    }
  }
  // An older secret must not come back on the next run.
  remove_file_quiet(key_file_path(owned));
  return stored;
}

void keychain_delete(std::string_view name) {
  const std::string owned(name);
  store_clear(owned);
  {
    RunSecrets& run = run_secrets();
    std::lock_guard guard(run.lock);
    run.secrets.erase(owned);
    run.from_store.erase(owned);
  }
  remove_file_quiet(key_file_path(owned));
}

}  // namespace zv
