// tests/studio/space_share_test.cpp — new spaces, sharing and inviting against the local Zovra
// Core: what is sent, which folder a space gets, the files written byte for byte, and that a
// refused, missing or unusable reply, or a failing disk, leaves nothing behind.

#include <memory>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/keystore.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "tests/support/local_core.h"
#include "tests/support/local_core_fixture.h"
#include "tests/support/studio_fixture.h"
#include "window/icons.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::LocalZovraCore;

// The shared page as a new space gets it (created) and as a shared project gets it.
std::string shared_page(const std::string& title, int members, bool created) {
  // The created and shared pages differ in just two lines, the open task and the done one. For
  // shared_page("bare", 2, false) the title line is "# bare", the members line reads "metric:
  // Members | 2", the open task ends in "next" and the done one says "Started Co-Op". The tests
  // compare the result with the whole file, so a changed space or line feed fails them.
  return "# " + title +
         "\n"
         "> Your shared page — everyone in this space sees it update live.\n"
         "\n"
         "metric: Members | " +
         std::to_string(members) +
         "\n"
         "metric: Tasks done | auto\n"
         "progress: Progress | auto\n"
         "\n"
         ":: board\n"
         "## To do\n" +
         (created ? "- [ ] Decide what to build\n" : "- [ ] Decide what to build next\n") +
         "## Doing\n"
         "## Done\n" +
         (created ? "- [x] Made a space\n" : "- [x] Started Co-Op\n") + ":: end\n";
}

std::string users(const std::string& text) { return icon("users").str() + text; }

// One local core serves the whole suite, because starting it is a cost to pay once. What a test
// leaves in it is wiped by the "reset" in SetUp, so tests don't depend on the order they run in.
class SpaceShare : public test::StudioTest {
 protected:
  static void SetUpTestSuite() { core_ = std::make_unique<LocalZovraCore>(ZOVRA_SOURCE_DIR); }
  static void TearDownTestSuite() { core_.reset(); }

  void SetUp() override {
    StudioTest::SetUp();
    ASSERT_TRUE(core_->started()) << "the local Zovra Core did not start: " << core_->problem();
    // The reset comes before signing in, as it would otherwise take away the account the test is
    // about to use.
    ASSERT_EQ(core_->control("reset").status, 200);
    forget_session();
    // A fatal assertion inside a helper returns from the helper alone. This wrapper ends SetUp
    // too, so a failed sign-in doesn't show up as odd failures further on.
    ASSERT_NO_FATAL_FAILURE(test::sign_in_at(*core_, "space-share-device"));
    // Signing in may itself send requests. Dropping the log afterwards means that the first sent()
    // or nothing_sent() of a test sees just what the test caused.
    core_->control("log", R"({"clear":true})");
  }
  void TearDown() override {
    // TearDown also runs when an assertion ended the test early, so a failing writer can't reach
    // the next test. The same goes for the core address below, which belongs to the whole process.
    set_space_writer({});
    keychain_delete(device_entry());
    unsetenv("ZOVR_CORE_URL");
    StudioTest::TearDown();
  }

