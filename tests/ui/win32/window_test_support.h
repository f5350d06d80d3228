// What the window tests share: message pumping with a bounded wait, controls' places in their
// parent, and an answerer for the modal boxes a test opens on its own thread (a thread timer,
// which the boxes' modal loops dispatch, finds the box, reads what it shows and answers it).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace atualiza::ui::test_support {

// Dispatches the messages waiting for this thread.
void Pump();
// Pumps until `condition` holds; false when it has not after ten seconds.
bool PumpUntil(const std::function<bool()>& condition);

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child);
// The client area's size.
SIZE ClientSize(HWND window);
// Sizes `window` so that its client area is width x height.
void SetClientSize(HWND window, int width, int height);

// What a box showed.
struct SeenBox {
  std::wstring window_class;
  std::string caption;
  std::vector<std::string> texts;    // the visible static texts
  bool has_icon = false;             // a visible static showing an icon
  std::vector<std::string> buttons;  // the visible buttons' captions, left to right
  bool has_edit = false;
};

SeenBox Inspect(HWND box);

// Answers every box of the standard dialog class that opens on this thread while the object
// lives: records it, then runs `answer` on it.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::function<void(HWND box)> answer);
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  const std::vector<SeenBox>& Boxes() const { return boxes_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  void Look();

  std::function<void(HWND)> answer_;
  std::vector<SeenBox> boxes_;
  std::set<HWND> answered_;
  UINT_PTR timer_ = 0;
  BoxAnswerer* previous_ = nullptr;
};

// Answers: the button with this caption ("&" included), Escape on the focused control, the
// close button of the caption bar. Each fails the test when the box has no such way.
void ClickButton(HWND box, const std::string& caption);
void PressEscape(HWND box);
// Enter on the focused control: the default button answers.
void PressEnter(HWND box);
void CloseBox(HWND box);
// Types `text` into the box's edit field.
void TypeIntoField(HWND box, const std::string& text);

}  // namespace atualiza::ui::test_support
