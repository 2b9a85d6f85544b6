// tests/studio/deskapp_test.cpp — desktop apps against the local Zovra Core: the build queue,
// replies that can't be placed, and placement (the program, its menu entry, the Desktop copy and
// the fixed script) under a temporary HOME with a fake gio.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/process.h"
#include "studio/deskapp.h"
#include "studio/projects.h"
#include "tests/support/eventually.h"
#include "tests/support/local_core_fixture.h"
#include "window/icons.h"

// POSIX leaves it to the program to declare environ. The running-build test hands it to
// posix_spawn so the child gets this process's environment.
extern char** environ;

namespace zv::test {
namespace {

// A console program. The v3 source in the queue test differs from it by containing the text
// window(), and v3's entry is expected to say Terminal=false.
constexpr std::string_view kProgram = "fn main():\n    print(1)\n";

// The program an entry's Exec line runs, read back as a desktop would: the string escapes
// first, then the arguments (quoted or not) and their field codes. A path that had to go through
// the fixed /bin/sh script is that script's $0.
std::string exec_program(const std::string& entry) {
  const size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return "";
  // at is the line feed before Exec=, so at + 6 skips that line feed and the five characters of
  // the key. If no line feed follows, the length is far too large and substr stops at the end of
  // the text.
  const std::string value = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char next = value[++i];
    // An escaped character not listed here stands for itself. Four backslashes in the file
    // therefore become two in this pass, and the quoted-argument pass below turns those into one.
    unescaped += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
  }
  std::vector<std::string> argv;
  // The loop header doesn't move i. Each round either steps over one space or consumes a whole
  // argument.
  for (size_t i = 0; i < unescaped.size();) {
    if (unescaped[i] == ' ') {
      ++i;
      continue;
    }
    const bool quoted = unescaped[i] == '"';
    std::string arg;
    // A quoted argument starts after its opening quote and runs to the next unescaped quote, so it
    // may hold spaces. An unquoted one ends at the first space.
    for (i += quoted ? 1 : 0; i < unescaped.size() && unescaped[i] != (quoted ? '"' : ' '); ++i) {
      if (quoted && unescaped[i] == '\\') {
        arg += unescaped[++i];
      } else if (unescaped[i] == '%') {
        // Only a doubled percent sign is accepted, so 100%%-done reads as 100%-done. A single one,
        // also at the very end, would be a field code that the desktop replaces or drops.
        if (++i == unescaped.size() || unescaped[i] != '%') return "a field code";
        arg += '%';
      } else if (unescaped[i] == '`' || unescaped[i] == '$' || (!quoted && unescaped[i] == '\\')) {
        return "an unescaped reserved character";
      } else {
        arg += unescaped[i];
      }
    }
    // The loop above leaves i on the closing quote or at the end of the text. The same expression
    // tests for the end and steps over the quote, which would otherwise open another argument.
    if (quoted && i++ == unescaped.size()) return "a quote that never ends";
    argv.push_back(arg);
  }
  if (argv.size() == 1) return argv[0];
  // With sh -c, the first argument after the command text becomes $0. The path is thus passed as
  // data and never parsed as shell code, so argv[3] is the program.
  if (argv.size() == 4 && argv[0] == "/bin/sh" && argv[1] == "-c" && argv[2] == "exec \"$0\"") return argv[3];
  return "not the program alone";
}

// State lasts across calls within one test, and messages are appended to the output key. Tests
// that check the start of a message therefore set output first.
class DesktopApp : public SignedInAtLocalCore {
 protected:
  // Ticks until the build is idle with nothing queued.
  void run_builds() {
    // Both keys matter: the phase can be empty while a request still waits for the next tick to
    // start it.
    const auto idle = [] { return state_get("app.phase").empty() && state_get("app.queued").empty(); };
    EXPECT_TRUE(eventually(ticking(app_build_tick, idle), std::chrono::seconds(60), "the builds to end",
                           keys_seen({"app.phase", "app.queued"})));
    // A failed ASSERT returns from this helper only, so the calling test goes on after it.
    ASSERT_EQ(state_get("app.phase"), "");
  }
  // Places the program for the project as a build of it would.
  void place(const std::string& proj, std::string_view program, bool window = false) {
    // The project folder has to exist, because place_desktop_app refuses a project whose folder is
    // gone.
    fs::create_directories(root() / proj);
    state_set("app.proj", proj);
    state_set("app.v", "3");
    state_set("app.win", window ? "1" : "0");
    // The program goes in as base64, the form in which a compile reply carries it. The ticks that
    // follow let the placing finish before the caller looks at any file.
    place_desktop_app(base64_of(program));
    run_builds();
  }
  // The menu entry is named by the slug and the Desktop copy by the shown name: My App gives
  // zovr-my-app.desktop here and My App.desktop there.
  fs::path menu_entry(const std::string& slug) const {
    return fs::path(home.path()) / ".local/share/applications" / ("zovr-" + slug + ".desktop");
  }
  fs::path desktop_copy(const std::string& name) const { return fs::path(home.path()) / "Desktop" / (name + ".desktop"); }
};

// [SECTION] The build queue

TEST_F(DesktopApp, QueuedRequestsAreBuiltInOrderAndOnlyTheNewestWaits) {
  put("p/.zovr/versions/v1/main.zv", kProgram);
  put("p/.zovr/versions/v2/main.zv", kProgram);
  put("p/.zovr/versions/v3/main.zv", "fn main():\n    print(\"window()\")\n");
  put("p/empty/readme.md", "no program here");
  struct Case {
    std::vector<int> published;
    std::vector<std::string> built;  // the versions the Output panel reports, in order
  };
  // The first request starts at once and the queue has a single place. With 1, 2, 3 published, v2
  // waits, v3 takes its place, and only v1 and v3 are built.
  const Case cases[] = {{{1, 2}, {"v1", "v2"}}, {{1, 2, 3}, {"v1", "v3"}}};
  for (const Case& c : cases) {
    state_set("output", "");
    // Taking the list here leaves only this case's requests for the compile count below.
    asked();
    // The delayed reply keeps the first compile in flight while the other requests come in.
    fault("/v1/compile", "\"delay\":0.5");
    for (int v : c.published) start_app_build("p", "p/.zovr/versions/v" + std::to_string(v), v);
    // A source without main.zv queues nothing, even while a build runs.
    start_app_build("p", "p/empty", 9);
    // The waiting request is three lines: project, source folder and version. For the first case
    // that is p, p/.zovr/versions/v2 and 2, so neither version 1 nor the refused version 9 may
    // appear.
    EXPECT_EQ(state_get("app.queued"), "p\np/.zovr/versions/v" + std::to_string(c.published.back()) + "\n" +
                                           std::to_string(c.published.back()));
    run_builds();
    std::vector<std::string> built;
    const std::string output = state_get("output").str();
    // The searched text is nine characters long, so at + 9 is where the version begins. Taking two
    // characters fits single-digit versions only.
    for (size_t at = output.find("to start "); at != std::string::npos; at = output.find("to start ", at + 1))
      built.push_back(output.substr(at + 9, 2));
    EXPECT_EQ(built, c.built) << output;
    std::vector<std::string> compiles;
    for (const std::string& p : asked())
      if (p == "/v1/compile") compiles.push_back(p);
    EXPECT_EQ(compiles.size(), c.built.size());
  }
  // A project name with a line feed comes out of the three-line queue whole.
  put("two\nlines/.zovr/versions/v4/main.zv", kProgram);
  // A phase set by hand makes the next request wait instead of starting. Stored raw, this name
  // would spread the three fields over five lines, since the source path contains it too.
  state_set("app.phase", "compiling");
  start_app_build("two\nlines", "two\nlines/.zovr/versions/v4", 4);
  state_set("app.phase", "");
  // One tick with an empty phase takes the waiting request and moves it to compiling.
  app_build_tick();
  EXPECT_EQ(state_get("app.proj"), "two\nlines");
  EXPECT_EQ(state_get("app.v"), "4");
  EXPECT_EQ(state_get("app.phase"), "compiling");
  run_builds();
  // The project folder keeps its line feed while the program's file name drops it.
  EXPECT_TRUE(fs::exists(root() / "two\nlines/Desktop app/twolines")) << state_get("output").view();
  state_set("app.proj", "p");

  // The last build of p was of v3, which opens a window: no terminal for it.
  EXPECT_NE(read_bytes(menu_entry("p")).find("\nTerminal=false\n"), std::string::npos);
  // The message says updated because earlier builds in this test already placed a program for p.
  // It is searched for anywhere, as the output holds the messages of several builds.
  EXPECT_NE(state_get("output").view().find(
      "\n\n✓ Desktop app updated: double-click p on your Desktop to start v3. It lives in Zovra Studio/p/Desktop app "
      "and updates every time you publish."),
            std::string_view::npos);
}

TEST_F(DesktopApp, RepliesThatCannotBePlacedEndTheBuildWithASentence) {
  put("p/.zovr/versions/v1/main.zv", kProgram);
  // Each pair is a faked reply and the start of the expected message. A refusal needs both ok
  // false and messages; either one alone counts as no result. A reply that is complete but can't
  // be decoded fails one step later, hence placed instead of updated.
  const std::pair<std::string, std::string> cases[] = {
      {R"("status":200,"body":{"ok":false,"messages":"main.zv:1: no"})",
       "\n\nThe desktop app wasn't updated:\nmain.zv:1: no"},
      {R"("status":200,"body":{"ok":true})", "\n\nThe desktop app wasn't updated: Zovra Core sent a reply without a result."},
      {R"("status":200,"body":{"messages":"x"})", "\n\nThe desktop app wasn't updated: Zovra Core sent a reply without a result."},
      {R"("status":200,"body":{"ok":false})", "\n\nThe desktop app wasn't updated: Zovra Core sent a reply without a result."},
      {R"("status":200,"body":{"ok":true,"program":"not base64!"})", "\n\nThe desktop app wasn't placed: save_b64: not base64"},
      {R"("status":200,"not_json":true)", "\n\nThe desktop app wasn't updated: "},
      {R"("status":500)", "\n\nThe desktop app wasn't updated: "},
      {R"("drop":true)", "\n\nThe desktop app wasn't updated: "},
  };
  for (const auto& [reply, said] : cases) {
    state_set("output", "before");
    fault("/v1/compile", reply);
    start_app_build("p", "p/.zovr/versions/v1", 1);
    run_builds();
    // The leading word shows that the message is appended to what the panel held. Only the start
    // is compared, since the last three cases leave the reason after the colon open.
    EXPECT_TRUE(state_get("output").view().starts_with("before" + said)) << reply << " gave " << state_get("output").view();
    EXPECT_EQ(state_get("output").view().find("✓"), std::string_view::npos) << reply;
  }
  EXPECT_FALSE(fs::exists(root() / "p/Desktop app/p")) << "no program was placed";
  EXPECT_FALSE(fs::exists(root() / "p/Desktop app/p.new")) << "nor half of one";
}

// [SECTION] Placement

TEST_F(DesktopApp, MyAppGetsItsProgramMenuEntryAndDesktopCopy) {
  place("My App", "#!/bin/sh\necho one\n");
  const fs::path exe = root() / "My App/Desktop app/my-app";
  // The flag is 1 for a first placement and 0 for a replacement, matching created and updated in
  // the messages.
  ASSERT_EQ(state_get("app.fresh"), "1");
  EXPECT_EQ(read_bytes(exe), "#!/bin/sh\necho one\n");
  // The mask drops bits such as set-uid. The program is for its owner alone (0700), while the
  // Desktop copy below is expected to be 0755.
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms::owner_all);
  // The entry is compared byte for byte, so the order of its keys counts. Exec is quoted because
  // the path contains spaces; Path takes the project folder, the program's working directory, as
  // it is.
  const std::string entry = "[Desktop Entry]\nType=Application\nName=My App\nExec=\"" + exe.string() + "\"\nPath=" +
                            (root() / "My App").string() + "\nTerminal=true\nCategories=Utility;\n";
  EXPECT_EQ(read_bytes(menu_entry("my-app")), entry);
  EXPECT_EQ(read_bytes(desktop_copy("My App")), entry);
  EXPECT_EQ(fs::status(desktop_copy("My App")).permissions() & fs::perms::all, fs::perms(0755));
  // The fake gio records its arguments one per line. This call sets the trusted mark on the
  // Desktop copy, not on the menu entry.
  EXPECT_EQ(gio_args(), "set\n" + desktop_copy("My App").string() + "\nmetadata::trusted\ntrue\n");
  EXPECT_TRUE(state_get("output").view().ends_with("\n\n✓ Desktop app created: double-click My App on your Desktop to "
                                                   "start v3. It lives in Zovra Studio/My App/Desktop app and updates "
                                                   "every time you publish."));
  EXPECT_EQ(take_toasts(), std::vector<std::string>{icon("check").str() + "  Desktop app My App created"});

