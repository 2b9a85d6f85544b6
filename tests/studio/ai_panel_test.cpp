// tests/studio/ai_panel_test.cpp — the assistant panel drawn in frames without a window from fixed
// state: the empty chat, the speakers' names and boxes, which code blocks get buttons, the engine
// picker's rewrite, and "Use in editor" putting the right code into the right file.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/projects.h"
#include "tests/support/headless.h"
#include "tests/support/studio_fixture.h"
#include "window/labels.h"
#include "window/toolkit.h"

namespace zv {
namespace {

using test::drawn_text;

constexpr std::string_view kUse = "Use in editor";

class AiPanel : public test::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    set_script_active();
  }

  static void say(std::string_view who, std::string_view text) { chat_log_append(who, text); }

  // The chat column over a 380-point panel; the labels of the frame are then readable.
  void chat() {
    ui.frame([] { column(380, assistant_panel); });
    label_turnover();
  }
  void panel() {
    ui.frame([] { column(380, ai_panel); });
    label_turnover();
  }
  static std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const LabelEntry& e : previous_labels()) out.push_back(e.text);
    return out;
  }
  static size_t count_labels(std::string_view part) {
    const std::vector<std::string> all = labels();
    return size_t(std::count_if(all.begin(), all.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
  }
  // Presses the n-th widget whose label holds the text (0 first).
  void press(std::string_view part, size_t n = 0) {
    chat();
    if (!test::tap(part, n, [this] { chat(); }, test::LabelMatch::part)) FAIL() << "nothing shows " << part;
  }
  static bool fills_with(Color c) {
    for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists) {
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == to_imgui(c)) return true;
    }
    return false;
  }
  std::string shown() const { return drawn_text({0, 0, 1440, 900}); }

  test::Headless ui{true};
};

TEST_F(AiPanel, EmptyChatShowsTheHeadingAndHintsAndTheStatusWhileBusy) {
  chat();
  std::string text = shown();
  EXPECT_NE(text.find("Assistant"), std::string::npos);
  EXPECT_NE(text.find("Codeitwritesischecked"), std::string::npos);
  EXPECT_NE(text.find("Try:"), std::string::npos);
  EXPECT_EQ(text.find("thinking"), std::string::npos);
  for (auto [phase, status] : {std::pair{"asking", "Claudeisthinking…"}, {"checking", "Claude—checkingwiththeZovracompiler…"}}) {
    state_set("ai.phase", phase);
    chat();
    text = shown();
    EXPECT_NE(text.find("Assistant"), std::string::npos) << phase;
    EXPECT_NE(text.find(status), std::string::npos) << phase << ": " << text;
  }
}

TEST_F(AiPanel, EachSpeakerHasItsNameAndBox) {
  say("you", "hi");
  say("system", "note");
  say("error", "broke");
  say("GPT", "answer");
  chat();
  const std::vector<std::string> names = labels();
  EXPECT_EQ(names, (std::vector<std::string>{"You", "Zovra", "Problem", "GPT"}));
  EXPECT_TRUE(fills_with(hex_alpha(0xFF8A3D, 30)));        // "you": the accent tint (dark)
  EXPECT_TRUE(fills_with(hex_alpha(0xDC3939, 36)));        // "error"
  EXPECT_TRUE(fills_with(Color::hex(0x1D1F27)));           // the engine's card
  EXPECT_EQ(shown().find("{"), std::string::npos);         // entries drawn as text, not JSON
}

TEST_F(AiPanel, TheLogShownFollowsAppendsAndReplacements) {
  say("you", "first question");
  chat();
  EXPECT_EQ(labels(), (std::vector<std::string>{"You"}));
  // An answer decoded on its reply's thread and a note after it, in one frame.
  chat_log_append_decoded(chat_entry("Claude", "the answer"), "Claude"_zv, "the answer"_zv);
  say("system", "a note");
  chat();
  EXPECT_EQ(labels(), (std::vector<std::string>{"You", "Claude", "Zovra"}));
  EXPECT_EQ(shown(), "Youfirstquestion" "Claudetheanswer" "Zovraanote");
  // Emptied and refilled past its old length before the next frame: nothing of the old log stays.
  state_set("chat", "");
  say("GPT", std::string(200, 'x'));
  chat();
  EXPECT_EQ(labels(), (std::vector<std::string>{"GPT"}));
  state_set("chat", "");
  chat();
  EXPECT_NE(shown().find("Assistant"), std::string::npos);
}

TEST_F(AiPanel, OnlyZovraBlocksOfTheAssistantGetButtons) {
  struct Case {
    const char* who;
    const char* text;
    size_t buttons;
  };
  const Case cases[] = {
      {"Claude", "Here:\n```zv\nfn main():\n```", 1},
      {"Claude", "```zvp\n# page\n```", 1},
      {"Claude", "```py\nprint(1)\n```", 0},
      {"Claude", "```zv \nfn main():\n```", 1},  // begins with "zv": buttons, though no block matches
      {"Claude", "```\nplain\n```", 0},
      {"you", "```zv\nfn main():\n```", 0},
      {"GPT", "```zv\na\n```\n\n  \n```zv\nb\n```", 2},
  };
  for (const Case& c : cases) {
    state_set("chat", "");
    say(c.who, c.text);
    chat();
    EXPECT_EQ(count_labels(kUse), c.buttons) << c.who << ": " << c.text;
    EXPECT_EQ(count_labels("Copy"), c.buttons) << c.text;
  }
}

