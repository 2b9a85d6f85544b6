// studio/core.h — the Zovra Core service client: the device record and the sentences shown for
// failed service replies.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace zv {

// State key of the build pipeline's phase: "checking", "compiling" or "running"; "" when idle.
// Check and Preview start only while it is empty.
inline constexpr std::string_view kPipelinePhase = "phase";

// Key-store entry of the device record: state "zv.device" when set, else "device".
StrValue device_entry();
// One member ("id", "secret", "email") of the device record, read from the key store on every
// call; "email" is state "zv.demo.email" instead when that is set. Empty when the record is
// missing, not JSON or lacks the member.
StrValue device_field(std::string_view name);
// The user's sentence for a failed reply of the service (status 0: no reply came).
StrValue core_error_text(std::string_view body, int64_t status);

// Per-frame steps and starts of the build pipeline and the automatic check.
void autocheck_tick();
void pipeline_tick();
void start_check();
void start_compile();

}  // namespace zv
