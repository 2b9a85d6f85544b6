// tests/fuzz/fuzz_support.h — what the fuzz targets share.
#pragma once

#include <thread>

#include "runtime/error.h"

namespace zv::fuzz {

// Runtime errors end the process on the window's thread (and on every thread before one is
// named). Naming another thread makes them throw ThreadEndedByRuntimeError on the fuzzer's, so a
// target can tell an expected error from a fault.
inline void let_runtime_errors_throw() {
  std::thread([] { install_runtime_error_report(); }).join();
}

}  // namespace zv::fuzz
