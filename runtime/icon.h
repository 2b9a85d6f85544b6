// runtime/icon.h — the application icon: one process-wide, set-once slot holding the embedded
// PNG (256×256, 8-bit RGB). The window reads it for the window icon and the logo widget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace zv {

// Stores the embedded icon; only the first call of the process fills the slot.
void app_icon();
// Fills the slot with these bytes unless it is filled already (the bytes must outlive the
// process). Returns whether this call filled it. app_icon() is this with the embedded PNG.
bool app_icon_store(std::span<const unsigned char> png) noexcept;
// The stored PNG, or nothing before app_icon(). Safe on any thread.
std::optional<std::span<const unsigned char>> app_icon_bytes() noexcept;

}  // namespace zv
