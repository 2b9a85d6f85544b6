// runtime/encode.h — hex, percent and base64url coding, query parameters, SHA-256, HMAC and the
// secure random source. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace zv {

StrValue hex(std::string_view bytes);
StrValue url_encode(std::string_view text);
StrValue url_decode(std::string_view text);
StrValue query_param(std::string_view text, std::string_view name);
StrValue base64url(std::string_view bytes);

// The 32 raw bytes of the digest.
std::string sha256(std::string_view bytes);
StrValue sha256_hex(std::string_view bytes);
StrValue hmac_sha256_hex(std::string_view key_hex, std::string_view message);
// Equal texts, compared in time that depends on their length only (for secrets such as an OAuth
// state); texts of different lengths are unequal.
bool same_secret(std::string_view a, std::string_view b) noexcept;

// From getrandom(2); a failing source is the runtime error "secure random numbers unavailable".
std::string random_bytes(size_t count);
StrValue random_id();

}  // namespace zv
