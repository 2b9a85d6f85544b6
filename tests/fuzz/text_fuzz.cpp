// The text helpers on any bytes: lossy UTF-8 is valid UTF-8, and the readers, cutters and
// case changes never crash. The first bytes choose the numbers and separators.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "runtime/error.h"
#include "tests/fuzz/fuzz_support.h"
#include "runtime/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::let_runtime_errors_throw();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int64_t from = input.ConsumeIntegral<int64_t>();
  const int64_t to = input.ConsumeIntegral<int64_t>();
  const int64_t decimals = input.ConsumeIntegralInRange<int64_t>(-2, 400);
  const std::string separator = input.ConsumeRandomLengthString(4);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const std::string clean = zv::utf8_lossy(bytes);
  if (!zv::utf8_valid(clean)) __builtin_trap();
  if (zv::utf8_valid(bytes) && clean != bytes) __builtin_trap();
  (void)zv::utf8_length(clean);
  (void)zv::trim(zv::value_from_str(bytes));
  (void)zv::substring(bytes, from, to);
  (void)zv::clean_name(bytes);
  (void)zv::lower_case(clean);
  (void)zv::upper_case(clean);
  (void)zv::replace(bytes, separator, "x");
  (void)zv::text_to_int(bytes, 0);
  (void)zv::float_or_zero(bytes);
  (void)zv::number_to_text(zv::float_or_zero(bytes), decimals);
  const zv::StrValue shared = zv::value_from_str(bytes);
  const size_t a = size_t(from) % (bytes.size() + 1), b = size_t(to) % (bytes.size() + 1);
  (void)zv::share_range(shared, std::min(a, b), std::max(a, b));  // its callers keep from <= to
  // These raise on text that isn't a number or a field that isn't there: runtime errors, not faults.
  try { (void)zv::read_int(bytes); } catch (const zv::ThreadEndedByRuntimeError&) {}
  try { (void)zv::read_float(bytes); } catch (const zv::ThreadEndedByRuntimeError&) {}
  try { (void)zv::field_at(shared, separator, from % 8); } catch (const zv::ThreadEndedByRuntimeError&) {}
  return 0;
}
