// window/toasts.cpp — the process-wide toast list and its overlay. toast() runs on any thread;
// draw_toasts() on the window thread, holding the list's lock while it draws.

#include "window/toasts.h"

#include <algorithm>
#include <cfloat>
#include <mutex>

#include "runtime/text.h"
#include "window/toolkit.h"

namespace zv {

namespace {

constexpr float kAnchorRight = 18, kAnchorBottom = 40;  // from the window's bottom-right corner
constexpr float kPadX = 14, kPadY = 10;                 // inner margin of a box
constexpr float kRounding = 10;
constexpr float kGap = 6;             // space after each box
constexpr float kMaxTextWidth = 380;  // longer notices wrap
constexpr double kRedrawSeconds = 0.5;

constexpr DropShadow kToastShadow{0, 6, 18, 0, Color{0, 0, 0, 90}};

struct Toast {
  std::string text;
  double expiry;  // Unix seconds
};

struct ToastList {
  std::mutex lock;
  std::vector<Toast> entries;
  uint64_t queued = 0;
};

ToastList& toasts() {
  static ToastList* leaked = new ToastList();  // lives until exit
  return *leaked;
}

// Under the lock.
void prune_locked(ToastList& list, double now) {
  std::erase_if(list.entries, [now](const Toast& t) { return !(t.expiry > now); });
}

}  // namespace

void toast(std::string_view text) {
  const double expiry = unix_time() + kToastSeconds;
  ToastList& list = toasts();
  std::lock_guard<std::mutex> hold(list.lock);
  list.entries.push_back({std::string(text), expiry});
  ++list.queued;
}

uint64_t toasts_queued() {
  ToastList& list = toasts();
  std::lock_guard<std::mutex> hold(list.lock);
  return list.queued;
}

std::vector<std::string> prune_toasts(double now) {
  ToastList& list = toasts();
  std::lock_guard<std::mutex> hold(list.lock);
  prune_locked(list, now);
  std::vector<std::string> left;
  for (const Toast& t : list.entries) left.push_back(t.text);
  return left;
}

void draw_toasts() {
  const double now = unix_time();
  ToastList& list = toasts();
  std::lock_guard<std::mutex> hold(list.lock);
  prune_locked(list, now);
  if (list.entries.empty()) return;

  const TextStyleSpec body = text_style(TextStyle::Body);
  ImFont* const font = font_at(body.family, body.size);
  struct Box {
    ImVec2 text_size;
    float width;
  };
  std::vector<Box> boxes;
  boxes.reserve(list.entries.size());
  float widest = 0, total = 0;
  for (const Toast& t : list.entries) {
    const float line = text_size(font, body.size, t.text).x;
    const float wrap = std::min(line, kMaxTextWidth);
    // Wrap a hair wider than the measured line so a line that fits is never broken.
    const ImVec2 size = text_size(font, body.size, t.text, wrap + 0.5f);
    const float width = std::max(wrap, size.x) + 2 * kPadX;
    boxes.push_back({ImVec2(wrap, size.y), width});
    widest = std::max(widest, width);
    total += size.y + 2 * kPadY + kGap;
  }

  // The stack's bottom-right corner sits at the anchor; boxes are left-aligned in it.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float left = display.x - kAnchorRight - widest;
  float y = display.y - kAnchorBottom - total;
  ImDrawList* const draw = ImGui::GetForegroundDrawList();
  for (size_t i = 0; i < list.entries.size(); ++i) {
    const std::string& text = list.entries[i].text;
    const Box& box = boxes[i];
    const ImRect r(left, y, left + box.width, y + box.text_size.y + 2 * kPadY);
    draw_shadow(draw, r, kRounding, kToastShadow);
    draw->AddRectFilled(r.Min, r.Max, to_imgui(kCardFill.pick()), kRounding);
    draw->AddRect(r.Min, r.Max, to_imgui(kContainerBorder.pick()), kRounding, 0, 1);
    add_text(draw, font, body.size, ImVec2(r.Min.x + kPadX, r.Min.y + kPadY), to_imgui(kPlainText.pick()), text,
             box.text_size.x + 0.5f);
    y = r.Max.y + kGap;
  }
  repaint_within(kRedrawSeconds);
}

}  // namespace zv
