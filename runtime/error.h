// runtime/error.h — the runtime error report, the caller's location, overflow checks and the
// program's exit paths. Misuse of the runtime stops the program with one line on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace zv {

// Where a runtime error was raised: module index × 100,000 + line. 0 is the runtime itself
// (printed "main.zv:0"). Taken implicitly from the caller's source location: a call from
// studio/<module>*.cpp names that module; calls from anywhere else count as the runtime's own.
struct CodeLocation {
  uint32_t packed = 0;

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
  // Clang before 15 can't build this library's std::source_location (the fuzz build); its
  // builtins name the caller the same way. The file name must be a string constant (modules are
  // kept by its address).
  CodeLocation(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept;
#else
  CodeLocation(std::source_location where = std::source_location::current()) noexcept;
#endif
  constexpr explicit CodeLocation(uint32_t packed_value) noexcept : packed(packed_value) {}
  static constexpr CodeLocation runtime() noexcept { return CodeLocation(uint32_t{0}); }
  static constexpr CodeLocation at(uint32_t module_index, uint32_t line) noexcept {
    return CodeLocation(module_index * 100000u + line);
  }
};

inline constexpr std::string_view kModuleNames[] = {
    "main.zv",  "signin.zv",  "core.zv",   "config.zv",  "ai.zv",    "canvas.zv",
    "projects.zv", "publish.zv", "deskapp.zv", "space.zv", "learn.zv",
};

// The module index for a C++ source path under studio/ ("studio/core_sign.cpp" is core.zv);
// nothing for files of other layers.
std::optional<uint32_t> studio_module_for_file(std::string_view path) noexcept;

// Thrown on threads other than the window's so that the job's thread ends without the process.
struct ThreadEndedByRuntimeError {};

// Raises a runtime error: reports it (first error of the process only), then on the window's
// thread flushes stdout and ends the process with status 101; on another thread it throws
// ThreadEndedByRuntimeError, which the job wrapper catches.
[[noreturn]] void raise_error(std::string_view message, CodeLocation where = {});
// A runtime error of the runtime's own code, reported at main.zv:0.
[[noreturn]] void raise_internal_error(std::string_view message);

// Prints "Zovra runtime error at {module}:{line}: {message}" once per process; the rewrite of
// huge unsigned indexes to "(negative)" happens here. Exposed for tests.
void runtime_error_report(std::string_view message, uint32_t packed);
// The message as the report prints it (the negative-index rewrite applied).
std::string format_error_message(std::string_view message);

[[noreturn]] void overflow_report(std::string_view operation, CodeLocation where = {});
int64_t checked_add(int64_t a, int64_t b, CodeLocation where = {});
int64_t checked_sub(int64_t a, int64_t b, CodeLocation where = {});

// Called first by main: records the start instant for clock() and marks this thread as the
// window's thread.
void install_runtime_error_report();
bool on_window_thread() noexcept;

// Normal exit: flush stdout and stderr, end the process with status 0 without running static
// destructors (job threads may still be alive).
[[noreturn]] void finish_program();
// Runs once on the window thread at the start of finish_program (the Studio ends the writes of
// its files there). Set once; later calls are ignored.
void set_finish_hook(void (*hook)());

}  // namespace zv
