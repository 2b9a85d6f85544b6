// runtime/os_error.h — the operating system's text for an error number, in the one form every
// runtime message uses: "No such file or directory (os error 2)".
#pragma once

#include <cstring>
#include <string>

namespace zv {

inline std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text (maybe a static one), never fails.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  std::string out = text;
  out += " (os error ";
  out += std::to_string(error_number);
  out += ')';
  return out;
}

}  // namespace zv