  // Again, with an icon and a window: eight lines, no terminal, "updated"; no displaced file stays.
  put("My App/icon.png", "png");
  place("My App", "#!/bin/sh\necho two\n", true);
  EXPECT_EQ(state_get("app.fresh"), "0");
  EXPECT_EQ(read_bytes(exe), "#!/bin/sh\necho two\n");
  std::string with_icon = entry;
  // Terminal=true is 13 characters, so exactly that setting is replaced and its line feed stays.
  with_icon.replace(with_icon.find("Terminal=true"), 13, "Terminal=false");
  with_icon += "Icon=" + (root() / "My App/icon.png").string() + "\n";
  EXPECT_EQ(read_bytes(menu_entry("my-app")), with_icon);
  EXPECT_EQ(read_bytes(desktop_copy("My App")), with_icon);
  EXPECT_EQ(take_toasts(), std::vector<std::string>{icon("check").str() + "  Desktop app My App updated to v3"});
  std::vector<std::string> left;
  // Listing the whole folder catches any temporary or displaced file, whatever it is called.
  for (const auto& item : fs::directory_iterator(root() / "My App/Desktop app")) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"my-app"});
}

TEST_F(DesktopApp, EntriesOfHostileNamesAreValid) {
  struct Case {
    std::string proj;
    std::string name;  // shown, and the Desktop copy's name
    std::string slug;
  };
  // The shown name loses quotes, backticks, dollar signs, backslashes, colons and line feeds, and
  // the slug is also lowercased with dashes for spaces. A name with nothing left, such as a lone
  // colon, falls back to Zovra app. The percent sign survives in both, so Exec has to double it.
  const Case cases[] = {
      {"say \"hi\"", "say hi", "say-hi"},
      {"cost $5", "cost 5", "cost-5"},
      {"back\\slash", "backslash", "backslash"},
      {"100% done", "100% done", "100%-done"},
      {"two\nlines", "twolines", "twolines"},
      {":", "Zovra app", "zovra-app"},
      {"it's `ok`", "its ok", "its-ok"},
  };
  for (const Case& c : cases) {
    state_set("app.proj", c.proj);
    EXPECT_EQ(desktop_app_name(), c.name) << c.proj;
    const fs::path launched = fs::path(home.path()) / "launched";
    // A marker left by the previous case would satisfy the wait below before this program had run.
    fs::remove(launched);
    place(c.proj, "#!/bin/sh\n: > \"$HOME/launched\"\n", true);
    ASSERT_TRUE(fs::exists(menu_entry(c.slug))) << c.proj << ": " << state_get("output").view();
    ProcessSpec validate;
    validate.program = "/usr/bin/desktop-file-validate";
    validate.argv = {validate.program, menu_entry(c.slug).string()};
    const ProcessResult checked = run_process(validate);
    EXPECT_EQ(checked.status, 0) << c.proj << ":\n" << checked.output << read_bytes(menu_entry(c.slug));
    EXPECT_EQ(read_bytes(desktop_copy(c.name)), read_bytes(menu_entry(c.slug))) << c.proj;
    // The entry names the program the folder holds, however the path had to be escaped.
    const fs::path exe = root() / c.proj / "Desktop app" / c.slug;
    EXPECT_TRUE(fs::exists(exe)) << c.proj;
    // The slug is harmless, but the project folder in the path still has its raw characters, and
    // those are what the Exec line must escape.
    EXPECT_EQ(exec_program(read_bytes(menu_entry(c.slug))), exe.string()) << read_bytes(menu_entry(c.slug));
    // And a desktop starts it from the placed entry.
    ProcessSpec launch;
    // The absolute path keeps a gio found through PATH out of this step.
    launch.program = "/usr/bin/gio";
    launch.argv = {launch.program, "launch", menu_entry(c.slug).string()};
    const ProcessResult started = run_process(launch);
    EXPECT_EQ(started.status, 0) << c.proj << ":\n" << started.output << read_bytes(menu_entry(c.slug));
    // A zero status from gio launch doesn't show that the program has run, so the test waits for
    // the marker the program writes.
    EXPECT_TRUE(eventually([&] { return fs::exists(launched); }, kWaitLimit, "the launched program to start"));
    EXPECT_TRUE(fs::exists(launched)) << c.proj << " didn't start:\n" << read_bytes(menu_entry(c.slug));
  }
}

