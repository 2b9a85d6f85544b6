// studio/main.cpp — the Studio's frame function, its start-up (the sign-in gate, the first
// project, demo mode) and the main screen: the periodic steps in their order, the shortcuts and
// the five panels. Uses runtime/ and window/ headers only.

#include "studio/main.h"

#include <span>
#include <string>

#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/ai.h"
#include "studio/config.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/deskapp.h"
#include "studio/learn.h"
#include "studio/main_output.h"
#include "studio/main_view.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "studio/signin.h"
#include "studio/space.h"
#include "window/host.h"
#include "window/icons.h"
#include "window/keys.h"
#include "window/layout.h"
#include "window/theme.h"
#include "window/toasts.h"
#include "window/widgets.h"

namespace zv {

namespace embedded {
std::span<const unsigned char> demo_answer() noexcept;  // assets/demo_answer.md
}  // namespace embedded

namespace {

// [SECTION] Demo mode

// The account address that demo mode shows (24 characters).
constexpr std::string_view kDemoEmail = "ada.lovelace@example.org";
static_assert(kDemoEmail.size() == 24);

constexpr std::string_view kDemoOutput = "pi is about 3.1416192\n\n✓ finished in 0.255 s  ·  compiled in 1.0 s";
constexpr std::string_view kDemoQuestion = "Make the pi estimate use 50 million points and print how long it took.";
constexpr std::string_view kDemoCheck =
    "✓ This code passes the Zovra compiler. Press “Use in editor” to put it in main.zv.";

void fill_demo() {
  use_demo_device("zovr-demo-device", kDemoEmail);
  show_screen(kMainScreen);
  prepare_library();
  set_folder_open("hello", true);
  open_tab("hello/main.zv");
  set_output(kDemoOutput);
  set_zovr_version("0.17.1");
  set_core_status(200);
  state_set(kAdvancesTotal, "1");
  chat_log_append("you", kDemoQuestion);
  const std::span<const unsigned char> answer = embedded::demo_answer();
  chat_log_append("Claude", std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()));
  StrValue file = env_var("ZOVR_STUDIO_DEMO_FILE");
  if (!file.empty() && demo_file_allowed(file)) {
    set_folder_open(split_path(file), true);
    open_tab(file);
  }
  if (StrValue view = env_var("ZOVR_STUDIO_DEMO_VIEW"); !view.empty()) show_view(view);
  if (StrValue engine = env_var("ZOVR_STUDIO_DEMO_ENGINE"); !engine.empty()) pick_ai_engine(engine);
  if (StrValue screen = env_var("ZOVR_STUDIO_DEMO_SCREEN"); !screen.empty()) show_screen(screen);
  chat_log_append("system", kDemoCheck);
}

// [SECTION] Start-up

// The first project in byte order that has a main.zv, opened with its folder expanded.
void open_first_project() {
  if (!state_get(kCurrentFile).empty()) return;
  for (const StrValue& name : list_dir(studio_root())) {
    if (!state_get(kCurrentFile).empty()) break;
    if (!exists(studio_path(concat(name, "/main.zv")))) continue;
    set_folder_open(name, true);
    open_tab(concat(name, "/main.zv"));
  }
}

// [SECTION] Main screen

EdgePanel panel_spec(Edge edge, float size, float low, float high, float margin_x, float margin_y) {
  EdgePanel spec;
  spec.edge = edge;
  spec.size = size;
  spec.min_size = low;
  spec.max_size = high;
  spec.margin_x = margin_x;
  spec.margin_y = margin_y;
  spec.stroke = kMainPanelStroke;
  spec.fill = kMainPanelFill;
  return spec;
}

// Nothing typed is lost on quitting: the edit of the last frame is saved as a frame would, and
// every write still running ends first.
void save_before_exit() {
  if (autosave_on()) save_all_tabs();
  wait_for_saves("");
  end_running_program();  // a program that never ends would outlive the Studio
  signin_at_exit();
}

void shortcuts() {
  if (key_combo("cmd+s")) {
    if (save_and_refresh()) toast(concat(icon("check"), "  Saved to the Desktop folder"));
  }
  // The keys are taken even while a build runs, so that they don't reach the editor then.
  if (key_combo("cmd+r") || key_combo("cmd+enter")) {
    if (pipeline_free()) start_compile();
  }
  if (key_combo("cmd+shift+k")) {
    if (pipeline_free()) start_check();
  }
}

}  // namespace

constexpr double kTimerSeconds = 1.0;  // how often the timers look at their due times