TEST_F(AiPanel, ProseOfBlanksBetweenFencesShowsNothingAndCodeShowsAsWritten) {
  say("Claude", "```py\nx = 1\n```\n  \n\n```py\ny = 2\n```");
  chat();
  EXPECT_EQ(shown(), "Claudex=1y=2");
}

TEST_F(AiPanel, TheOlderEngineNameBecomesTerminalAi) {
  unsetenv("ZOVR_STUDIO_CC");  // no agent under the test's HOME: the view shows its card
  state_set("ai.engine", "Claude Code");
  panel();
  EXPECT_EQ(state_get("ai.engine"), "Terminal AI");
  EXPECT_NE(shown().find("TerminalAIneedsClaudeCode"), std::string::npos) << shown();
  state_set("ai.engine", "");
  panel();
  EXPECT_EQ(state_get("ai.engine"), "Claude");
}

TEST_F(AiPanel, UseInEditorPutsTheAnswersCodeIntoItsTarget) {
  struct Case {
    const char* name;
    const char* text;
    const char* file;     // "ai.file"
    const char* project;  // "proj"
    const char* page;     // "ai.page"
    size_t button;        // which "Use in editor" is pressed
    const char* target;   // "" when nothing may be written
    const char* code;
    const char* toast;
    // "ai.proj": what sending recorded, the project of "ai.file" (else "proj"); "" when a message
    // went out with neither, leaving an earlier "ai.file" behind.
    const char* asked = nullptr;
  };
  const Case cases[] = {
      {"main.zv of the project", "```zv\nfn main():\n```", "", "demo", "", 0, "demo/main.zv", "fn main():\n\n",
       "Put the AI's code in main.zv"},
      {"the file asked about", "```zv\nfn a():\n```", "demo/util.zv", "demo", "", 0, "demo/util.zv", "fn a():\n\n",
       "Put the AI's code in util.zv"},
      {"zv wins over zvp, either button", "```zvp\n# p\n```\n```zv\nfn z():\n```", "", "demo", "", 0,
       "demo/main.zv", "fn z():\n\n", "Put the AI's code in main.zv"},
      {"no block matches", "```zv \nfn main():\n```", "", "demo", "", 0, "", "",
       "There's no code in this answer to use."},
      {"no project", "```zv\nfn main():\n```", "", "", "", 0, "", "", "Pick a project on the left first"},
      {"a program never over the open page", "```zv\nfn main():\n```", "demo/notes.zvp", "demo", "", 0,
       "demo/main.zv", "fn main():\n\n", "Put the AI's code in main.zv"},
      {"a page without a project", "```zvp\n# p\n```", "", "", "", 0, "", "", "Pick a project on the left first"},
      {"a page, no page named yet", "```zvp\n# p\n```", "demo/main.zv", "demo", "", 0, "demo/page.zvp", "# p\n\n",
       "Put the AI's code in page.zvp"},
      {"a page goes to its page", "```zvp\n# p\n```", "demo/main.zv", "demo", "demo/page.zvp", 0, "demo/page.zvp",
       "# p\n\n", "Put the AI's code in page.zvp"},
      // Another project's row clicked with a file open: the answer is the open file's.
      {"the file asked about, another project current", "```zv\nfn o():\n```", "other/main.zv", "demo", "", 0,
       "other/main.zv", "fn o():\n\n", "Put the AI's code in main.zv"},
      {"a page beside the file asked about, another project current", "```zvp\n# o\n```", "other/main.zv", "demo",
       "", 0, "other/page.zvp", "# o\n\n", "Put the AI's code in page.zvp"},
      // Asked with no project or file current: the earlier file in "ai.file" was never checked.
      {"a stale file, no project current", "```zv\nfn s():\n```", "demo/util.zv", "", "", 0, "", "",
       "Pick a project on the left first", ""},
      {"a stale page's file, no project current", "```zvp\n# s\n```", "demo/notes.zvp", "", "", 0, "", "",
       "Pick a project on the left first", ""},
      {"a stale file, a project picked since", "```zv\nfn s():\n```", "demo/util.zv", "demo", "", 0, "demo/main.zv",
       "fn s():\n\n", "Put the AI's code in main.zv", ""},
  };
  chat();  // a new toolkit window takes no clicks in its first frame
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_state();
    put("demo/main.zv", "old\n");
    put("demo/util.zv", "old\n");
    put("demo/notes.zvp", "# notes\n");
    put("other/main.zv", "other\n");
    std::filesystem::remove(studio_path("demo/page.zvp").str());
    state_set("chat", "");
    say("Claude", c.text);
    state_set("ai.file", c.file);
    const std::string file = c.file;
    state_set("ai.proj", c.asked ? c.asked : file.empty() ? c.project : file.substr(0, file.find('/')));
    state_set("proj", c.project);
    state_set("ai.page", c.page);
    toasts();
    press(kUse, c.button);
    EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
    if (*c.target) {
      EXPECT_EQ(disk(c.target), c.code);
      EXPECT_EQ(state_get("file"), c.target);
    } else {
      EXPECT_EQ(disk("demo/main.zv"), "old\n");
      EXPECT_EQ(state_get("file"), "");
      EXPECT_FALSE(std::filesystem::exists(studio_path("page.zvp").str()));
      EXPECT_FALSE(std::filesystem::exists(studio_path("demo/page.zvp").str()));
    }
    EXPECT_EQ(disk("demo/notes.zvp"), "# notes\n");
    if (std::string_view(c.target) != "demo/util.zv") {
      EXPECT_EQ(disk("demo/util.zv"), "old\n");
    }
    if (std::string_view(c.target).starts_with("other/")) {
      EXPECT_EQ(disk("demo/main.zv"), "old\n");
      EXPECT_FALSE(std::filesystem::exists(studio_path("demo/page.zvp").str()));
    }
  }
  // The button under the zvp block of a message with both: still the zv code.
  forget_state();
  state_set("chat", "");
  say("Claude", "```zvp\n# p\n```\n```zv\nfn z():\n```");
  state_set("ai.file", "");
  state_set("proj", "demo");
  press(kUse, 1);
  EXPECT_EQ(disk("demo/main.zv"), "fn z():\n\n");
}

