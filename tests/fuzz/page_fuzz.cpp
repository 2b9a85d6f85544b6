// The page format on any bytes: every line of the text gets exactly one model line, the task
// counts hold together, and ticking one line keeps every other line byte for byte. The last
// bytes choose the line to tick.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "studio/canvas.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(text.substr(from));
  return out;
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zv::fuzz::let_runtime_errors_throw();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int64_t index = input.ConsumeIntegralInRange<int64_t>(-1, 64);
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::vector<std::string_view> lines = pieces(text);

  const zv::PageModel page = zv::page_model(text);
  check(page.lines.size() == lines.size());
  check(0 <= page.done && page.done <= page.total);
  int64_t tasks = 0;
  for (size_t i = 0; i < page.lines.size(); ++i) {
    const zv::PageLine& line = page.lines[i];
    if (line.kind == zv::PageLineKind::Task) ++tasks;
    check(page.fill(line) >= 0 && page.fill(line) <= 1);
    if (line.kind == zv::PageLineKind::Board) check(line.run >= 1);
    // A metric run covers its lines once: each one's place follows the one before.
    if (line.kind == zv::PageLineKind::Metric && line.column > 0) {
      check(i > 0 && page.lines[i - 1].kind == zv::PageLineKind::Metric && page.lines[i - 1].column + 1 == line.column);
    }
  }
  check(tasks == page.total);

  const std::string toggled = zv::toggled_task_text(text, index);
  const std::vector<std::string_view> after = pieces(toggled);
  check(after.size() == lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (int64_t(i) != index) check(after[i] == lines[i]);
  }
  return 0;
}