// In a small window the central view keeps this much width: the side panels give way first, the
// right one before the left, each down to a width of its own.
constexpr float kCentralMinWidth = 320;
constexpr float kExplorerGiveWayMin = 120, kAssistantGiveWayMin = 200;

void main_panels() {
  EdgePanel top = panel_spec(Edge::Top, 46, 46, 46, 12, 6);
  top.body = PanelBody::Bar;
  edge_panel("zovr-top", "top", top, top_bar);

  EdgePanel status = panel_spec(Edge::Bottom, 26, 26, 26, 12, 3);
  status.body = PanelBody::Bar;
  status.small_text = true;
  edge_panel("zovr-status", "status", status, status_bar);

  const bool assistant = view_is(kEditorView);
  EdgePanel left = panel_spec(Edge::Left, 250, 160, 600, 8, 10);
  left.keep_beside = kCentralMinWidth + (assistant ? kAssistantGiveWayMin : 0);
  left.give_way_min = kExplorerGiveWayMin;
  edge_panel("zovr-left", "explorer", left, explorer_panel);

  if (assistant) {
    EdgePanel right = panel_spec(Edge::Right, 400, 260, 900, 12, 10);
    right.keep_beside = kCentralMinWidth;
    right.give_way_min = kAssistantGiveWayMin;
    edge_panel("zovr-right", "assistant", right, ai_panel);
  }
  central_panel(central_view);
}

bool demo_file_allowed(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

void frame(Area& root) {
  // with_ui closes whatever row the frame's code left open, and clears the frame UI afterwards.
  with_ui(root, [] {
    if (state_get(kBooted).empty()) boot_studio();

    if (state_is(kScreen, kSigninScreen)) {
      central_panel([] {
        vertical_space(90);
        column(400, signin_screen);
      });
    } else {
      studio_frame();
    }

    const StrValue popup = state_get(kPopup);
    if (!popup.empty()) {
      bool ok = false;
      centred_window(concat(icon("star"), "  Thank you!"), [&] {
        label(popup);
        vertical_space(6);
        ok = button("  OK  ");
      });
      if (ok) state_set(kPopup, "");
    }
  });
}

void boot_studio() {
  state_set(kBooted, kBootDone);
  // Every timer of the Studio is a due time looked at in its steps: once a second, also while no
  // frame is drawn.
  set_tick(kTimerSeconds, studio_tick);
  set_oversize_hook(tell_oversized_file);
  set_finish_hook(save_before_exit);
  sweep_signin_leftovers();
  set_close_request_handler(close_request_allowed);
  if (env_var("ZOVR_STUDIO_DEMO") == "1") {
    fill_demo();
    return;
  }
  if (!device_record_ready()) {
    show_screen(kSigninScreen);  // which waits for the keyring
    return;
  }
  // Nothing of the library is touched until someone has signed in on this device.
  if (device_field("id").empty()) {
    show_screen(kSigninScreen);
    return;
  }
  show_screen(kMainScreen);
  prepare_library();
  if (StrValue theme = setting("theme"); !theme.empty()) apply_theme(theme);
  open_first_project();
  state_set(kAdvancesNext, number_to_text(unix_time() + 4.0, 1));
  core_post_job(kVersionJob, "/v1/version", "{}");
}

void studio_frame() {
  studio_steps();
  main_panels();
  // What was typed in this frame starts for the disk now, not a frame later: a write that has
  // ended by the next frame leaves the status bar as it was, so no second picture is drawn.
  if (autosave_on()) autosave_tabs();
  prompt_dialogs();
  quit_dialog();
  quit_after_publish();
  save_conflict_dialog();
}

void studio_steps() {
  const UnshownReads bookkeeping;  // due times and phases; the panels read what they show
  studio_timers();
  shortcuts();
}

void studio_timers() {
  finish_saves();
  if (autosave_on()) {
    autosave_tabs();
    const double now = unix_time();
    if (now > float_or_zero(state_get(kFilesNext))) {
      state_set(kFilesNext, number_to_text(now + 1.0, 1));
      reload_changed_tabs();
    }
  }

  autocheck_tick();
  pipeline_tick();
  app_build_tick();
  lessons_tick();
  ai_tick();

  poll_advances();
  poll_version();
  poll_publish_check();
  poll_space_list();

  sync_tick();
}

void studio_tick() {
  if (!state_is(kBooted, kBootDone) || state_is(kScreen, kSigninScreen)) return;
  studio_timers();
  // The explorer draws the folders from disk, not from the state store.
  if (explorer_changed_on_disk()) wake_after(0);
}

}  // namespace zv