// With automatic saving off, another program changed the file and the Studio asks about the
// tab's edits: the code waits for the answer, so "Keep both" keeps the user's edits, not the code.
TEST_F(AiPanel, UseInEditorWaitsWhileTheTabsEditsAreAskedAbout) {
  state_set("set.loaded", "1");
  state_set("set:autosave", "off");
  put("demo/main.zv", "v1\n");
  open_tab("demo/main.zv");
  state_set("buf:demo/main.zv", "mine\n");
  put("demo/main.zv", "v1\ntheirs\n");
  EXPECT_FALSE(save_and_refresh());
  ASSERT_EQ(save_conflict(), "demo/main.zv");
  say("Claude", "```zv\nfn main():\n```");
  state_set("proj", "demo");
  chat();  // a new toolkit window takes no clicks in its first frame
  toasts();
  press(kUse);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Answer the question about main.zv first, then use the code"});
  EXPECT_EQ(state_get("buf:demo/main.zv"), "mine\n");
  answer_save_conflict("demo/main.zv", ConflictAnswer::KeepBoth);
  wait_for_saves("");
  EXPECT_EQ(disk("demo/main copy.zv"), "mine\n");
  EXPECT_EQ(disk("demo/main.zv"), "v1\ntheirs\n");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Your edits are in demo/main copy.zv"});
  // Answered: the code goes in.
  press(kUse);
  wait_for_saves("");
  EXPECT_EQ(disk("demo/main.zv"), "fn main():\n\n");
}

TEST_F(AiPanel, EqualAnswersKeepTheirOwnButtons) {
  say("Claude", "```zv\nfn main():\n```");
  say("Claude", "```zv\nfn main():\n```");
  state_set("proj", "demo");
  put("demo/main.zv", "old\n");
  press(kUse, 1);
  EXPECT_EQ(disk("demo/main.zv"), "fn main():\n\n");
  EXPECT_EQ(toasts().size(), 1u);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The chat box with key presses fed to the toolkit as the host feeds them.
class ChatBox : public AiPanel {
 protected:
  void box() {
    ui.frame([] { column(380, chat_box); });
  }
  void focus() {
    box();
    box();  // a new toolkit window takes no clicks in its first frame
    for (bool down : {true, false}) {
      ImGui::GetIO().AddMousePosEvent(720, 30);
      ImGui::GetIO().AddMouseButtonEvent(0, down);
      box();
    }
  }
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    box();
  }
  void enter(bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    if (shift) io.AddKeyEvent(ImGuiMod_Shift, true);
    io.AddKeyEvent(ImGuiKey_Enter, true);
    box();
    io.AddKeyEvent(ImGuiKey_Enter, false);
    if (shift) io.AddKeyEvent(ImGuiMod_Shift, false);
    box();
  }
};

TEST_F(ChatBox, ShiftEnterBreaksTheLineAndEnterSendsUnlessBlankOrBusy) {
  focus();
  type("hello");
  enter(true);
  type("world");
  EXPECT_EQ(state_get("chat.box"), "hello\nworld");
  state_set("ai.phase", "asking");
  enter();
  EXPECT_EQ(state_get("chat.box"), "hello\nworld");  // busy: kept, and no line break added
  EXPECT_EQ(state_get("chat"), "");
  state_set("ai.phase", "");
  enter();
  EXPECT_EQ(state_get("chat.box"), "");
  EXPECT_NE(state_get("chat").view().find(R"({"who":"you","text":"hello\nworld"})"), std::string_view::npos);
  state_set("chat", "");
  type("  ");
  enter();
  EXPECT_EQ(state_get("chat.box"), "  ");
  EXPECT_EQ(state_get("chat"), "");
}

}  // namespace
}  // namespace zv
