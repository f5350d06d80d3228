#include "ui/colors.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace atualiza::ui {
namespace {

// The colours of a default Windows 10 desktop.
constexpr std::array<TColor, kSystemColorCount> kDefaultSystemColors = {
    RgbColor(200, 200, 200),  // scroll bar
    RgbColor(0, 0, 0),        // desktop background
    RgbColor(153, 180, 209),  // active caption
    RgbColor(191, 205, 219),  // inactive caption
    RgbColor(240, 240, 240),  // menu
    RgbColor(255, 255, 255),  // window
    RgbColor(100, 100, 100),  // window frame
    RgbColor(0, 0, 0),        // menu text
    RgbColor(0, 0, 0),        // window text
    RgbColor(0, 0, 0),        // caption text
    RgbColor(180, 180, 180),  // active border
    RgbColor(244, 247, 252),  // inactive border
    RgbColor(171, 171, 171),  // application workspace
    RgbColor(0, 120, 215),    // highlight
    RgbColor(255, 255, 255),  // highlight text
    RgbColor(240, 240, 240),  // button face
    RgbColor(160, 160, 160),  // button shadow
    RgbColor(109, 109, 109),  // grey text
    RgbColor(0, 0, 0),        // button text
    RgbColor(0, 0, 0),        // inactive caption text
    RgbColor(255, 255, 255),  // button highlight
    RgbColor(105, 105, 105),  // 3-D dark shadow
    RgbColor(227, 227, 227),  // 3-D light
    RgbColor(0, 0, 0),        // tooltip text
    RgbColor(255, 255, 225),  // tooltip background
    RgbColor(0, 0, 0),        // (unused index)
    RgbColor(0, 102, 204),    // hot-tracked item
    RgbColor(185, 209, 234),  // gradient of the active caption
    RgbColor(215, 228, 242),  // gradient of the inactive caption
    RgbColor(51, 153, 255),   // highlighted menu item
    RgbColor(240, 240, 240),  // menu bar
};

struct SystemColors {
  std::mutex mutex;
  std::array<TColor, kSystemColorCount> table = kDefaultSystemColors;
  std::vector<std::pair<int, std::function<void()>>> listeners;
  int next_id = 1;
};

SystemColors& State() {
  static SystemColors state;
  return state;
}

}  // namespace

TColor SystemColor(int index) {
  if (index < 0 || index >= kSystemColorCount) return clBlack;
  SystemColors& state = State();
  std::lock_guard lock(state.mutex);
  return state.table[static_cast<std::size_t>(index)];
}

TColor ResolveColor(TColor color) {
  if (IsSystemColor(color)) return SystemColor(color & 0xFF);
  return color & 0x00FFFFFF;
}

std::uint32_t ColorToPixel(TColor color) {
  const TColor plain = ResolveColor(color);
  return (static_cast<std::uint32_t>(RedOf(plain)) << 16) |
         (static_cast<std::uint32_t>(GreenOf(plain)) << 8) |
         static_cast<std::uint32_t>(BlueOf(plain));
}

void SetSystemColor(int index, TColor color) {
  if (index < 0 || index >= kSystemColorCount) return;
  const TColor plain = ResolveColor(color);
  SystemColors& state = State();
  std::lock_guard lock(state.mutex);
  state.table[static_cast<std::size_t>(index)] = plain;
}

void ResetSystemColors() {
  SystemColors& state = State();
  std::lock_guard lock(state.mutex);
  state.table = kDefaultSystemColors;
}

int AddSystemColorsListener(std::function<void()> listener) {
  SystemColors& state = State();
  std::lock_guard lock(state.mutex);
  const int id = state.next_id++;
  state.listeners.emplace_back(id, std::move(listener));
  return id;
}

void RemoveSystemColorsListener(int id) {
  SystemColors& state = State();
  std::lock_guard lock(state.mutex);
  std::erase_if(state.listeners, [id](const auto& entry) { return entry.first == id; });
}

void NotifySystemColorsChanged() {
  SystemColors& state = State();
  std::vector<int> ids;
  {
    std::lock_guard lock(state.mutex);
    for (const auto& entry : state.listeners) ids.push_back(entry.first);
  }
  // Listeners run without the lock; one that is removed by an earlier listener is skipped.
  for (int id : ids) {
    std::function<void()> listener;
    {
      std::lock_guard lock(state.mutex);
      for (const auto& entry : state.listeners) {
        if (entry.first == id) listener = entry.second;
      }
    }
    if (listener) listener();
  }
}

}  // namespace atualiza::ui
