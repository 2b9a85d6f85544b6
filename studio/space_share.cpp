// studio/space_share.cpp — the blocking space requests of the prompt dialogs: a new shared space
// with its own folder, sharing the open project, and inviting someone into its space.
// Uses the runtime's files, JSON and state, the Zovra Core client, the Studio's paths and tabs,
// and toasts. Each call runs to its end inside the frame of the dialog's OK.

#include <optional>
#include <string>
#include <utility>

#include "runtime/files.h"
#include "runtime/http.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {
namespace {

// The sentence for a 200 reply that names no usable space.
constexpr std::string_view kReplyWithoutSpace = "Zovra Core sent a reply without a space.";
// How often a folder name that another program takes meanwhile is given up for the next one.
constexpr int kFolderTries = 20;

SpaceWriter g_writer;  // the test seam; empty: try_write_file

FileResult write_space_file(std::string_view path, std::string_view text) {
  return g_writer ? g_writer(path, text) : try_write_file(path, text);
}

bool names_an_address(std::string_view email_text) { return email_text.find('@') != std::string_view::npos; }

StrValue typed_address(std::string_view email_text) { return lower_case(trim(StrValue(email_text))); }

// "[]", or the one address when the text holds an "@"; the service decides whether it is one.
StrValue member_list_json(std::string_view email_text) {
  if (!names_an_address(email_text)) return StrValue::literal("[]");
  return concat(concat("[", json_quote(typed_address(email_text))), "]");
}

struct NewSpace {
  StrValue id;
  size_t members = 0;
};

// Asks the service for a space of that name; after a failed or unusable reply, the toast that
// says so and nothing.
std::optional<NewSpace> ask_for_space(std::string_view name, std::string_view email_text) {
  const std::string body = JsonObject().text("name", name).raw("members", member_list_json(email_text)).take();
  const StrValue reply = core_post("/v1/space/create", body);
  const int64_t status = last_http_status();
  const std::optional<JsonDoc> parsed = status == 200 ? json_document(reply) : std::nullopt;
  if (!parsed) {
    toast(core_error_text(reply, status));
    return std::nullopt;
  }
  // The id becomes the whole space file, read back trimmed, and goes into every sync request. A
  // value that isn't a string is kept as its compact JSON text.
  const std::optional<StrValue> id = parsed->text("space");
  const std::optional<size_t> members = parsed->array_size("members");
  if (!id || trim_view(*id).empty() || has_control_character(*id) || !members) {
    toast(kReplyWithoutSpace);
    return std::nullopt;
  }
  return NewSpace{*id, *members};
}

// The shared page of a new space (created) or of a project just shared.
std::string shared_page(std::string_view title, size_t members, bool created) {
  std::string page = "# " + std::string(title) + "\n";
  page += "> Your shared page — everyone in this space sees it update live.\n\n";
  page += "metric: Members | " + std::to_string(members) + "\n";
  page += "metric: Tasks done | auto\nprogress: Progress | auto\n\n:: board\n## To do\n";
  page += created ? "- [ ] Decide what to build\n" : "- [ ] Decide what to build next\n";
  page += "## Doing\n## Done\n";
  page += created ? "- [x] Made a space\n" : "- [x] Started Co-Op\n";
  page += ":: end\n";
  return page;
}

// The first free folder of the name, made by this call alone; nothing after a toast.
std::optional<StrValue> make_space_folder(std::string_view clean) {
  // Only the space's own folder is made exclusively; the studio folder may be gone meanwhile.
  if (FileResult root = try_make_dir(studio_root()); !root.ok) {
    toast("Couldn't make the folder of the space: " + root.error);
    return std::nullopt;
  }
  for (int attempt = 0; attempt < kFolderTries; ++attempt) {
    StrValue dir = free_space_folder(clean);
    const FileResult made = try_make_new_dir(studio_path(dir));
    if (made.ok) return dir;
    if (!exists(studio_path(dir))) {
      toast("Couldn't make the folder of the space: " + made.error);
      return std::nullopt;
    }
  }
  toast(concat(concat("Couldn't make the folder of the space: every name for ", clean), " is taken"));
  return std::nullopt;
}

// The space file, then each further file in order, into the project folder proj.
FileResult write_space_files(std::string_view proj, std::string_view id,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
  if (FileResult made = try_make_dir(studio_path(concat(proj, "/.zovr"))); !made.ok) return made;
  if (FileResult written = write_space_file(studio_path(concat(proj, "/.zovr/space.txt")), id); !written.ok) return written;
  for (const auto& [name, text] : files) {
    if (FileResult written = write_space_file(studio_path(concat(concat(proj, "/"), name)), text); !written.ok) return written;
  }
  return {};
}

}  // namespace

void set_space_writer(SpaceWriter writer) { g_writer = std::move(writer); }

void create_space(std::string_view name, std::string_view email_text) {
  const StrValue clean = clean_name(name);
  if (!visible_name(clean)) return;  // a hidden folder would be a space nobody sees
  const std::optional<NewSpace> space = ask_for_space(clean, email_text);
  if (!space) return;
  const std::optional<StrValue> dir = make_space_folder(clean);
  if (!dir) return;
  const std::string page = shared_page(clean, space->members, true);
  if (FileResult written = write_space_files(*dir, space->id, {{"main.zv", kFirstProgram}, {"plan.zvp", page}});
      !written.ok) {
    (void)try_delete_path(studio_path(*dir));  // made by this call, so nothing of anyone's goes
    toast("Couldn't set up the space's folder: " + written.error);
    return;
  }
  set_folder_open(*dir, true);
  open_tab(concat(*dir, "/plan.zvp"));
  std::string said = icon("users").str() + "  Space " + clean.str() + " is ready";
  if (names_an_address(email_text)) said += " — " + email_name(email_text).str() + " can see it now";
  toast(said);
}

void share_project(std::string_view proj, std::string_view email_text) {
  if (proj.empty() || project_is_shared(proj)) return;
  const std::optional<NewSpace> space = ask_for_space(clean_name(proj), email_text);
  if (!space) return;
  if (FileResult written = write_space_files(proj, space->id, {}); !written.ok) {
    toast("Couldn't share " + std::string(proj) + ": " + written.error);
    return;
  }
  forget_shared_flag(proj);
  const StrValue page_path = studio_path(concat(proj, "/plan.zvp"));
  if (!exists(page_path)) {
    const FileResult written = try_write_new_file(page_path, shared_page(proj, space->members, false));
    if (!written.ok && !exists(page_path)) toast("Couldn't add the shared page: " + written.error);
  }
  state_set(kSyncNext, "0");
  std::string said = icon("users").str() + "  " + std::string(proj) + " is shared";
  if (names_an_address(email_text)) said += " — " + email_name(email_text).str() + " gets a copy now";
  toast(said);
}

void invite_to_space(std::string_view email_text) {
  const StrValue proj = state_get(kCurrentProject);
  const std::string body =
      JsonObject().text("space", read_space_id(proj)).text("email", typed_address(email_text)).take();
  const StrValue reply = core_post("/v1/space/invite", body);
  const int64_t status = last_http_status();
  if (status != 200) {
    toast(core_error_text(reply, status));
    return;
  }
  toast(icon("users").str() + "  " + email_name(email_text).str() + " is in " + proj.str() + " now");
}

}  // namespace zv
