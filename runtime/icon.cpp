// runtime/icon.cpp — the set-once application icon slot. Uses the runtime only.
#include "runtime/icon.h"

#include <atomic>

namespace zv {

namespace embedded {
std::span<const unsigned char> app_icon_png() noexcept;
}

namespace {

struct IconBytes {
  const unsigned char* data;
  size_t size;
};

// Leaked on purpose: readers on any thread may hold the pointer until exit.
std::atomic<const IconBytes*> g_icon{nullptr};

}  // namespace

bool app_icon_store(std::span<const unsigned char> png) noexcept {
  if (g_icon.load(std::memory_order_acquire) != nullptr) return false;
  const IconBytes* fresh = new IconBytes{png.data(), png.size()};
  const IconBytes* expected = nullptr;
  if (g_icon.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

void app_icon() { app_icon_store(embedded::app_icon_png()); }

std::optional<std::span<const unsigned char>> app_icon_bytes() noexcept {
  const IconBytes* icon = g_icon.load(std::memory_order_acquire);
  if (icon == nullptr) return std::nullopt;
  return std::span<const unsigned char>(icon->data, icon->size);
}

}  // namespace zv
