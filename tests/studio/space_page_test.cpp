// tests/studio/space_page_test.cpp — the Co-Op page drawn in frames without a window from fixed
// state: its three cases, the sync line, who is shown online, away or in a file, and what its
// buttons set or write.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/state.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "tests/support/headless.h"
#include "tests/support/studio_fixture.h"
#include "window/icons.h"
#include "window/labels.h"
#include "window/widgets.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string with_icon(const char* name, const std::string& text) { return icon(name).str() + text; }

class CoopPage : public test::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    set_script_active();
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;  // a press and its move in one frame
    setenv("ZOVR_CORE_URL", "http://127.0.0.1:9", 1);  // nothing here may reach a service
    state_set("zv.demo.email", "ada@example.com");
  }
  void TearDown() override {
    unsetenv("ZOVR_CORE_URL");
    StudioTest::TearDown();
  }

  // Project p counts as shared or not from the store's cache, whatever its folder holds.
  static void open_project_p(bool shared) {
    state_set(kCurrentProject, "p");
    state_set("isp:p", shared ? "1" : "0");
    state_set("isp:p:t", number_to_text(unix_time() + 3600, 1));
  }

  // What one frame of the page draws, in drawing order, without spaces (they draw nothing).
  // With a scroll, the page sits in a scroll panel as the main screen puts it, scrolled there.
  std::string page() {
    ui.frame([this] {
      if (!scroll) return coop_page();
      scroll_panel("coop-page", [this] {
        ImGui::SetScrollY(*scroll);
        column(640, coop_page);
      });
    });
    label_turnover();
    return test::drawn_text({0, 0, 1440, 900});
  }
  // The texts as page() finds them drawn.
  static std::string drawn(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
      for (char c : text) {
        if (c != ' ') joined += c;
      }
    }
    return joined;
  }
  // Presses and releases the widget showing exactly this text; false when none does.
  bool tap(const std::string& text) {
    page();  // a window takes the pointer from its second frame on
    page();
    return test::tap(text, 0, [this] { page(); });
  }

  test::Headless ui{true};
  std::optional<float> scroll;
};

const std::string kHeading = with_icon("users", "  Co-Op");

TEST_F(CoopPage, ShowsOneOfItsThreeCases) {
  EXPECT_EQ(page(), drawn({
                        kHeading, "Pick a project on the left to share it, or start a new shared project.",
                        with_icon("plus", "  New shared project")}));

  open_project_p(false);
  EXPECT_EQ(page(), drawn({
                        kHeading, "p is only yours right now.",
                        "Share it and whoever you invite gets a live copy in their Zovra Studio. Every save syncs in "
                        "about 2 seconds, you see who's online and which file they're in, and if you both change the "
                        "same file, both versions are kept.",
                        with_icon("users", "  Share p"), with_icon("plus", "  New shared project instead")}));

  open_project_p(true);
  const std::vector<std::string> shared{kHeading,
                                        "p is shared  ·  connecting…",
                                        "People",
                                        with_icon("user-plus", "  Invite someone"),
                                        "Progress page",
                                        "Add a shared page to track tasks and progress together.",
                                        with_icon("plus", "  Add a progress page")};
  EXPECT_EQ(page(), drawn(shared));

  put("p/plan.zvp", "# p\n");
  std::vector<std::string> with_page = shared;
  with_page[5] = "plan.zvp is your shared board, tasks and progress — everyone sees ticks and edits live.";
  with_page[6] = with_icon("layout", "  Open the progress page");
  EXPECT_EQ(page(), drawn(with_page));
}

TEST_F(CoopPage, TheSyncLineFollowsTheSyncState) {
  open_project_p(true);
  const std::pair<const char*, const char*> cases[] = {
      {"live", "p is shared  ·  live — saves sync in about 2 seconds"},
      {"offline", "p is shared  ·  offline — changes sync when the connection is back"},
      {"", "p is shared  ·  connecting…"},
      {"Live", "p is shared  ·  connecting…"},
      {"stalled", "p is shared  ·  connecting…"},
      {"too large", "p is shared  ·  the waiting changes are too large to fetch (301 MB) — ask the others to remove "
                    "or shrink their largest files"},
  };
  state_set("sync.waiting", "301");
  for (const auto& [state, line] : cases) {
    state_set("sync.state", state);
    EXPECT_EQ(page().rfind(drawn({kHeading, line, "People"}), 0), 0u) << '"' << state << '"';
  }
}

TEST_F(CoopPage, PeopleAreYouOnlineAwayOrInAFile) {
  open_project_p(true);
  state_set("space.list:p",
            "ada@example.com\n\nbo@example.com\ncy@example.com\ndee@example.com\nAda@example.com\neve@example.com\n"
            "fay@example.com");
  state_set("space.here:p",
            "cy@example.com\t\n\ndee@example.com\tnotes/plan.md\ndee@example.com\tmain.zv\nada@example.com\t\n"
            "eve@example.com\nfay@example.co\tmain.zv\n");
  const std::string texts = page();
  const size_t start = texts.find("People") + 6, end = texts.find(icon("user-plus").view());
  ASSERT_LT(start, end) << texts;
  const std::pair<const char*, const char*> rows[] = {
      {"ada@example.com  (you)", "online"},                // the user, whatever presence says
      {"bo@example.com", "away"},                          // no presence line
      {"cy@example.com", "online"},                        // online with no file
      {"dee@example.com", "online  ·  in notes/plan.md"},  // the first line naming them
      {"Ada@example.com", "away"},                         // not the user: case counts
      {"eve@example.com", "online"},                       // a presence line without a tab
      {"fay@example.com", "away"},                         // a line of someone else
  };
  std::vector<std::string> expected;
  for (const auto& [who, status] : rows) {
    expected.push_back(avatar_initial(who).str());
    expected.push_back(who);
    expected.push_back(status);
  }
  EXPECT_EQ(texts.substr(start, end - start), drawn(expected));
}

