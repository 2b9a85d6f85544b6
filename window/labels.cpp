// window/labels.cpp — the label registry's two per-thread lists. Window thread only.

#include "window/labels.h"

#include <atomic>

#include "runtime/text.h"

namespace zv {

namespace {

// Shared by all threads, unlike the lists. Relaxed access is enough because the flag does not
// announce any other data.
std::atomic<bool> g_script_active{false};
thread_local std::vector<LabelEntry> t_current;
thread_local std::vector<LabelEntry> t_previous;

}  // namespace

bool script_active() noexcept { return g_script_active.load(std::memory_order_relaxed); }
void set_script_active(bool active) noexcept { g_script_active.store(active, std::memory_order_relaxed); }

void register_label(std::string_view text, Rect rect) {
  if (!script_active()) return;
  // Written as negated comparisons so that a NaN width or height is rejected too.
  if (!(rect.width() > 0) || !(rect.height() > 0)) return;
  t_current.push_back({std::string(trim_view(text)), rect});
}

void label_turnover() {
  // Swapping keeps the storage of both lists for reuse in later frames.
  t_previous.swap(t_current);
  t_current.clear();
}

const std::vector<LabelEntry>& previous_labels() noexcept { return t_previous; }

}  // namespace zv
