// runtime/state.h — the process-wide state store: text keys to text values behind one lock.
// Absent keys read as empty; nothing is ever removed; nothing is saved to disk.
#pragma once

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace zv {

StrValue state_get(std::string_view key);
void state_set(std::string_view key, std::string_view value);
// An owned copy of the value when the key is present (even when empty), else of the fallback.
// Never creates the key.
std::string state_get_or(std::string_view key, std::string_view fallback);

}  // namespace zv