  // The bodies the Studio sent to the path since the last look.
  static std::vector<std::string> sent(const std::string& path) {
    // Reading the log also clears it, including entries of other paths. Two sent() calls in a row
    // for different paths would therefore leave the second with nothing to find.
    const std::string log = core_->control("log", R"({"clear":true})").body;
    std::vector<std::string> bodies;
    for (int64_t i = 0; i < json_len(log, "entries"); ++i) {
      const std::string at = "entries[" + std::to_string(i) + "]";
      if (json_text(log, at + ".path") == path) bodies.push_back(json_text(log, at + ".body").str());
    }
    return bodies;
  }
  // Whether the Studio sent anything at all since the last look.
  static bool nothing_sent() {
    // This look clears the log too, so what a later sent() returns starts from here.
    const std::string log = core_->control("log", R"({"clear":true})").body;
    return json_len(log, "entries") == 0;
  }
  // The members of the space, as the service keeps them.
  static std::string members_of(std::string_view space) {
    const std::string all = core_->control("spaces").body;
    for (int64_t i = 0; i < json_len(all, "spaces"); ++i) {
      const std::string at = "spaces[" + std::to_string(i) + "]";
      if (json_text(all, at + ".space") == space) return json_text(all, at + ".members").str();
    }
    return "no such space";
  }
  // The rest is raw JSON without its outer braces, spliced in after the path, so a case can give a
  // malformed reply such as "not_json". A fault answers one request: in the invite test the
  // request after the faulted one gets the service's own answer again.
  static void fault(const std::string& path, const std::string& rest) {
    ASSERT_EQ(core_->control("fault", "{" + json_pair("path", path).str() + "," + rest + "}").status, 200);
  }
  // The entries of the studio folder.
  std::vector<std::string> entries() const {
    // This holds just the top level of the studio folder. A file added inside an existing project
    // doesn't show here, which is why the failure tests look for "p/.zovr" separately.
    std::vector<std::string> names;
    // A directory_iterator on a missing folder throws, so a studio folder that doesn't exist yet
    // counts as empty.
    if (!fs::exists(root())) return names;
    for (const auto& entry : fs::directory_iterator(root())) names.push_back(entry.path().filename().string());
    // The order of directory iteration is unspecified. Without the sort, a before and after
    // comparison could fail with nothing changed.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string space_of(const std::string& proj) const { return disk(proj + "/.zovr/space.txt"); }

  static std::unique_ptr<LocalZovraCore> core_;
};
std::unique_ptr<LocalZovraCore> SpaceShare::core_;

// [SECTION] create_space

TEST_F(SpaceShare, CreateMakesTheFolderWithItsThreeFilesAndOpensThePage) {
  // The second case shows three rules at once: the slash in the name becomes a dash, the address
  // is trimmed and lowercased before it is sent, and the notice still shows "Bo.Li" as typed. In
  // the third, a text that isn't an address is left out of the request and the space is made
  // without it.
  const struct {
    const char* name;
    const char* email;
    const char* folder;
    const char* body;
    const char* members;
    const char* toast;
  } cases[] = {
      {"Team", "", "Team", R"({"name":"Team","members":[]})", R"(["ada@example.com"])", "  Space Team is ready"},
      {"Team/Notes", " Bo.Li@Example.ORG ", "Team-Notes", R"({"name":"Team-Notes","members":["bo.li@example.org"]})",
       R"(["ada@example.com","bo.li@example.org"])", "  Space Team-Notes is ready —  Bo.Li can see it now"},
      {"Solo", "no address here", "Solo", R"({"name":"Solo","members":[]})", R"(["ada@example.com"])",
       "  Space Solo is ready"},
  };
  for (const auto& c : cases) {
    create_space(c.name, c.email);
    // Comparing with a list of one also proves that a single request was sent for the case, as the
    // look before it emptied the log.
    EXPECT_EQ(sent("/v1/space/create"), std::vector<std::string>{c.body}) << c.name;
    const std::string space = space_of(c.folder);
    EXPECT_EQ(space.rfind("sp-", 0), 0u) << c.name << ": " << space;  // the id alone, no line feed
    EXPECT_EQ(space.find('\n'), std::string::npos);
    EXPECT_EQ(members_of(space), c.members) << c.name;
    EXPECT_EQ(disk(std::string(c.folder) + "/main.zv"), kFirstProgram);
    // No comma in the expected list means one member, otherwise two. That suffices for these cases
    // but would miscount a list of three.
    const int members = std::string(c.members).find(',') == std::string::npos ? 1 : 2;
    EXPECT_EQ(disk(std::string(c.folder) + "/plan.zvp"), shared_page(c.folder, members, true)) << c.name;
    EXPECT_EQ(state_get("open:" + std::string(c.folder)), "1");
    EXPECT_EQ(state_get(kCurrentFile), std::string(c.folder) + "/plan.zvp");
    EXPECT_EQ(state_get(kCurrentProject), c.folder);
    EXPECT_EQ(state_get("view"), "editor");
    EXPECT_TRUE(project_is_shared(c.folder));
    EXPECT_EQ(toasts(), std::vector<std::string>{users(c.toast)});
  }
}

// "X" is taken by a plain file and "X (shared)" by a folder, so the third candidate, "X (shared
// 2)", is the first free one. The notice still names the space X, not the folder.
TEST_F(SpaceShare, CreateTakesTheFirstFreeFolderAndLeavesTheOthersAlone) {
  put("X", "a file named X");
  put("X (shared)/main.zv", "theirs");
  create_space("X", "");
  EXPECT_FALSE(space_of("X (shared 2)").empty());
  EXPECT_EQ(disk("X"), "a file named X");
  EXPECT_EQ(disk("X (shared)/main.zv"), "theirs");
  EXPECT_FALSE(fs::exists(root() / "X (shared)" / ".zovr"));
  EXPECT_FALSE(fs::exists(root() / "X (shared)" / "plan.zvp"));
  EXPECT_EQ(toasts(), std::vector<std::string>{users("  Space X is ready")});
}

TEST_F(SpaceShare, ANameThatCleansToNothingOrHiddenSendsNothing) {
  const std::vector<std::string> before = entries();
  for (const char* name : {"", "   ", "\t\n", ".zovr"}) {
    // The address is a good one, so it is the name alone that stops the request.
    create_space(name, "bo@example.org");
    EXPECT_TRUE(nothing_sent()) << '"' << name << '"';
  }
  EXPECT_EQ(entries(), before);
  EXPECT_TRUE(toasts().empty());
}

// [SECTION] share_project

TEST_F(SpaceShare, ShareBindsTheProjectAndAddsThePageOnlyWhenItHasNone) {
  put("withpage/main.zv", "fn main():\n");
  put("withpage/plan.zvp", "# mine\n- [ ] keep me\n");
  put("bare/main.zv", "fn main():\n");
  for (const char* proj : {"withpage", "bare"}) EXPECT_FALSE(project_is_shared(proj));  // cached, to be cleared
  // A time far ahead stands for a sync round that is still waiting. The "0" expected after the
  // share shows that sharing cuts this wait short.
  state_set("sync.next", "1900000000.0");
  share_project("withpage", "");
  EXPECT_EQ(sent("/v1/space/create"), std::vector<std::string>{R"({"name":"withpage","members":[]})"});
  EXPECT_EQ(disk("withpage/plan.zvp"), "# mine\n- [ ] keep me\n");
  // Looked at before project_is_shared is asked again, since that question may store a fresh
  // answer.
  EXPECT_EQ(state_get("isp:withpage:t"), "");
  EXPECT_EQ(state_get("sync.next"), "0");
  EXPECT_TRUE(project_is_shared("withpage"));
  EXPECT_EQ(toasts(), std::vector<std::string>{users("  withpage is shared")});

  share_project("bare", "Bo@Example.org");
  EXPECT_EQ(sent("/v1/space/create"), std::vector<std::string>{R"({"name":"bare","members":["bo@example.org"]})"});
  EXPECT_EQ(members_of(space_of("bare")), R"(["ada@example.com","bo@example.org"])");
  EXPECT_EQ(disk("bare/plan.zvp"), shared_page("bare", 2, false));
  EXPECT_TRUE(project_is_shared("bare"));
  EXPECT_EQ(toasts(), std::vector<std::string>{users("  bare is shared — Bo gets a copy now")});
  EXPECT_EQ(state_get(kCurrentFile), "");  // no tab is opened

  // Once shared, or with no project, a share is refused without a word.
  const std::string space = space_of("bare");
  // The address is a new one, so a request that did go out would show in the log and a rebinding
  // would change the id compared below.
  share_project("bare", "cy@example.org");
  share_project("", "cy@example.org");
  EXPECT_TRUE(nothing_sent());
  EXPECT_EQ(space_of("bare"), space);
  EXPECT_TRUE(toasts().empty());
}

TEST_F(SpaceShare, ASpaceIdThatIsntAStringIsKeptAsItsJsonText) {
  const std::pair<const char*, const char*> cases[] = {{"7", "7"}, {R"({"id":"sp-9"})", R"({"id":"sp-9"})"}};
  for (const auto& [id, kept] : cases) {
    // Each id needs its own project, because a share of a project that is already bound is refused
    // and would send nothing. The id 7 goes to "num-a", the object to "num-b".
    const std::string proj = std::string("num-") + (id[0] == '7' ? "a" : "b");
    put(proj + "/main.zv", "");
    // The id is spliced in without quotes, so the reply really holds a number or an object and not
    // a text that looks like one.
    fault("/v1/space/create", std::string(R"("status":200,"body":{"space":)") + id + R"(,"members":[]})");
    share_project(proj, "");
    EXPECT_EQ(space_of(proj), kept) << id;
    EXPECT_TRUE(project_is_shared(proj)) << id;
    toasts();
  }
  state_set("sync.next", "");
}

// [SECTION] invite_to_space

TEST_F(SpaceShare, InviteAddsTheAddressOrShowsWhyNot) {
  put("team/main.zv", "");
  share_project("team", "");
  toasts();
  const std::string space = space_of("team");
  state_set(kCurrentProject, "team");
  invite_to_space("  Cy@Example.ORG ");
  // The id is taken from the project's own space file, so this also checks that the current
  // project decides which space the invitation goes to.
  EXPECT_EQ(sent("/v1/space/invite"),
            std::vector<std::string>{"{" + json_pair("space", space).str() + R"(,"email":"cy@example.org"})"});
  EXPECT_EQ(members_of(space), R"(["ada@example.com","cy@example.org"])");
  EXPECT_EQ(toasts(), std::vector<std::string>{users("    Cy is in team now")});

  fault("/v1/space/invite", R"("status":404,"body":{"error":"There's no such space, or you're not in it."})");
  invite_to_space("dee@example.org");
  EXPECT_EQ(toasts(), std::vector<std::string>{"There's no such space, or you're not in it."});
  // Whatever the field holds goes to the service, which decides.
  invite_to_space("");
  // The two are the refused invitation and the empty one. The faulted request is in the log as
  // well, since the local core received it.
  EXPECT_EQ(sent("/v1/space/invite").size(), 2u);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Type their full email address."});
}

// [SECTION] Failures leave nothing behind

TEST_F(SpaceShare, WithoutAConnectionEachRequestSaysSoAndChangesNothing) {
  put("p/main.zv", "");
  state_set(kCurrentProject, "p");
  const std::vector<std::string> before = entries();
  // Port 9 on the loopback normally has no listener, so connecting fails at once instead of
  // running into a timeout.
  setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);
  create_space("Team", "bo@example.org");
  share_project("p", "");
  invite_to_space("bo@example.org");
  EXPECT_EQ(entries(), before);
  EXPECT_FALSE(fs::exists(root() / "p" / ".zovr"));
  EXPECT_EQ(state_get("sync.next"), "");
  const std::vector<std::string> shown = toasts();
  ASSERT_EQ(shown.size(), 3u);
  for (const std::string& text : shown) {
    // Only the start is compared, which leaves room for further detail after the sentence.
    EXPECT_EQ(text.rfind("Can't reach Zovra right now — check the internet connection.", 0), 0u) << text;
  }
}

