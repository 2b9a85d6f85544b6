// studio/deskapp.cpp — the desktop app of a live version: the build request and its one-slot
// queue, the per-frame step that follows the build and placement jobs, and the placement of the
// program, its menu entry and its Desktop copy.
// Uses the runtime's files, jobs and state, the service client and the window's toasts.

#include "studio/deskapp.h"

#include <string>

#include "runtime/encode.h"
#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/main_output.h"
#include "studio/projects.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {

namespace {

constexpr StateChoice<AppPhase> kAppPhase{"app.phase", "", "compiling", "placing"};
constexpr std::string_view kAppFolder = "Desktop app";  // inside the project folder
constexpr std::string_view kFallbackName = "Zovra app";
constexpr std::string_view kFallbackSlug = "zovra-app";

bool unusable_name(std::string_view name) { return name.empty() || name == "." || name == ".."; }

// The build ends here without a Desktop icon; the queue goes on in the next frame.
void build_failed(std::string_view sentence) {
  kAppPhase.set(AppPhase::Idle);
  append_output(concat("\n\n", sentence));
}

// [SECTION] The queue

struct BuildRequest {
  StrValue proj;
  StrValue source;
  int64_t v = 0;
};

// "app.queued" is proj, source and v on three lines; a project name may itself hold a line feed,
// so the split is the one after which the source lies inside the project.
BuildRequest queued_request(std::string_view queued) {
  const size_t last = queued.rfind('\n');
  const std::string_view rest = queued.substr(0, last == std::string_view::npos ? 0 : last);
  BuildRequest request;
  request.v = text_to_int(last == std::string_view::npos ? queued : queued.substr(last + 1), 0);
  size_t split = rest.find('\n');
  for (size_t at = split; at != std::string_view::npos; at = rest.find('\n', at + 1)) {
    const std::string_view proj = rest.substr(0, at);
    if (rest.substr(at + 1).starts_with(std::string(proj) + "/")) {
      split = at;
      break;
    }
  }
  if (split == std::string_view::npos) return request;
  request.proj = StrValue(rest.substr(0, split));
  request.source = StrValue(rest.substr(split + 1));
  return request;
}

// [SECTION] Names and the desktop entry

StrValue app_slug(std::string_view name) {
  std::string slug = lower_case(name).str();
  for (char& c : slug) {
    if (c == ' ' || c == '/') c = '-';
  }
  if (unusable_name(slug)) return StrValue(kFallbackSlug);
  return StrValue(std::move(slug));
}

// The entry format's string escapes; the values here never need "\s" (none starts with a blank).
std::string entry_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One quoted argument of Exec: the quoting rule, then field codes (a literal "%" is "%%").
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// Exec's value, string escapes last. Launchers look for the program before they expand "%%", so
// a path holding "%" is handed to a fixed /bin/sh script as its $0 instead of being the program.
std::string exec_value(std::string_view exe) {
  if (exe.find('%') == std::string_view::npos) return entry_string(exec_argument(exe));
  return entry_string("/bin/sh -c " + exec_argument("exec \"$0\"") + " " + exec_argument(exe));
}

// The Desktop copy may be replaced when nothing is there or it is an entry of this program.
bool desktop_copy_is_ours(const std::string& copy, std::string_view exe) {
  const FileFacts facts = file_facts(copy);
  if (facts.kind == FileKind::missing) return true;
  if (facts.kind != FileKind::file) return false;
  const ReadResult read = try_read_file(copy, ReadOptions{false, 1024 * 1024});
  return read.status == ReadStatus::text &&
         read.text.view().find("\nExec=" + exec_value(exe) + "\n") != std::string_view::npos;
}

}  // namespace

const std::string_view kPlaceScript =
    "set -u\n"
    "chmod 755 \"$2\" || exit\n"
    "mkdir -p \"${1%/*}\" || exit\n"
    "cp \"$2\" \"$1\" || exit\n"
    "chmod 755 \"$1\" || exit\n"
    "gio set \"$1\" metadata::trusted true >/dev/null 2>&1\n"
    "printf 'Desktop icon: %s\\n' \"$1\"\n";

StrValue desktop_app_name() {
  const StrValue proj = state_get(kAppProject);
  std::string name;
  for (char c : proj.view()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (c == '"' || c == '\'' || c == '$' || c == '`' || c == '\\' || c == ':') continue;
    name += c;
  }
  const std::string_view trimmed = trim_view(name);
  if (unusable_name(trimmed)) return StrValue(kFallbackName);
  return StrValue(trimmed);
}

StrValue desktop_entry_text(std::string_view name, std::string_view exe, std::string_view folder, bool window,
                            std::string_view icon_path) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + entry_string(name) + "\n";
  text += "Exec=" + exec_value(exe) + "\n";
  text += "Path=" + entry_string(folder) + "\n";
  text += window ? "Terminal=false\n" : "Terminal=true\n";
  text += "Categories=Utility;\n";
  if (!icon_path.empty()) text += "Icon=" + entry_string(icon_path) + "\n";
  return value_from_string(std::move(text));
}

// [SECTION] Build

void start_app_build(std::string_view proj, std::string_view source, int64_t v) {
  start_app_build(proj, source, v, std::nullopt);
}