// Only the rows in view are drawn: at the top and at the end of a long list they are the
// list's rows there, in order and with their presence, and the button below still answers.
TEST_F(CoopPage, ALongListShowsTheRowsInViewAndTheButtonBelowIt) {
  open_project_p(true);
  constexpr int kMembers = 2000;
  auto who = [](int n) { return "m" + std::to_string(10000 + n) + "@example.com"; };
  auto status = [](int n) { return n % 3 == 0 ? "online  ·  in f" + std::to_string(n) + ".md" : std::string("away"); };
  std::string list, here;
  for (int n = 0; n < kMembers; ++n) {
    list += who(n) + "\n";
    if (n % 3 == 0) here += who(n) + "\tf" + std::to_string(n) + ".md\n";
  }
  state_set("space.list:p", list);
  state_set("space.here:p", here);
  const std::string invite = with_icon("user-plus", "  Invite someone");
  for (const float at : {0.0f, 1e6f}) {  // the top, and past the end (held at the end)
    scroll = at;
    page();  // the panel learns its height
    const std::string texts = page();
    std::vector<int> shown;
    for (int n = 0; n < kMembers; ++n) {
      if (texts.find(who(n)) != std::string::npos) shown.push_back(n);
    }
    ASSERT_FALSE(shown.empty()) << at;
    EXPECT_LT(shown.size(), 40u) << at;
    std::vector<std::string> rows;
    for (int n = shown.front(); n <= shown.back(); ++n) {
      rows.push_back(avatar_initial(who(n)).str());
      rows.push_back(who(n));
      rows.push_back(status(n));
    }
    EXPECT_NE(texts.find(drawn(rows)), std::string::npos) << at << ": " << texts;
    if (at == 0) {
      EXPECT_EQ(shown.front(), 0);
    } else {
      EXPECT_EQ(shown.back(), kMembers - 1) << "scrolled to the end";
      EXPECT_NE(texts.find(drawn(rows) + drawn({invite})), std::string::npos) << texts;
      state_set("dialog", "");
      ASSERT_TRUE(tap(invite));
      EXPECT_EQ(state_get("dialog"), "invite");
    }
  }
}

TEST_F(CoopPage, DialogButtonsStartTheirDialogEmpty) {
  const struct {
    bool has_project, shared;
    std::string button;
    const char* kind;
  } cases[] = {
      {false, false, with_icon("plus", "  New shared project"), "space"},
      {true, false, with_icon("users", "  Share p"), "share"},
      {true, false, with_icon("plus", "  New shared project instead"), "space"},
      {true, true, with_icon("user-plus", "  Invite someone"), "invite"},
  };
  for (const auto& c : cases) {
    state_set(kCurrentProject, "");
    if (c.has_project) open_project_p(c.shared);
    state_set("dialog", "");
    state_set("dialog.text", "left over");
    ASSERT_TRUE(tap(c.button)) << c.button;
    EXPECT_EQ(state_get("dialog"), c.kind) << c.button;
    EXPECT_EQ(state_get("dialog.text"), "") << c.button;
  }
}

TEST_F(CoopPage, AddAProgressPageWritesItOpensItAndShowsTheEditor) {
  open_project_p(true);
  put("p/main.zv", "");
  state_set("view", "coop");
  ASSERT_TRUE(tap(with_icon("plus", "  Add a progress page")));
  EXPECT_EQ(disk("p/plan.zvp"),
            "# p\n"
            "> This is your page. Tick tasks, edit the text (Edit), or ask the AI to redesign it.\n"
            "\n"
            "metric: Tasks done | auto\n"
            "progress: Progress | auto\n"
            "\n"
            ":: board\n"
            "## To do\n"
            "- [ ] First idea\n"
            "## Doing\n"
            "- [ ] Something in progress\n"
            "## Done\n"
            "- [x] Made this page\n"
            ":: end\n"
            "\n"
            "## Notes\n"
            "Write anything here.\n");
  EXPECT_EQ(state_get(kCurrentFile), "p/plan.zvp");
  EXPECT_EQ(state_get("view"), "editor");
  EXPECT_TRUE(page().ends_with(drawn({with_icon("layout", "  Open the progress page")})));

  state_set("view", "coop");
  state_set(kCurrentFile, "");
  ASSERT_TRUE(tap(with_icon("layout", "  Open the progress page")));
  EXPECT_EQ(state_get(kCurrentFile), "p/plan.zvp");
  EXPECT_EQ(state_get("view"), "editor");
  EXPECT_TRUE(toasts().empty());
}

TEST_F(CoopPage, AProgressPageThatCantBeWrittenIsReported) {
  open_project_p(true);  // shared by the cache, but its folder is gone
  state_set("view", "coop");
  ASSERT_TRUE(tap(with_icon("plus", "  Add a progress page")));
  EXPECT_FALSE(fs::exists(root() / "p"));
  EXPECT_EQ(state_get("view"), "coop");
  const std::vector<std::string> shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Couldn't add the progress page: can't write file ", 0), 0u) << shown[0];
}

}  // namespace
}  // namespace zv
