// studio/main_replies.cpp — the shell's three service replies, polled once a frame: advance
// notices with the thank-you popup, the version check with the update offer, and the space list
// that gives new shared spaces a folder.
// Uses the runtime's jobs, JSON, files and state, the service client and the window's toasts.

#include <any>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/jobs.h"
#include "runtime/state.h"
#include "studio/core.h"
#include "studio/core_client.h"
#include "studio/core_jobs.h"
#include "studio/main.h"
#include "studio/main_output.h"
#include "studio/projects.h"
#include "studio/space.h"
#include "window/icons.h"
#include "window/toasts.h"

namespace zv {

namespace {

constexpr double kAdvanceEvery = 60.0;    // seconds between advance-notice requests
constexpr double kSpaceListEvery = 30.0;  // seconds between space-list requests
constexpr size_t kSpaceNameMax = 80;      // bytes of a folder name made for a listed space
constexpr int kSpaceFoldersPerFrame = 3;  // folders made for newly listed spaces in one frame
// State keys of the two requests' phases (PeriodicPhase).
constexpr std::string_view kAdvancesPhase = "adv.phase";
constexpr std::string_view kSpaceListPhase = "spl.phase";

// What an advance-notice reply says: the count, and the popup's text when there are new ones.
struct AdvanceNotice {
  std::optional<int64_t> total;
  std::shared_ptr<const std::string> popup;  // null: the popup is not touched
};

// Built on the reply's thread: a long list makes a long text.
std::any advance_notice(const JsonDoc& reply) {
  AdvanceNotice notice{member_number(reply, "total"), nullptr};
  std::string popup = "You advanced Zovra — thank you!\n";
  const StrValue star = icon("star");
  size_t shown = 0;
  for (const JsonDoc& item : member_list(reply, "new")) {
    std::optional<StrValue> title = member(item, "title");
    std::optional<StrValue> version = member(item, "version");
    if (!title || !version) continue;  // an item without its texts says nothing to thank for
    popup += '\n';
    popup += star.view();
    popup += "  ";
    popup += title->view();
    popup += "   (Zovra ";
    popup += version->view();
    popup += ")";
    ++shown;
  }
  if (shown > 0) notice.popup = std::make_shared<const std::string>(std::move(popup));
  return notice;
}

// Demo mode sets no due time, so it never asks for advance notices.
constexpr PeriodicRequest kAdvances{kAdvancesJob, "/v1/advances", kAdvancesPhase, kAdvancesNext, kAdvanceEvery, true,
                                    advance_notice};
// The listed spaces that have both texts, in the reply's order: id, listed name.
using ListedSpaces = std::shared_ptr<const std::vector<std::pair<std::string, std::string>>>;

// Read on the reply's thread: a long list is many members.
std::any listed_spaces(const JsonDoc& reply) {
  auto spaces = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const JsonDoc& item : member_list(reply, "spaces")) {
    std::optional<StrValue> id = member(item, "space");
    std::optional<StrValue> name = member(item, "name");
    if (id && name) spaces->emplace_back(id->str(), name->str());
  }
  return ListedSpaces(std::move(spaces));
}

// The first space list goes out on the first main-screen frame.
constexpr PeriodicRequest kSpaceList{kSpaceListJob,  "/v1/space/list", kSpaceListPhase, kSpaceListNext,
                                     kSpaceListEvery, false,           listed_spaces};

}  // namespace

// [SECTION] Advance notices

void poll_advances() {
  std::optional<ServiceReply> round = periodic_reply(kAdvances);
  const AdvanceNotice* notice = round ? round->prepared_as<AdvanceNotice>() : nullptr;
  if (notice == nullptr) return;
  if (notice->total) state_set(kAdvancesTotal, int_to_text(*notice->total));
  if (notice->popup) state_set_shared(kPopup, notice->popup);
}

// [SECTION] Version

