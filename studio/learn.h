// studio/learn.h — reports and lessons the Studio sends to the service so that the language, its
// guide and its compiler messages improve.
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace zv {

// {"kind":…,"title":…,"text":…,"code":…,"errors":…}, every member always present.
StrValue advance_body(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                      std::string_view errors);
// Posts advance_body to "/v1/advance" as a job "advance-" + random_id(); its reply is never read.
void send_advance(std::string_view kind, std::string_view title, std::string_view text, std::string_view code,
                  std::string_view errors);

// The lessons uploader's per-frame step.
void lessons_tick();

}  // namespace zv
