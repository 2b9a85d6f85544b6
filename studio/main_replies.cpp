// studio/main_replies.cpp — the shell's four service replies, polled once a frame: advance
// notices with the thank-you popup, the version check with the update offer, the publish check
// and the space list that gives new shared spaces a folder.
// Uses the runtime's jobs, JSON, files and state, the service client and the window's toasts.

#include <string>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/main.h"
#include "studio/projects.h"
#include "studio/publish.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {

namespace {

constexpr double kAdvanceEvery = 60.0;    // seconds between advance-notice requests
constexpr double kSpaceListEvery = 30.0;  // seconds between space-list requests
constexpr size_t kSpaceNameMax = 80;      // bytes of a folder name made for a listed space

StrValue due_time(double seconds_from_now) { return number_to_text(unix_time() + seconds_from_now, 1); }

bool past(std::string_view due) { return unix_time() > float_or_zero(trim_view(due)); }

// The reply of a finished job when it is a 200 with a JSON body.
std::optional<StrValue> good_reply(std::string_view job) {
  if (job_status(job) != 200) return std::nullopt;
  StrValue out = job_output(job);
  if (!json_valid(out)) return std::nullopt;
  return out;
}

// The member as text when the reply has it.
std::optional<StrValue> member(std::string_view reply, std::string_view path) {
  if (!json_has(reply, path)) return std::nullopt;
  return json_text(reply, path);
}

bool whole_number_text(std::string_view text) {
  size_t i = (!text.empty() && text.front() == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

std::string path_at(std::string_view array, size_t i, std::string_view field) {
  return std::string(array) + "[" + std::to_string(i) + "]." + std::string(field);
}

}  // namespace

// [SECTION] Advance notices

void poll_advances() {
  if (state_get("adv.phase").empty() && !state_get("adv.next").empty() && past(state_get("adv.next"))) {
    state_set("adv.phase", "asking");
    core_post_job("adv", "/v1/advances", "{}");
  }
  if (state_get("adv.phase") != "asking" || !job_ready("adv")) return;
  state_set("adv.phase", "");
  state_set("adv.next", due_time(kAdvanceEvery));
  std::optional<StrValue> reply = good_reply("adv");
  if (!reply) return;
  std::optional<StrValue> total = member(*reply, "total");
  if (total && whole_number_text(*total)) state_set("adv.total", int_to_text(json_int(*reply, "total")));
  if (!json_has(*reply, "new") || json_text(*reply, "new").view().substr(0, 1) != "[") return;
  std::string popup = "You advanced Zovra — thank you!\n";
  size_t shown = 0;
  const auto count = size_t(json_len(*reply, "new"));
  for (size_t i = 0; i < count; ++i) {
    std::optional<StrValue> title = member(*reply, path_at("new", i, "title"));
    std::optional<StrValue> version = member(*reply, path_at("new", i, "version"));
    if (!title || !version) continue;  // an item without its texts says nothing to thank for
    popup += '\n';
    popup += icon("star").view();
    popup += "  " + title->str() + "   (Zovra " + version->str() + ")";
    ++shown;
  }
  if (shown > 0) state_set("popup", popup);
}

// [SECTION] Version

void poll_version() {
  if (!job_ready("ver") || !state_get("ver.seen").empty()) return;
  state_set("ver.seen", "yes");
  state_set("core.status", int_to_text(job_status("ver")));
  std::optional<StrValue> reply = good_reply("ver");
  if (!reply) return;
  if (std::optional<StrValue> zovr = member(*reply, "zovr")) state_set("zovr.version", *zovr);
  // The offer runs an installer, so it needs a plain version number above ours and the digest the
  // download must have; anything else in the reply is ignored.
  std::optional<StrValue> studio = member(*reply, "studio");
  std::optional<StrValue> digest = member(*reply, "studio_sha256");
  if (!studio || !digest || !newer_studio_version(*studio) || !looks_like_sha256(*digest)) return;
  state_set("update", *studio);
  state_set("update.sha256", lower_case(*digest));
}

// [SECTION] Publish check

void poll_publish_check() {
  if (state_get("pub.phase") != "checking" || !job_ready("pubcheck")) return;
  state_set("pub.phase", "");
  const CompilerReply reply = compiler_reply("pubcheck");
  if (reply.kind == CompilerReply::Kind::NoAnswer) {
    state_set("pub.msg", reply.text);
    state_set("output", concat("Not published: ", reply.text));
    return;
  }
  if (reply.kind == CompilerReply::Kind::Problems) {
    const StrValue text = concat("Not published — the compiler found problems. Fix them first:\n\n", reply.text);
    state_set("pub.msg", text);
    state_set("output", text);
    toast(concat(icon("warning"), "  Not published — see the problems below"));
    return;
  }
  publish_complete();
  state_set("pub.msg", "");
  state_set("What changed in this version?", "");
}

// [SECTION] Space list

StrValue space_folder_name(std::string_view listed_name) {
  // clean_name drops control characters and breaks up "/" and ".."; a name the service sends
  // must not come out hidden either, before or after that.
  auto without_leading_dots = [](std::string_view text) {
    size_t lead = text.find_first_not_of(". ");
    return lead == std::string_view::npos ? std::string_view() : text.substr(lead);
  };
  std::string visible;
  for (char c : listed_name) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) visible += c;
  }
  StrValue cleaned = clean_name(without_leading_dots(visible));
  std::string name(without_leading_dots(cleaned));
  if (name.size() > kSpaceNameMax) {
    size_t cut = kSpaceNameMax;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  name = std::string(trim_view(name));
  if (name.empty()) return StrValue("Shared space");
  return StrValue(std::move(name));
}

StrValue free_space_folder(std::string_view name) {
  if (!exists(studio_path(name))) return StrValue(name);
  std::string candidate = std::string(name) + " (shared)";
  for (int n = 2; exists(studio_path(candidate)); ++n) {
    candidate = std::string(name) + " (shared " + std::to_string(n) + ")";
  }
  return StrValue(std::move(candidate));
}

namespace {

bool space_is_here(std::string_view id) {
  for (const StrValue& name : list_dir(studio_root())) {
    if (visible_name(name) && read_space_id(name) == id) return true;
  }
  return false;
}

void add_listed_space(std::string_view id, std::string_view listed_name) {
  if (id.empty() || space_is_here(id)) return;
  const StrValue name = space_folder_name(listed_name);
  const StrValue folder = free_space_folder(name);
  const StrValue zovr = studio_path(concat(folder, "/.zovr"));
  // Outside data decides these names, so a folder that can't be made is passed over, not fatal.
  if (!try_make_dir(zovr).ok) return;
  if (!try_write_file(concat(zovr, "/space.txt"), id).ok) return;
  state_set(concat("isp:", folder), "");
  state_set(concat(concat("isp:", folder), ":t"), "");
  toast(concat(concat(icon("users"), "  You were added to the space "), name));
}

}  // namespace

void poll_space_list() {
  if (state_get("spl.phase").empty() && past(state_get("spl.next"))) {
    state_set("spl.phase", "asking");
    core_post_job("spl", "/v1/space/list", "{}");
  }
  if (state_get("spl.phase") != "asking" || !job_ready("spl")) return;
  state_set("spl.phase", "");
  state_set("spl.next", due_time(kSpaceListEvery));
  std::optional<StrValue> reply = good_reply("spl");
  if (!reply || !json_has(*reply, "spaces") || json_text(*reply, "spaces").view().substr(0, 1) != "[") return;
  const auto count = size_t(json_len(*reply, "spaces"));
  for (size_t i = 0; i < count; ++i) {
    std::optional<StrValue> id = member(*reply, path_at("spaces", i, "space"));
    std::optional<StrValue> name = member(*reply, path_at("spaces", i, "name"));
    if (!id || !name) continue;
    add_listed_space(*id, *name);
  }
}

}  // namespace zv
