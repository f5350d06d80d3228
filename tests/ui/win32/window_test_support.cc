/*
 * Provides the window tests' message pumping, control geometry and modal-box answering. A
 * BoxAnswerer makes itself the thread's current answerer and starts a 20 ms thread timer, which a
 * box's modal loop dispatches to Tick; Tick calls Look on the current answerer. Look finds a
 * visible, not yet answered dialog on this thread, records it through Inspect, then runs the
 * test's answer. Answerers nest: each keeps the one before it and restores it when destroyed, so
 * they must end in reverse order. The answer helpers post their messages, so the box's own loop
 * handles them after Look returns.
 */
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "support/wait_for.h"
#include "ui/win32/message_pump.h"
#include "ui/win32/window_text.h"

namespace atualiza::ui::test_support {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// The answerer that Tick serves; the timer callback carries no object, so it is reached through
// this per-thread pointer.
thread_local BoxAnswerer* current_answerer = nullptr;

// EnumChildWindows also visits children's children, so nested controls are listed too.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  ::EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

bool ClassIs(HWND window, const wchar_t* name) {
  return ::lstrcmpiW(ClassName(window).c_str(), name) == 0;
}

// An empty `text` matches any text; the first visible child of the class wins.
HWND FindChild(HWND box, const wchar_t* window_class, const std::string& text) {
  for (HWND child : Children(box)) {
    if (ClassIs(child, window_class) && ::IsWindowVisible(child) &&
        (text.empty() || WindowTextUtf8(child) == text)) {
      return child;
    }
  }
  return nullptr;
}

}  // namespace

void Pump() { PumpPendingMessages(nullptr); }

// Each try pumps first, so the condition sees what the dispatched messages did; tries repeat every
// 5 ms for up to ten seconds.
bool PumpUntil(const std::function<bool()>& condition) {
  return testing::WaitFor(
      [&] {
        Pump();
        return condition();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(5));
}

RECT ChildRect(HWND child) {
  RECT rect;
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

SIZE ClientSize(HWND window) {
  RECT client;
  ::GetClientRect(window, &client);
  return {client.right, client.bottom};
}

// Keeps the frame's border and caption on top of the wanted client size: a 500x300 frame around a
// 484x261 client, sized to 400x200, becomes 416x239.
void SetClientSize(HWND window, int width, int height) {
  RECT frame;
  ::GetWindowRect(window, &frame);
  const SIZE client = ClientSize(window);
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + width - client.cx,
                 frame.bottom - frame.top + height - client.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

SeenBox Inspect(HWND box) {
  SeenBox seen;
  seen.window_class = ClassName(box);
  seen.caption = WindowTextUtf8(box);
  std::vector<std::pair<LONG, std::string>> buttons;
  for (HWND child : Children(box)) {
    if (!::IsWindowVisible(child)) continue;
    if (ClassIs(child, L"Static")) {
      const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
      if ((style & SS_TYPEMASK) == SS_ICON) {
        // Or-ed, so any one visible icon static is enough.
        seen.has_icon = seen.has_icon || ::SendMessageW(child, STM_GETICON, 0, 0) != 0;
      } else if (!WindowText(child).empty()) {
        seen.texts.push_back(WindowTextUtf8(child));
      }
    } else if (ClassIs(child, L"Button")) {
      RECT rect;
      ::GetWindowRect(child, &rect);
      buttons.emplace_back(rect.left, WindowTextUtf8(child));
    } else if (ClassIs(child, L"Edit")) {
      seen.has_edit = true;
    }
  }
  // Orders the buttons by screen left edge; stable, so equal edges keep enumeration order.
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& button : buttons) seen.buttons.push_back(std::move(button.second));
  return seen;
}

BoxAnswerer::BoxAnswerer(std::function<void(HWND box)> answer)
    : answer_(std::move(answer)), previous_(current_answerer) {
  current_answerer = this;
  // With no window the timer is the thread's, and any message loop on this thread dispatches it,
  // the boxes' modal loops included.
  timer_ = ::SetTimer(nullptr, 0, 20, &Tick);
}

BoxAnswerer::~BoxAnswerer() {
  ::KillTimer(nullptr, timer_);
  current_answerer = previous_;
}

void CALLBACK BoxAnswerer::Tick(HWND, UINT, UINT_PTR, DWORD) {
  if (current_answerer != nullptr) current_answerer->Look();
}

void BoxAnswerer::Look() {
  struct Search {
    std::set<HWND>* answered;
    HWND found = nullptr;
  } search{&answered_};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM data) {
        auto* search = reinterpret_cast<Search*>(data);
        if (::IsWindowVisible(window) && ClassIs(window, L"#32770") &&
            search->answered->count(window) == 0) {
          search->found = window;
          // Stops at the first match, so one box is answered per tick.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return;
  // Marked before answering, so a box still visible on the next tick is not recorded or answered
  // twice.
  answered_.insert(search.found);
  boxes_.push_back(Inspect(search.found));
  answer_(search.found);
}

void ClickButton(HWND box, const std::string& caption) {
  HWND button = FindChild(box, L"Button", caption);
  ASSERT_NE(button, nullptr) << "no button \"" << caption << "\"";
  ::PostMessageW(button, BM_CLICK, 0, 0);
}

// A key pressed on the box's focused control, as the box's modal loop receives it.
void PressKey(HWND box, WPARAM key) {
  // Goes to the focused control when it lies inside the box, otherwise to the box itself.
  HWND focus = ::GetFocus();
  ::PostMessageW(focus != nullptr && ::IsChild(box, focus) ? focus : box, WM_KEYDOWN, key, 1);
}

void PressEscape(HWND box) { PressKey(box, VK_ESCAPE); }

void PressEnter(HWND box) { PressKey(box, VK_RETURN); }

void CloseBox(HWND box) { ::PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); }

void TypeIntoField(HWND box, const std::string& text) {
  HWND field = FindChild(box, L"Edit", "");
  ASSERT_NE(field, nullptr) << "no edit field";
  ::SetWindowTextW(field, Widen(text).c_str());
}

}  // namespace atualiza::ui::test_support