void poll_version() {
  if (!job_ready(kVersionJob) || !state_get(kVersionSeen).empty()) return;
  state_set(kVersionSeen, "yes");
  set_core_status(job_status(kVersionJob));
  std::optional<JsonDoc> reply = good_reply(kVersionJob);
  if (!reply) return;
  if (std::optional<StrValue> zovr = member(*reply, "zovr")) set_zovr_version(*zovr);
  // The offer runs an installer, so it needs a plain version number above ours and the digest the
  // download must have; anything else in the reply is ignored.
  std::optional<StrValue> studio = member(*reply, "studio");
  std::optional<StrValue> digest = member(*reply, "studio_sha256");
  if (!studio || !digest || !newer_studio_version(*studio) || !looks_like_sha256(*digest)) return;
  state_set(kUpdateOffer, *studio);
  state_set(kUpdateDigest, lower_case(*digest));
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

// The space ids of the visible projects in the studio folder, looked up once per reply and
// grown as folders are made, so two items of one reply with the same new id make one folder.
class SpacesHere {
 public:
  SpacesHere() {
    for (const StrValue& name : list_dir(studio_root())) {
      if (!visible_name(name)) continue;
      StrValue id = read_space_id(name);
      if (!id.empty()) ids_.insert(id.str());
    }
  }
  bool has(std::string_view id) const { return ids_.find(id) != ids_.end(); }
  void add(std::string_view id) { ids_.insert(std::string(id)); }

 private:
  std::set<std::string, std::less<>> ids_;
};

// The spaces of the last reply that have no folder yet: "spl.new" holds one id, tab, listed name
// a line; a few get their folder each frame, so a long list never holds one frame long.
void queue_listed_space(SpacesHere& here, std::string& queue, std::string_view id, std::string_view listed_name) {
  if (id.empty() || here.has(id) || has_control_character(id)) return;
  here.add(id);
  queue += id;
  queue += '\t';
  for (char c : listed_name) queue += (c == '\t' || c == '\n') ? ' ' : c;
  queue += '\n';
}

void make_listed_space(std::string_view id, std::string_view listed_name) {
  const StrValue name = space_folder_name(listed_name);
  const StrValue folder = free_space_folder(name);
  const StrValue zovr = studio_path(concat(folder, "/.zovr"));
  // Outside data decides these names, so a folder that can't be made is passed over, not fatal.
  if (!try_make_dir(zovr).ok) return;
  if (!try_write_file(concat(zovr, "/space.txt"), id).ok) return;
  forget_shared_flag(folder);
  toast(concat(concat(icon("users"), "  You were added to the space "), name));
}

void make_queued_spaces() {
  const StrValue queue = state_get(kSpaceListNew);
  if (queue.empty()) return;
  std::string_view rest = queue.view();
  for (int made = 0; made < kSpaceFoldersPerFrame && !rest.empty(); ++made) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t tab = line.find('\t');
    if (tab != std::string_view::npos) make_listed_space(line.substr(0, tab), line.substr(tab + 1));
  }
  state_set(kSpaceListNew, rest);
}

}  // namespace

void poll_space_list() {
  make_queued_spaces();
  std::optional<ServiceReply> round = periodic_reply(kSpaceList);
  const ListedSpaces* listed = round ? round->prepared_as<ListedSpaces>() : nullptr;
  if (listed == nullptr || (*listed)->empty()) return;
  const ListedSpaces spaces = *listed;
  SpacesHere here;
  std::string queue = state_get(kSpaceListNew).str();
  for (size_t start = 0, end; (end = queue.find('\n', start)) != std::string::npos; start = end + 1) {
    here.add(std::string_view(queue).substr(start, queue.find('\t', start) - start));  // queued already
  }
  for (const auto& [id, name] : *spaces) queue_listed_space(here, queue, id, name);
  state_set(kSpaceListNew, queue);
  make_queued_spaces();
}

}  // namespace zv
