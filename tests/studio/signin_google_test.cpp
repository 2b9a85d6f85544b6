// The Google sign-in without a window: the consent page's address, the callback handled against a
// scripted service over a real loopback connection, Cancel, two clicks, and a listener that
// can't be opened.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "runtime/signin_slot.h"
#include "studio/signin.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_client.h"
#include "tests/support/signin_fixture.h"

namespace zv::test {
namespace {

constexpr const char* kDevice = R"({"device_id":"dev-g","device_secret":"0a0b","email":"ada@example.com"})";

class GoogleSigninTest : public SigninScreenTest {
 protected:
  void TearDown() override {
    signin_listener_close();
    SigninScreenTest::TearDown();
  }
  static int listener_port() {
    const std::string redirect(state_get("g.redirect").view());
    return std::stoi(redirect.substr(redirect.rfind(':') + 1));
  }
  // The browser comes back with `query`; returns what it got once the frame handled it.
  static Received callback(std::string_view query) {
    const int browser = connect_loopback(listener_port());
    EXPECT_GE(browser, 0);
    send_text(browser, "GET /?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(eventually(ticking(signin_google_poll, [] { return state_get("signin.step") != "google"; }),
                           kWaitLimit, "the browser's return to be handled", keys_seen({"signin.step", "signin.msg"})));
    finish_storing();
    Received got = receive_until_closed(browser);
    close(browser);
    return got;
  }
  static std::string page_with(std::string_view message) {
    return std::string(listen_reply(message));
  }
};

TEST_F(GoogleSigninTest, TheAuthorizationUrlCarriesClientRedirectChallengeAndState) {
  const std::string verifier(64, 'A');
  EXPECT_EQ(pkce_challenge(verifier), "1T7aemN8mcx_tWbZbp-hCb8VxHhBCj9etNTE4mzQgfY");
  EXPECT_EQ(google_authorization_url(verifier, "00ff", "http://127.0.0.1:4242"),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=zovra-studio-desktop.apps.googleusercontent.com"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4242&response_type=code&scope=openid%20email"
            "&code_challenge=1T7aemN8mcx_tWbZbp-hCb8VxHhBCj9etNTE4mzQgfY&code_challenge_method=S256&state=00ff"
            "&prompt=select_account");

  // The click: fresh secrets of the right shapes, and the browser opened on a page of this user's
  // that forwards to exactly that address. The launcher stays a while, as a browser does.
  const TempFolder bin((std::filesystem::temp_directory_path() / "zovra-fake-open-XXXXXX").string());
  const std::string opened = bin.path() + "/opened";
  {
    std::ofstream script(bin.path() + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > " << opened << ".part && mv " << opened << ".part " << opened
           << "\nsleep 2\n";
  }
  std::filesystem::permissions(bin.path() + "/xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
  signin_google_start();
  const std::string verifier_made(state_get("g.verifier").view());
  const std::string state_made(state_get("g.state").view());
  EXPECT_TRUE(std::regex_match(verifier_made, std::regex("[A-Za-z0-9_-]{64}"))) << verifier_made;
  EXPECT_TRUE(std::regex_match(state_made, std::regex("[0-9a-f]{32}"))) << state_made;
  EXPECT_TRUE(std::regex_match(std::string(state_get("g.redirect").view()), std::regex("http://127\\.0\\.0\\.1:[1-9][0-9]*")));
  EXPECT_EQ(state_get("signin.step"), "google");
  EXPECT_EQ(state_get("signin.msg"), "Finish signing in with Google in your browser…");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(opened); }, kWaitLimit, "the browser to be opened"));
  // While the browser runs, the state is on no command line and in no environment.
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    for (const char* part : {"cmdline", "environ"}) {
      std::string bytes;
      try {
        bytes = read_bytes(process.path() / part);
      } catch (const std::ios_base::failure&) {
        continue;  // the process ended while it was read
      }
      EXPECT_EQ(bytes.find(state_made), std::string::npos) << process.path() << "/" << part;
    }
  }
  std::ifstream got(opened);
  const std::string page_path((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(page_path.starts_with("/")) << page_path;
  const auto folder = std::filesystem::path(page_path).parent_path();
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  std::ifstream page_file(page_path);
  const std::string page((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
  std::string consent = google_authorization_url(verifier_made, state_made, state_get("g.redirect")).str();
  for (size_t at = consent.find('&'); at != std::string::npos; at = consent.find('&', at + 1)) consent.insert(at + 1, "amp;");
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + consent + "\">"), std::string::npos) << page;
  // A new start replaces the page, and the callback ends the new one's.
  ScopedEnv no_browser("PATH", "/nonexistent");
  signin_google_start();
  EXPECT_FALSE(std::filesystem::exists(folder));
  const std::string second(state_get("g.start").view());
  EXPECT_TRUE(std::filesystem::exists(second + "/start.html")) << second;
  service.queue("/v1/auth/google", {200, kDevice});
  callback("code=c&state=" + std::string(state_get("g.state").view()));
  EXPECT_FALSE(std::filesystem::exists(second));
}

TEST_F(GoogleSigninTest, TheConsentPageOverrideIsHttpsOrLoopbackHttpWithAPlainPath) {
  struct Case {
    const char* given;
    bool used;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000/o/oauth2/v2/auth", true},
      {"http://localhost:5000/o/oauth2/v2/auth", true},
      {"https://accounts.example.org/o/oauth2/v2/auth", true},
      {"https://accounts.example.org:8443/", true},
      {"http://accounts.example.org/o/oauth2/v2/auth", false},  // http off the loopback
      {"http://127.0.0.1:5000", false},                         // no path
      {"http://127.0.0.1:5000/auth?x=1", false},                // a query of its own
      {"http://127.0.0.1:5000/a%20b", false},
      {"https://user:pw@accounts.example.org/auth", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)//x/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted_google_auth_url(c.given), c.used ? c.given : "") << c.given;
  ScopedEnv local("ZOVR_GOOGLE_AUTH_URL", "http://127.0.0.1:5000/o/oauth2/v2/auth");
  EXPECT_TRUE(google_authorization_url("v", "s", "r").view().starts_with("http://127.0.0.1:5000/o/oauth2/v2/auth?client_id="));
  ScopedEnv remote("ZOVR_GOOGLE_AUTH_URL", "http://evil.example.org/o/oauth2/v2/auth");
  EXPECT_TRUE(google_authorization_url("v", "s", "r").view().starts_with("https://accounts.google.com/o/oauth2/v2/auth?"));
}

TEST_F(GoogleSigninTest, AValidCallbackIsExchangedSignsInAndTellsTheBrowserTheTruth) {
  ScopedEnv no_browser("PATH", "/nonexistent");
  signin_google_start();
  service.queue("/v1/auth/google", {200, kDevice});
  const Received got = callback("code=4%2F0AbC-x&state=" + std::string(state_get("g.state").view()) + "&scope=email");
  const auto sent = service.requests("/v1/auth/google");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"code":"4/0AbC-x","code_verifier":")" + std::string(state_get("g.verifier").view()) +
                              R"(","redirect_uri":")" + std::string(state_get("g.redirect").view()) +
                              R"(","device_name":"Zovra Studio on linux"})");
  EXPECT_EQ(got.bytes, page_with("You're signed in. You can close this tab and go back to Zovra Studio."));
  EXPECT_EQ(keychain_get(device_entry()), R"({"id":"dev-g","secret":"0a0b","email":"ada@example.com"})");
  EXPECT_EQ(state_get("screen"), "main");
  EXPECT_EQ(state_get("signin.step"), "");
  EXPECT_EQ(connect_loopback(listener_port()), -1);  // a second connect is refused
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(GoogleSigninTest, AnyOtherCallbackIsCancelledOrFailedAndTheBrowserHearsItDidNotFinish) {
  ScopedEnv no_browser("PATH", "/nonexistent");
  struct Case {
    const char* name;
    std::string (*query)(std::string state);
    const char* message;  // nullptr: the exchange's error text
    bool exchanged;
  };
  const Case cases[] = {
      {"state off by one character", [](std::string s) { s[31] = s[31] == '0' ? '1' : '0'; return "code=c1&state=" + s; },
       "Google sign-in was cancelled.", false},
      {"consent denied", [](std::string s) { return "error=access_denied&state=" + s; }, "Google sign-in was cancelled.", false},
      {"empty code", [](std::string s) { return "code=&state=" + s; }, "Google sign-in was cancelled.", false},
      {"no query", [](std::string) { return std::string(); }, "Google sign-in was cancelled.", false},
      {"exchange refused", [](std::string s) { return "code=c2&state=" + s; },
       "Google sign-in didn't finish: the code has expired.", true},
  };
  service.standing("/v1/auth/google", {400, R"({"error":"Google sign-in didn't finish: the code has expired."})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = service.requests("/v1/auth/google").size();
    signin_google_start();
    const Received got = callback(c.query(std::string(state_get("g.state").view())));
    EXPECT_EQ(service.requests("/v1/auth/google").size(), before + (c.exchanged ? 1 : 0));
    EXPECT_EQ(state_get("signin.msg"), c.message);
    EXPECT_EQ(state_get("signin.step"), "");
    EXPECT_EQ(state_get("screen"), "signin");
    EXPECT_EQ(got.bytes, page_with("Sign-in didn't finish. Go back to Zovra Studio and try again."));
    EXPECT_FALSE(signin_listener_open());
  }
}

TEST_F(GoogleSigninTest, TwoClicksKeepOnlyTheSecondListenerAndCancelClosesIt) {
  ScopedEnv no_browser("PATH", "/nonexistent");
  signin_google_start();
  const int first = listener_port();
  const std::string first_state(state_get("g.state").view());
  signin_google_start();
  const int second = listener_port();
  EXPECT_NE(first, second);
  EXPECT_NE(state_get("g.state"), first_state);
  EXPECT_EQ(connect_loopback(first), -1);
  const int open = connect_loopback(second);
  EXPECT_GE(open, 0);
  close(open);

  // Cancel (the card's button) closes the listener: a late callback finds nothing there.
  signin_listener_close();
  state_set("signin.step", "");
  EXPECT_EQ(connect_loopback(second), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

// The start page holds the state and the challenge: a sign-in that never finishes leaves none
// behind at exit, and what earlier runs left is swept at the next start.
TEST_F(GoogleSigninTest, StartPagesAreRemovedAtExitAndLeftoversSweptAtStart) {
  namespace fs = std::filesystem;
  ScopedEnv no_browser("PATH", "/nonexistent");
  const fs::path temp = fs::path(home.path()) / "tmp";
  fs::create_directories(temp);
  ScopedEnv temp_folder("TMPDIR", temp.string());
  signin_google_start();
  const fs::path page = state_get("g.start").str();
  ASSERT_TRUE(fs::exists(page / "start.html"));
  EXPECT_EQ(page.parent_path(), temp);
  signin_at_exit();
  EXPECT_FALSE(fs::exists(page));

  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const struct {
    const char* name;
    bool old;
    bool swept;
  } entries[] = {
      {"zovr-signin-Ab12Cd", true, true},    // left by a run that ended mid-sign-in
      {"zovr-signin-Ef34Gh", false, false},  // maybe another Studio's, waiting for its browser
      {"zovr-signin-long-name", true, false},
      {"zovr-run-Ij56Kl", true, false},
  };
  for (const auto& e : entries) {
    fs::create_directories(temp / e.name);
    write_bytes(temp / e.name / "start.html", "state");
    if (e.old) fs::last_write_time(temp / e.name, an_hour_ago);
  }
  const fs::path kept = fs::path(home.path()) / "kept";
  fs::create_directories(kept);
  write_bytes(kept / "mine.txt", "not a leftover");
  fs::create_directory_symlink(kept, temp / "zovr-signin-Mn78Op");
  sweep_signin_leftovers();
  for (const auto& e : entries) EXPECT_EQ(fs::exists(temp / e.name), !e.swept) << e.name;
  EXPECT_TRUE(fs::exists(kept / "mine.txt"));  // a link is never followed
}

TEST_F(GoogleSigninTest, NoLocalPortIsAMessageUnderTheCardNeverAStop) {
  ScopedEnv no_browser("PATH", "/nonexistent");
  const auto click_without_descriptors = [] {
    rlimit none{};
    none.rlim_cur = none.rlim_max = 3;  // no descriptor left for a socket
    setrlimit(RLIMIT_NOFILE, &none);
    signin_google_start();
    const bool shown = state_get("signin.msg") == "Couldn't open a local port for the Google sign-in.";
    const bool stayed = state_get("signin.step").empty() && state_get("g.redirect").empty();
    std::_Exit(shown && stayed ? 0 : 1);
  };
  EXPECT_EXIT(click_without_descriptors(), testing::ExitedWithCode(0), "");
  const ListenOutcome failed = [] {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none{3, saved.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    ListenOutcome outcome = listen_once();
    setrlimit(RLIMIT_NOFILE, &saved);
    return outcome;
  }();
  EXPECT_EQ(failed.port, 0);
  EXPECT_TRUE(failed.failure.starts_with("listen_once: can't open a local port")) << failed.failure;
}

}  // namespace
}  // namespace zv::test
