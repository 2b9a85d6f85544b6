// tests/support/bytes.h — files read and written byte for byte, and the encodings tests compare
// against, for the tests and the benchmarks.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/encode.h"

namespace zv::test {

// Writes the bytes as the whole file, making its folders first.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The file's bytes; "" when it can't be read.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of a regular file (a link is not followed); none for anything else.
inline std::optional<std::string> regular_file_bytes(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return std::nullopt;
  return read_bytes(path);
}

// Every regular file under the folder whose bytes contain the text (links not followed).
inline std::vector<std::string> files_containing(const std::string& folder, const std::string& text) {
  std::vector<std::string> hits;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    if (read_bytes(it->path()).find(text) != std::string::npos) hits.push_back(it->path().string());
  }
  return hits;
}

// Standard padded base64, as the service sends programs.
inline std::string base64_of(std::string_view bytes) {
  std::string out = base64url(bytes).str();
  for (char& c : out) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace zv::test
