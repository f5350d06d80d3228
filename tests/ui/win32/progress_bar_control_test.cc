// The progress bar control on Windows: the window shows the bar's pixel buffer (read back from
// the window's device context and through WM_PRINTCLIENT), a change of the position is on screen
// before any message is dispatched and costs one copy only when pixels changed, a hidden control
// copies nothing, and the window's place and the bar's bounds follow each other.
#include "ui/win32/progress_bar_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/progress_bar_design.h"
#include "window_test_support.h"

namespace {

namespace ui = atualiza::ui;
using ui::PixelBuffer;
using ui::ProgressBarControl;
using ui::Rect;
using ui::test_support::ChildRect;
using ui::test_support::Pump;

// A top-level window to hold the control.
class Parent {
 public:
  Parent() {
    window_ = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 600, 200,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  ~Parent() { ::DestroyWindow(window_); }
  HWND Handle() const { return window_; }

 private:
  HWND window_;
};

// Pixels of `width` x `height` drawn by `draw` into a memory device context, as 0x00RRGGBB.
template <typename Draw>
PixelBuffer Capture(int width, int height, Draw draw) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = ::CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  draw(dc);
  ::GdiFlush();
  PixelBuffer pixels(width, height);
  const auto* data = static_cast<const std::uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.SetPixel(x, y, data[y * width + x] & 0xFFFFFF);
  }
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return pixels;
}

// What the control's window shows on screen now.
PixelBuffer OnScreen(ProgressBarControl& control) {
  const int width = control.Bar().Width(), height = control.Bar().Height();
  return Capture(width, height, [&](HDC dc) {
    HDC window_dc = ::GetDC(control.Window());
    ::BitBlt(dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
    ::ReleaseDC(control.Window(), window_dc);
  });
}

// What the control paints when asked to print its client area.
PixelBuffer Printed(ProgressBarControl& control) {
  return Capture(control.Bar().Width(), control.Bar().Height(), [&](HDC dc) {
    ::SendMessageW(control.Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  });
}

TEST(ProgressBarControl, PrintsTheBarsBuffer) {
  Parent parent;
  ProgressBarControl control(parent.Handle(), 7);
  EXPECT_EQ(::GetDlgCtrlID(control.Window()), 7);
  EXPECT_EQ(::GetParent(control.Window()), parent.Handle());
  for (bool design : {false, true}) {
    SCOPED_TRACE(design ? "the updater's design" : "the bar's defaults");
    if (design) atualiza::app::ApplyProgressBarDesign(control.Bar());
    control.Bar().SetBounds(0, 0, 484, 16);
    for (int position : {0, 1, 37, 50, 99, 100}) {
      SCOPED_TRACE(position);
      control.Bar().SetPosition(position);
      const PixelBuffer printed = Printed(control);
      EXPECT_EQ(printed, control.Bar().Buffer());
      // Not a trivially equal picture: the frame and the background differ.
      EXPECT_NE(printed.Pixel(0, 0), printed.Pixel(5, 5));
    }
  }
}

TEST(ProgressBarControl, PositionChangesReachTheScreenWithoutMessages) {
  Parent parent;
  ProgressBarControl control(parent.Handle(), 1);
  atualiza::app::ApplyProgressBarDesign(control.Bar());
  control.Bar().SetBounds(0, 0, 484, 16);
  ::UpdateWindow(control.Window());
  ASSERT_EQ(OnScreen(control), control.Bar().Buffer());

  // No message is dispatched from here on: the bar is moved from inside blocking work.
  PixelBuffer before = control.Bar().Buffer();
  for (int position : {2, 3, 4, 10, 50, 51, 100, 100, 0}) {
    SCOPED_TRACE(position);
    const int paints = control.PaintCount();
    control.Bar().SetPosition(position);
    const PixelBuffer now = control.Bar().Buffer();
    EXPECT_EQ(OnScreen(control), now);
    // One copy for a change of the picture, none when the pixels stayed the same.
    EXPECT_EQ(control.PaintCount() - paints, now == before ? 0 : 1);
    before = now;
  }
  EXPECT_GT(control.PaintCount(), 3);
}

TEST(ProgressBarControl, AHiddenControlCopiesNothingAndIsPaintedWhenShown) {
  Parent parent;
  ProgressBarControl control(parent.Handle(), 1);
  control.Bar().SetBounds(0, 0, 200, 16);
  control.Bar().SetPosition(0);
  ::UpdateWindow(control.Window());
  ::ShowWindow(control.Window(), SW_HIDE);
  const int paints = control.PaintCount();
  control.Bar().SetPosition(80);
  EXPECT_EQ(control.PaintCount(), paints);
  ::ShowWindow(control.Window(), SW_SHOW);
  ::UpdateWindow(control.Window());
  EXPECT_GT(control.PaintCount(), paints);
  EXPECT_EQ(OnScreen(control), control.Bar().Buffer());
}

TEST(ProgressBarControl, WindowAndBarBoundsFollowEachOther) {
  Parent parent;
  ProgressBarControl control(parent.Handle(), 1);
  const auto window_rect = [&] {
    const RECT rect = ChildRect(control.Window());
    return Rect{rect.left, rect.top, rect.right, rect.bottom};
  };
  EXPECT_EQ(window_rect(), control.Bar().BoundsRect());  // the bar's defaults at creation

  ::MoveWindow(control.Window(), 10, 20, 300, 18, TRUE);
  EXPECT_EQ(control.Bar().BoundsRect(), (Rect{10, 20, 310, 38}));

  control.Bar().SetBounds(5, 6, 150, 12);
  EXPECT_EQ(window_rect(), (Rect{5, 6, 155, 18}));

  // A bar that stands up swaps its width and height, and the window follows.
  control.Bar().SetOrientation(ui::voVertical);
  EXPECT_EQ(window_rect(), (Rect{5, 6, 17, 156}));
  Pump();
  EXPECT_EQ(Printed(control), control.Bar().Buffer());
}

}  // namespace