TEST_F(SpaceShare, AReplyWithoutAUsableSpaceWritesNothing) {
  put("p/main.zv", "");
  const std::vector<std::string> before = entries();
  // The id must be a usable one-line text and "members" a list. An id with a line feed is turned
  // down because the id is stored alone in its file, and an object under "members" doesn't pass
  // for a list even with an address in it.
  const struct {
    const char* fault;
    const char* toast;
  } cases[] = {
      {R"("status":200,"body":{"members":[]})", "Zovra Core sent a reply without a space."},
      {R"("status":200,"body":{"space":"sp-1","members":{"0":"ada@example.com"}})", "Zovra Core sent a reply without a space."},
      {R"("status":200,"body":{"space":"sp-1"})", "Zovra Core sent a reply without a space."},
      {R"("status":200,"body":{"space":"","members":[]})", "Zovra Core sent a reply without a space."},
      {R"("status":200,"body":{"space":"  ","members":[]})", "Zovra Core sent a reply without a space."},
      {R"("status":200,"body":{"space":"sp-1\nx","members":[]})", "Zovra Core sent a reply without a space."},
      {R"("status":200,"not_json":true)", "Zovra Core error 200"},
      {R"("status":404,"body":{"error":"No spaces for you."})", "No spaces for you."},
  };
  for (const auto& c : cases) {
    // Both ways into the same request get each reply. The fault is set again inside this loop
    // because the first call uses it up.
    for (bool create : {true, false}) {
      fault("/v1/space/create", c.fault);
      if (create) create_space("Team", "");
      else share_project("p", "");
      EXPECT_EQ(toasts(), std::vector<std::string>{c.toast}) << c.fault;
      EXPECT_EQ(entries(), before) << c.fault;
      EXPECT_FALSE(fs::exists(root() / "p" / ".zovr")) << c.fault;
    }
  }
  EXPECT_EQ(state_get("sync.next"), "");
}

