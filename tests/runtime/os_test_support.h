// tests/runtime/os_test_support.h — small helpers for the file, job, HTTP and key-store tests:
// reading and writing whole files; the temporary folder, the scoped variables and waiting for a
// job come from tests/support/.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/jobs.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_for_job.h"

namespace zv::test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zv::test