TEST_F(DesktopApp, TheScriptFailsWhenTheDesktopIsAFile) {
  // The studio folder lives under ~/Desktop, so the script is handed a Desktop elsewhere.
  const fs::path desktop = fs::path(home.path()) / "other" / "Desktop";
  // A plain file where the folder should be makes the script's mkdir fail.
  write_bytes(desktop, "not a folder");
  write_bytes(fs::path(home.path()) / "entry.desktop", "[Desktop Entry]\n");
  state_set("output", "");
  // The phase is set by hand because the job is started directly here, without place_desktop_app.
  // The ticks then handle the job's end as they would in a real placing.
  state_set("app.phase", "placing");
  // After the script text, sh becomes $0, the Desktop path $1 and the finished entry $2.
  start_shell_job("appplace", home.path(),
                  {StrValue("-c"), StrValue(kPlaceScript), StrValue("sh"), StrValue((desktop / "p.desktop").string()),
                   StrValue(home.path() + "/entry.desktop")});
  run_builds();
  EXPECT_NE(job_status("appplace"), 0);
  const std::string output = state_get("output").str();
  EXPECT_TRUE(output.starts_with("\n\nThe app was built, but its Desktop icon couldn't be made:\n")) << output;
  // The tool's own error text has to reach the user below the sentence.
  EXPECT_NE(output.find("mkdir"), std::string::npos) << output;
  EXPECT_EQ(output.find("Desktop icon: "), std::string::npos) << output;
  EXPECT_EQ(gio_args(), "") << "nothing was marked trusted";
}

