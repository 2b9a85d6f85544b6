// window/toasts.h — short notices in the bottom-right corner that go away after 3.5 seconds.
// toast() may be called from any thread, inside or outside the frame function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr double kToastSeconds = 3.5;  // how long a notice stays

// Queues a notice (also an empty one).
void toast(std::string_view text);
// Called by the window host after the frame function: removes expired notices, draws the rest
// over the window and asks for a frame within 0.5 s while any is shown.
void draw_toasts();

// How many notices were queued since the start: a tick between frames that queued one needs a
// frame to show it.
uint64_t toasts_queued();

// For tests: drops every notice whose expiry is not later than now (Unix seconds) and returns
// the texts left, oldest first.
std::vector<std::string> prune_toasts(double now);

}  // namespace zv
