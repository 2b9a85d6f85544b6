// runtime/json.h — reading JSON texts by path ("choices[0].message.content") with a per-thread
// cache of the last parsed document, and writing JSON by joining quoted pieces.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace zv {

bool json_valid(std::string_view text);
bool json_has(std::string_view text, std::string_view path, CodeLocation where = {});
int64_t json_int(std::string_view text, std::string_view path, CodeLocation where = {});
int64_t json_len(std::string_view text, std::string_view path, CodeLocation where = {});
StrValue json_text(std::string_view text, std::string_view path, CodeLocation where = {});

StrValue json_quote(std::string_view text);
StrValue json_pair(std::string_view key, std::string_view value);

// Texts parsed on the calling thread so far (successful or not); lets tests see the cache work.
uint64_t json_parse_count() noexcept;

}  // namespace zv