TEST_F(SpaceShare, AWriteThatFailsLeavesNoHalfFolderOrHalfShare) {
  put("p/main.zv", "");
  const std::vector<std::string> before = entries();
  for (const char* failing : {"/.zovr/space.txt", "/main.zv", "/plan.zvp"}) {
    // Files other than the failing one are really written, so when "/plan.zvp" fails there can be
    // a half-made folder that has to go again. The captured pointer leads to a string literal and
    // so stays valid for as long as the writer is set.
    set_space_writer([failing](std::string_view path, std::string_view text) {
      if (path.ends_with(failing)) return FileResult{false, "can't write file " + std::string(path) + ": disk full"};
      return try_write_file(path, text);
    });
    create_space("Team", "");
    // The new folder must be gone as a whole, whichever of its three files failed.
    EXPECT_EQ(entries(), before) << failing;
    const std::vector<std::string> shown = toasts();
    ASSERT_EQ(shown.size(), 1u) << failing;
    EXPECT_EQ(shown[0].rfind("Couldn't set up the space's folder: can't write file ", 0), 0u) << shown[0];
    EXPECT_TRUE(shown[0].ends_with(std::string(failing) + ": disk full")) << shown[0];
    EXPECT_EQ(state_get(kCurrentFile), "");
  }
  // Here no write succeeds, so the project must end without a binding, a page or a sync round
  // brought forward.
  set_space_writer([](std::string_view path, std::string_view) {
    return FileResult{false, "can't write file " + std::string(path) + ": disk full"};
  });
  share_project("p", "");
  EXPECT_FALSE(project_is_shared("p"));
  EXPECT_FALSE(fs::exists(root() / "p" / "plan.zvp"));
  EXPECT_EQ(state_get("sync.next"), "");
  const std::vector<std::string> shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Couldn't share p: can't write file ", 0), 0u) << shown[0];
}

}  // namespace
}  // namespace zv
