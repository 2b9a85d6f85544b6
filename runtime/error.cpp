// runtime/error.cpp — the runtime error report, locations, overflow checks and exit paths.
// Uses only the C++ library and POSIX; runs on any thread.

#include "runtime/error.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <thread>

#include "runtime/text.h"

namespace zv {

namespace {

constexpr uint32_t kLinesPerModule = 100000;  // packed location = module × this + line

std::atomic<bool> g_report_armed{true};  // cleared by the first report of the process
std::atomic<std::thread::id> g_window_thread{};

}  // namespace

std::optional<uint32_t> studio_module_for_file(std::string_view path) noexcept {
  const size_t studio = path.rfind("studio/");
  if (studio == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(studio + 7);
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  // studio/<module>.cpp or studio/<module>_<topic>.cpp
  const size_t end = name.find_first_of("_.");
  const std::string_view module = name.substr(0, end);
  for (uint32_t i = 0; i < std::size(kModuleNames); ++i) {
    std::string_view known = kModuleNames[i];
    if (known.substr(0, known.size() - 3) == module) return i;
  }
  return std::nullopt;
}

namespace {

// Outside the Studio's modules the runtime reports its own location, line 0. Every widget call
// packs one, so modules are kept by file name: a caller's file name is one string constant for
// the whole run, and the few files of one frame's calls take a slot each.
uint32_t pack_location(const char* file, uint32_t line) noexcept {
  struct Seen {
    const char* file = nullptr;
    std::optional<uint32_t> module;
  };
  thread_local std::array<Seen, 32> seen;
  Seen& slot = seen[(reinterpret_cast<uintptr_t>(file) >> 4) % seen.size()];
  if (slot.file != file) slot = {file, studio_module_for_file(file)};
  return slot.module ? *slot.module * kLinesPerModule + line % kLinesPerModule : 0;
}

}  // namespace

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
CodeLocation::CodeLocation(const char* file, unsigned line) noexcept : packed(pack_location(file, line)) {}
#else
CodeLocation::CodeLocation(std::source_location where) noexcept : packed(pack_location(where.file_name(), where.line())) {}
#endif

std::string format_error_message(std::string_view message) {
  static constexpr std::string_view kMarker = "the index is ";
  const size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return std::string(message);
  const size_t digits_begin = at + kMarker.size();
  size_t digits_end = digits_begin;
  while (digits_end < message.size() && message[digits_end] >= '0' && message[digits_end] <= '9') ++digits_end;
  if (digits_end == digits_begin) return std::string(message);
  uint64_t value = 0;
  const auto parsed = std::from_chars(message.data() + digits_begin, message.data() + digits_end, value);
  // A run of digits too long for 64 bits is left as it is.
  if (parsed.ec != std::errc() || value < (uint64_t{1} << 63)) return std::string(message);
  std::string out(message.substr(0, digits_begin));
  out += std::to_string(static_cast<int64_t>(value));
  out += " (negative)";
  out += message.substr(digits_end);
  return out;
}

void runtime_error_report(std::string_view message, uint32_t packed) {
  if (!g_report_armed.exchange(false)) return;
  const uint32_t module = packed / kLinesPerModule;
  const std::string_view module_name = module < std::size(kModuleNames) ? kModuleNames[module] : "?";
  std::string line = "Zovra runtime error at ";
  line += module_name;
  line += ':';
  line += std::to_string(packed % kLinesPerModule);
  line += ": ";
  line += format_error_message(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void raise_error(std::string_view message, CodeLocation where) {
  runtime_error_report(message, where.packed);
  if (on_window_thread()) {
    std::fflush(stdout);
    _exit(101);
  }
  throw ThreadEndedByRuntimeError{};
}

void raise_internal_error(std::string_view message) { raise_error(message, CodeLocation::runtime()); }

void overflow_report(std::string_view operation, CodeLocation where) {
  std::string message = "attempt to ";
  message += operation;
  message += " with overflow";
  raise_error(message, where);
}

int64_t checked_add(int64_t a, int64_t b, CodeLocation where) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) overflow_report("add", where);
  return sum;
}

int64_t checked_sub(int64_t a, int64_t b, CodeLocation where) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) overflow_report("subtract", where);
  return difference;
}

void record_start_instant();  // text.cpp: the origin of clock()

void install_runtime_error_report() {
  record_start_instant();
  g_window_thread.store(std::this_thread::get_id());
}

bool on_window_thread() noexcept {
  const std::thread::id window = g_window_thread.load();
  // Before installation (early start-up, tools) every error is fatal to the process.
  return window == std::thread::id() || window == std::this_thread::get_id();
}

namespace {
std::atomic<void (*)()> g_finish_hook{nullptr};
}  // namespace

void set_finish_hook(void (*hook)()) {
  void (*unset)() = nullptr;
  g_finish_hook.compare_exchange_strong(unset, hook);
}

void finish_program() {
  if (void (*hook)() = g_finish_hook.exchange(nullptr)) hook();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace zv
