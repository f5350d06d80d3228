// Puts a TPxProgressBar on screen as a child window of its own class ("TPxProgressBar"): the
// object owns the bar and the window, keeps the bar's bounds equal to the window's place in its
// parent (in both directions: a moved or sized window moves or sizes the bar, and a bar that
// changes its own bounds, as a change of Orientation does, moves the window), and copies the
// bar's pixel buffer to the window with SetDIBitsToDevice. A repaint the bar requests is carried
// out at once, through the window's device context, because the bar is moved from inside long
// blocking work during which no messages are dispatched; only the rows and columns that differ
// from what the window shows are copied, so a step of the position costs one block.
#pragma once

#include "platform/win32/text.h"
#include "ui/progress_bar.h"

namespace atualiza::ui {

class ProgressBarControl {
 public:
  // The window class every progress bar window belongs to.
  static constexpr wchar_t kClassName[] = L"TPxProgressBar";

  // A visible child of `parent` with the control identifier `id`, at the bar's default bounds.
  ProgressBarControl(HWND parent, int id);
  ~ProgressBarControl();
  ProgressBarControl(const ProgressBarControl&) = delete;
  ProgressBarControl& operator=(const ProgressBarControl&) = delete;

  HWND Window() const { return window_; }
  TPxProgressBar& Bar() { return bar_; }
  const TPxProgressBar& Bar() const { return bar_; }

  // Copies of the bar's buffer that reached the window (full paints and repaints of changes).
  int PaintCount() const { return paint_count_; }

  // Copies the bar's present buffer into `dc` at (0, 0), composing it first.
  void PaintTo(HDC dc);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Copies the area `area` of the bar's buffer (already composed) into `dc`.
  void Copy(HDC dc, const Rect& area);
  void FollowBar();
  void FollowWindow();
  // The bar's repaint request: paints the pixels that changed, synchronously.
  void RepaintChanges();

  TPxProgressBar bar_;
  HWND window_ = nullptr;
  // What was last copied to the window, to find what a repaint has to change.
  PixelBuffer on_screen_;
  bool on_screen_valid_ = false;
  bool following_ = false;  // a bounds change under way, so the other side does not echo it
  bool mouse_inside_ = false;
  int paint_count_ = 0;
};

}  // namespace atualiza::ui
