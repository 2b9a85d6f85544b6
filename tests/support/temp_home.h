// tests/support/temp_home.h — a temporary folder per test, environment variables set for one
// scope, and the one temporary HOME every test that runs Studio or runtime code against a home
// uses: the desktop's session bus and the machine's proxies are always cut off.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::test {

// A fresh folder, removed with everything in it when the scope ends.
class TempFolder {
 public:
  explicit TempFolder(std::string pattern = "/tmp/zv-test-XXXXXX") {
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; give the owner access back first.
    ::chmod(path_.c_str(), 0700);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets (or, with nothing, unsets) a variable for the scope; the old value comes back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh HOME for one test. The desktop's secret store is unreachable, so the key store holds
// secrets in this run's memory and nothing lands in the tester's real keyring; proxies are
// cleared so loopback requests go straight to the stand-ins; XDG_CONFIG_HOME and the service
// overrides are unset. Every variable comes back when the home goes.
class TempHome {
 public:
  TempHome() : folder_((std::filesystem::temp_directory_path() / "zovra-studio-test-XXXXXX").string()) {
    set("HOME", folder_.path());
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zovra-test-bus");
    for (const char* name : {"XDG_CONFIG_HOME", "ZOVR_CORE_URL", "ZOVR_GOOGLE_AUTH_URL", "ZOVR_ANTHROPIC_URL", "ZOVR_OPENAI_URL",
                             "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      set(name, std::nullopt);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& path() const { return folder_.path(); }

 private:
  void set(const char* name, std::optional<std::string> value) {
    variables_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  TempFolder folder_;                                // removed after the variables came back
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace zv::test