void start_app_build(std::string_view proj, std::string_view source, int64_t v, std::optional<StrValue> files_read) {
  if (!exists(studio_path(concat(source, "/main.zv")))) return;
  if (kAppPhase.get() != AppPhase::Idle) {
    state_set(kAppQueued, std::string(proj) + "\n" + std::string(source) + "\n" + int_to_text(v).str());
    return;
  }
  const StrValue files = files_read ? *files_read : folder_files_object(source);
  state_set(kAppProject, proj);
  state_set(kAppVersion, int_to_text(v));
  state_set(kAppWindowed, files.view().find("window(") != std::string_view::npos ? "1" : "0");
  kAppPhase.set(AppPhase::Compiling);
  core_post_job(kAppBuildJob, "/v1/compile", compiler_request(files, "linux"));
}

AppPhase app_phase() { return kAppPhase.get(); }

bool app_build_under_way() { return kAppPhase.get() != AppPhase::Idle || !state_get(kAppQueued).empty(); }

void app_build_tick() {
  const AppPhase phase = kAppPhase.get();
  if (phase == AppPhase::Idle) {
    const StrValue queued = state_get(kAppQueued);
    if (queued.empty()) return;
    state_set(kAppQueued, "");
    const BuildRequest request = queued_request(queued);
    start_app_build(request.proj, request.source, request.v);
    return;
  }
  if (phase == AppPhase::Compiling && job_ready(kAppBuildJob)) {
    const CompilerReply reply = compiler_reply(kAppBuildJob);
    if (reply.kind == CompilerReply::Kind::Problems) {
      build_failed(concat("The desktop app wasn't updated:\n", reply.text));
    } else if (reply.kind == CompilerReply::Kind::Accepted && reply.program) {
      place_desktop_app(*reply.program);
    } else {
      const StrValue why = reply.kind == CompilerReply::Kind::NoAnswer ? reply.text : StrValue(kReplyWithoutResult);
      build_failed(concat("The desktop app wasn't updated: ", why));
    }
    return;
  }
  if (phase == AppPhase::Placing && job_ready(kAppPlaceJob)) {
    kAppPhase.set(AppPhase::Idle);
    const StrValue name = desktop_app_name();
    if (job_status(kAppPlaceJob) != 0) {
      append_output(
          concat("\n\nThe app was built, but its Desktop icon couldn't be made:\n", job_output(kAppPlaceJob)));
      return;
    }
    const bool fresh = state_get(kAppFresh) == "1";
    const std::string v = state_get(kAppVersion).str();
    append_output("\n\n✓ Desktop app " + std::string(fresh ? "created" : "updated") + ": double-click " + name.str() +
                  " on your Desktop to start v" + v + ". It lives in Zovra Studio/" + state_get(kAppProject).str() +
                  "/" + std::string(kAppFolder) + " and updates every time you publish.");
    toast(icon("check").str() + "  Desktop app " + name.str() + " " + (fresh ? "created" : "updated to v" + v));
  }
}

// [SECTION] Placement

void place_desktop_app(std::string_view program) {
  const StrValue proj = state_get(kAppProject);
  const StrValue name = desktop_app_name();
  const StrValue home = home_dir();
  if (!home.view().starts_with("/")) {
    build_failed("The desktop app wasn't placed: the home folder isn't known (HOME is not an absolute path).");
    return;
  }
  // A project renamed or deleted while it was built must not come back as a folder of one app.
  if (proj.empty() || !is_dir(studio_path(proj))) {
    build_failed(concat(concat("The desktop app wasn't placed: the project ", proj), " is no longer there."));
    return;
  }
  const std::string folder = studio_path(concat(concat(proj, "/"), kAppFolder)).str();
  state_set(kAppFresh, exists(folder) ? "0" : "1");
  auto failed = [](const FileResult& step) {
    if (step.ok) return false;
    build_failed(value_from_string("The desktop app wasn't placed: " + step.error));
    return true;
  };
  if (failed(try_make_dir(folder))) return;

  // The new build goes in by rename; a running old build keeps its file, which loses its name.
  const std::string exe = folder + "/" + app_slug(name).str();
  const std::string fresh = exe + ".new";
  if (failed(try_save_b64(fresh, program))) return;
  if (file_facts(exe).kind != FileKind::missing) {
    const std::string displaced = folder + "/.old-" + random_id().str();
    if (failed(try_move_path(exe, displaced))) return;
    remove_file_quiet(displaced);
  }
  if (failed(try_move_path(fresh, exe))) return;

  const StrValue icon_path = studio_path(concat(proj, "/icon.png"));
  const StrValue entry = desktop_entry_text(name, exe, studio_path(proj), state_get(kAppWindowed) == "1",
                                            exists(icon_path) ? icon_path.view() : std::string_view());
  const std::string menu_folder = home.str() + "/.local/share/applications";
  const std::string menu_entry = menu_folder + "/zovr-" + app_slug(name).str() + ".desktop";
  if (failed(try_make_dir(menu_folder)) || failed(try_write_file(menu_entry, entry))) return;

  const std::string copy = home.str() + "/Desktop/" + name.str() + ".desktop";
  if (!desktop_copy_is_ours(copy, exe)) {
    build_failed(value_from_string("The app was built, but its Desktop icon couldn't be made: " + copy +
                                   " belongs to another program, so it was left as it was."));
    return;
  }
  kAppPhase.set(AppPhase::Placing);
  start_shell_job(kAppPlaceJob, folder,
                  {StrValue("-c"), StrValue(kPlaceScript), StrValue("sh"), StrValue(copy), StrValue(menu_entry)});
}

}  // namespace zv
