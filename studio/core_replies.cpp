// studio/core_replies.cpp — the kit every reader of a service reply uses: a finished job's reply
// parsed once, members read as "no value" whatever shape they come in, the periodic request
// driven by a phase key and a due time, and the short time-stamped caches in the state store.
// Uses the runtime's jobs, JSON, text and state built-ins and the service client's job form.
#include <string>
#include <vector>

#include "runtime/jobs.h"
#include "runtime/json.h"
#include "runtime/state.h"
#include "runtime/state_choice.h"
#include "studio/core_client.h"

namespace zv {
namespace {

constexpr int kStampDecimals = 1;  // digits after the point of due times and cache stamps

StrValue time_from_now(double seconds) { return number_to_text(unix_time() + seconds, kStampDecimals); }

bool is_due(std::string_view due) { return unix_time() > float_or_zero(trim_view(due)); }

}  // namespace

// [SECTION] Service replies

ServiceReply job_reply(std::string_view job) {
  ServiceReply reply{job_status(job), StrValue(), std::nullopt, {}};
  if (reply.status == 200) reply.json = take_job_json(job);
  // Only a reply that can't be read needs its text, for the error sentence: a large good reply
  // is not copied.
  if (!reply.json) reply.body = job_output(job);
  return reply;
}

std::optional<JsonDoc> good_reply(std::string_view job) { return job_reply(job).json; }

std::optional<StrValue> member(const JsonDoc& reply, std::string_view path) { return reply.text(path); }

std::optional<int64_t> member_number(const JsonDoc& reply, std::string_view path) { return reply.whole_number(path); }

std::vector<JsonDoc> member_list(const JsonDoc& reply, std::string_view path) {
  std::vector<JsonDoc> items;
  std::optional<JsonDoc> list = reply.at(path);
  const size_t count = list ? list->array_size().value_or(0) : 0;
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) items.push_back(*list->item(i));
  return items;
}

std::optional<ServiceReply> periodic_reply(const PeriodicRequest& request) {
  const StateChoice<PeriodicPhase> phase{request.phase_key, "", "asking"};
  if (phase.get() == PeriodicPhase::Idle) {
    const StrValue next = state_get(request.next_key);
    if (!(next.empty() && request.empty_means_never) && is_due(next)) {
      phase.set(PeriodicPhase::Asking);
      core_post_job(request.job, request.path, "{}", {}, request.prepare);
    }
  }
  if (phase.get() != PeriodicPhase::Asking || !job_ready(request.job)) return std::nullopt;
  phase.set(PeriodicPhase::Idle);
  state_set(request.next_key, time_from_now(request.every));
  ServiceReply reply = job_reply(request.job);
  if (request.prepare && reply.json) {
    reply.prepared = take_job_prepared(request.job);
    if (!reply.prepared.has_value()) reply.prepared = request.prepare(*reply.json);
    release_off_frame(reply.json);
  }
  return reply;
}

// [SECTION] Short caches in the state store

StrValue cached_for(std::string_view key, double seconds, const std::function<StrValue()>& compute) {
  const std::string stamp_key = std::string(key) + ":t";
  StrValue stamp;
  {
    const UnshownReads bookkeeping;  // a frame shows the value; renewing it unchanged shows nothing
    stamp = state_get(stamp_key);
  }
  if (!stamp.empty() && unix_time() - float_or_zero(trim_view(stamp)) <= seconds) return state_get(key);
  StrValue value = compute();
  state_set(key, value);
  state_set(stamp_key, time_from_now(0));
  return value;
}

}  // namespace zv