TEST_F(DesktopApp, ARunningOldBuildSurvivesItsReplacement) {
  // The sleep keeps this first program running through the replacement.
  place("p", "#!/bin/sh\nsleep 30\n");
  const std::string exe = (root() / "p/Desktop app/p").string();
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t running = 0;
  // posix_spawn returns an error number directly, so zero is the only success.
  ASSERT_EQ(posix_spawn(&running, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  // The shell holds the script open while it runs it.
  const fs::path fds = "/proc/" + std::to_string(running) + "/fd", script = fs::canonical(exe);
  // The links under /proc show resolved paths, which is why they are compared with the canonical
  // path of the script.
  const auto reads_the_script = [&] {
    // With an error code, a missing fd folder gives an empty listing and a descriptor closed
    // meanwhile simply doesn't match. The next try can then look again.
    std::error_code failed;
    for (const fs::directory_entry& fd : fs::directory_iterator(fds, failed))
      if (fs::read_symlink(fd.path(), failed) == script) return true;
    return false;
  };
  // Without this wait the replacement could land before the shell opened its script, and the shell
  // would run the new text.
  ASSERT_TRUE(eventually(reads_the_script, kWaitLimit, "the old build to run"));
  place("p", "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_bytes(exe), "#!/bin/sh\necho new\n");
  // With WNOHANG, waitpid returns 0 while the child is still running and its process id once it
  // has ended.
  EXPECT_EQ(waitpid(running, nullptr, WNOHANG), 0) << "the old build was stopped";
  kill(running, SIGKILL);
  // The blocking wait collects the killed child so that no zombie outlives the test.
  waitpid(running, nullptr, 0);
}

TEST_F(DesktopApp, WhatIsNotOursOrNotThereIsLeftAlone) {
  // Another program's entry of the same name on the Desktop.
  write_bytes(desktop_copy("p"), "[Desktop Entry]\nType=Application\nName=p\nExec=/usr/bin/other\n");
  // Only the Desktop copy is in dispute; the placing itself still runs to its end and reports the
  // conflict.
  place("p", "#!/bin/sh\n");
  EXPECT_EQ(read_bytes(desktop_copy("p")), "[Desktop Entry]\nType=Application\nName=p\nExec=/usr/bin/other\n");
  EXPECT_NE(state_get("output").view().find("belongs to another program, so it was left as it was."), std::string::npos)
      << state_get("output").view();

  // A project renamed or deleted while it was built is not made again.
  state_set("output", "");
  state_set("app.proj", "gone");
  // Called directly because the place helper would create the missing folder first. The phase is
  // checked without a tick, so the refusal has to end the build within this call.
  place_desktop_app(base64_of("#!/bin/sh\n"));
  EXPECT_EQ(state_get("app.phase"), "");
  EXPECT_FALSE(fs::exists(root() / "gone"));
  EXPECT_EQ(state_get("output"), "\n\nThe desktop app wasn't placed: the project gone is no longer there.");

  // File steps that fail: each is one sentence and an idle build.
  put("q/Desktop app", "a file where the folder goes");
  // A folder at the menu entry's path makes writing that file fail. Project r gets its own folder
  // so that it passes the check for a missing project and reaches this step.
  fs::create_directories(menu_entry("r"));
  fs::create_directories(root() / "r");
  for (const char* proj : {"q", "r"}) {
    state_set("output", "");
    state_set("app.proj", proj);
    place_desktop_app(base64_of("#!/bin/sh\n"));
    EXPECT_EQ(state_get("app.phase"), "") << proj;
    EXPECT_TRUE(state_get("output").view().starts_with("\n\nThe desktop app wasn't placed: ")) << state_get("output").view();
    // The search starts after the two leading line feeds, so any further one would mean more than
    // a single sentence.
    EXPECT_EQ(state_get("output").view().find('\n', 2), std::string_view::npos) << state_get("output").view();
  }

  // A home that isn't absolute places nothing.
  state_set("output", "");
  state_set("app.proj", "p");
  {
    // HOME is relative only within this block.
    ScopedEnv relative("HOME", "relative/home");
    place_desktop_app(base64_of("#!/bin/sh\n"));
  }
  EXPECT_EQ(state_get("app.phase"), "");
  // A relative home would resolve against the working directory, so that is where a stray folder
  // would appear.
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_EQ(state_get("output"),
            "\n\nThe desktop app wasn't placed: the home folder isn't known (HOME is not an absolute path).");
}

}  // namespace
}  // namespace zv::test
