/*
 * Registers the bar's window class once, creates the child window and redirects its window
 * procedure to the object. The window is then tied to the TPxProgressBar in both directions
 * through the bar's repaint and bounds hooks. WM_PAINT composes the bar and copies it whole, while
 * the bar's repaint requests copy only what differs from on_screen_, the last buffer known to be
 * on the window. following_ stops a bounds change on one side from echoing back from the other.
 */
#include "ui/win32/progress_bar_control.h"

namespace atualiza::ui {
namespace {

// The lambda runs on the first call only; every later control reuses the class.
void RegisterClassOnce() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // No background brush: the bar covers its whole rectangle at every paint.
    window_class.lpszClassName = ProgressBarControl::kClassName;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

ProgressBarControl::ProgressBarControl(HWND parent, int id) {
  RegisterClassOnce();
  // The window procedure is the class's default until the object is attached, so the messages
  // of creation need no object.
  window_ = ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, bar_.Left(), bar_.Top(),
                              bar_.Width(), bar_.Height(), parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  // The hooks capture this, which is why the destructor clears them before it destroys the window.
  bar_.SetRepaintHook([this] { RepaintChanges(); });
  bar_.SetBoundsHook([this] { FollowBar(); });
}

ProgressBarControl::~ProgressBarControl() {
  bar_.SetRepaintHook(nullptr);
  bar_.SetBoundsHook(nullptr);
  // Restoring DefWindowProcW and clearing the user data before DestroyWindow keeps the messages of
  // destruction away from Handle.
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

LRESULT CALLBACK ProgressBarControl::WindowProc(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  auto* control = reinterpret_cast<ProgressBarControl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive with no object attached get the default handling.
  if (control == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return control->Handle(message, wparam, lparam);
}

LRESULT ProgressBarControl::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window_, &paint);
      bar_.Paint();
      // An empty buffer gives an empty area, and Copy then draws nothing.
      Copy(dc, bar_.Buffer().Empty() ? Rect{} : Rect{0, 0, bar_.Width(), bar_.Height()});
      // What the window now shows: the whole buffer after a paint of the whole window; after a
      // partial expose the rest is not known.
      RECT client;
      ::GetClientRect(window_, &client);
      // Example: with a 484 x 16 client, rcPaint {0, 0, 484, 16} marks the buffer as shown, but
      // rcPaint {100, 0, 200, 16} does not, so the next repaint copies everything.
      on_screen_valid_ = paint.rcPaint.left <= 0 && paint.rcPaint.top <= 0 &&
                         paint.rcPaint.right >= client.right &&
                         paint.rcPaint.bottom >= client.bottom;
      if (on_screen_valid_) on_screen_ = bar_.Buffer();
      ::EndPaint(window_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintTo(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const auto* place = reinterpret_cast<const WINDOWPOS*>(lparam);
      // After a size change or a hide, the window's pixels are unknown.
      if (!(place->flags & SWP_NOSIZE)) on_screen_valid_ = false;
      if (place->flags & SWP_HIDEWINDOW) on_screen_valid_ = false;
      FollowWindow();
      return 0;
    }
    case WM_MOUSEMOVE:
      // TME_LEAVE is armed once per entry, because a WM_MOUSELEAVE ends the tracking; the flag
      // also makes the bar hear one MouseEntered per entry.
      if (!mouse_inside_) {
        mouse_inside_ = true;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window_, 0};
        ::TrackMouseEvent(&track);
        bar_.MouseEntered();
      }
      return 0;
    case WM_MOUSELEAVE:
      mouse_inside_ = false;
      bar_.MouseLeft();
      return 0;
    case WM_SYSCOLORCHANGE:
      bar_.SystemColorsChanged();
      return 0;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void ProgressBarControl::PaintTo(HDC dc) {
  bar_.Paint();
  if (!bar_.Buffer().Empty()) Copy(dc, {0, 0, bar_.Buffer().Width(), bar_.Buffer().Height()});
}

void ProgressBarControl::Copy(HDC dc, const Rect& area) {
  const PixelBuffer& buffer = bar_.Buffer();
  if (area.Empty() || buffer.Empty()) return;
  // The buffer's 0x00RRGGBB pixels are a top-down 32-bit DIB as they lie in memory.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = buffer.Width();
  // The negative height makes the DIB top-down, so row 0 of the buffer is drawn at the top.
  info.bmiHeader.biHeight = -buffer.Height();
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // With a top-down DIB the source rows are counted from the top, and all scan lines are given.
  ::SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(area.Width()),
                      static_cast<DWORD>(area.Height()), area.left, area.top, 0,
                      static_cast<UINT>(buffer.Height()), buffer.Data(), &info, DIB_RGB_COLORS);
  ++paint_count_;
}

void ProgressBarControl::RepaintChanges() {
  // A hidden window is skipped; the next WM_PAINT shows the bar.
  if (window_ == nullptr || !::IsWindowVisible(window_)) return;
  bar_.Paint();
  const PixelBuffer& buffer = bar_.Buffer();
  // Only a valid snapshot of the same size can be compared; otherwise the whole buffer is copied.
  // An empty area means the window already shows the buffer, so nothing is drawn or counted.
  const bool comparable = on_screen_valid_ && on_screen_.Width() == buffer.Width() &&
                          on_screen_.Height() == buffer.Height();
  const Rect changed =
      comparable ? ChangedArea(on_screen_, buffer) : Rect{0, 0, buffer.Width(), buffer.Height()};
  if (changed.Empty()) return;
  HDC dc = ::GetDC(window_);
  Copy(dc, changed);
  ::ReleaseDC(window_, dc);
  // The window now matches the whole buffer, so the snapshot is valid again.
  on_screen_ = buffer;
  on_screen_valid_ = true;
}

void ProgressBarControl::FollowBar() {
  // MoveWindow sends WM_WINDOWPOSCHANGED at once. Its FollowWindow returns on following_ instead
  // of setting the bar's bounds back.
  if (following_ || window_ == nullptr) return;
  following_ = true;
  ::MoveWindow(window_, bar_.Left(), bar_.Top(), bar_.Width(), bar_.Height(), TRUE);
  following_ = false;
}

void ProgressBarControl::FollowWindow() {
  if (following_) return;
  RECT place;
  ::GetWindowRect(window_, &place);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(window_), reinterpret_cast<POINT*>(&place), 2);
  following_ = true;
  // SetBounds may fire the bounds hook; FollowBar then sees following_ set and leaves the window
  // where it is.
  bar_.SetBounds(place.left, place.top, place.right - place.left, place.bottom - place.top);
  following_ = false;
}

}  // namespace atualiza::ui
