#include "ui/win32/main_window.h"

#include <algorithm>

#include "ui/win32/message_pump.h"
#include "ui/win32/window_text.h"
#include "ui/win32/windows_api.h"

namespace atualiza::ui {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// Posted to the window: the first-show work, once the window is on screen; the hourglass taken
// away once the window's loop runs again.
constexpr UINT kFirstShowMessage = WM_APP + 1;
constexpr UINT kBusyCursorMessage = WM_APP + 2;

// Height -11: 8 points at 96 dots per inch, the design's fonts.
HFONT DesignFont(const wchar_t* family, DWORD pitch) {
  return ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       pitch | FF_DONTCARE, family);
}

HICON ProgramIcon(int size) {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size,
                                         size, LR_DEFAULTCOLOR));
}

void RegisterClassOnce() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.hIcon = ProgramIcon(::GetSystemMetrics(SM_CXICON));
    window_class.hIconSm = ProgramIcon(::GetSystemMetrics(SM_CXSMICON));
    window_class.lpszClassName = MainWindow::kClassName;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

HWND Child(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD style,
           DWORD ex_style, int id, int x, int y, int width, int height, HFONT font) {
  HWND child = ::CreateWindowExW(
      ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

// A line for the edit control: its line breaks are "\r\n".
std::wstring EditLine(const std::string& line) {
  std::wstring text;
  for (wchar_t c : Widen(line)) {
    if (c == L'\r') continue;
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return text;
}

}  // namespace

MainWindow::MainWindow() {
  RegisterClassOnce();
  window_font_ = DesignFont(L"Tahoma", VARIABLE_PITCH);
  log_font_ = DesignFont(L"Courier New", FIXED_PITCH);

  HMENU bar = ::CreateMenu();
  menu_ = ::CreatePopupMenu();
  ::AppendMenuW(menu_, MF_STRING, kInventoryCommand, L"Lista de executaveis");
  ::AppendMenuW(menu_, MF_STRING, kQuitCommand, L"Encerra");
  ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(menu_), L"Sistema");

  // Title, system menu and close button; sizable, always on top.
  constexpr DWORD kStyle =
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
  constexpr DWORD kExStyle = WS_EX_TOPMOST;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, kStyle, TRUE, kExStyle);
  window_ = ::CreateWindowExW(kExStyle, kClassName, Widen(kMainWindowCaption).c_str(), kStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, bar, ::GetModuleHandleW(nullptr),
                              nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  CreateControls();

  // The menu bar may take more than the one line AdjustWindowRectEx allowed for: the client area
  // is what must come out at the design's size.
  RECT client;
  ::GetClientRect(window_, &client);
  ::GetWindowRect(window_, &frame);
  const int width = frame.right - frame.left + kClientWidth - client.right;
  const int height = frame.bottom - frame.top + kClientHeight - client.bottom;
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut();
}

MainWindow::~MainWindow() {
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  progress_bar_.reset();
  ::DestroyWindow(window_);
  ::DeleteObject(window_font_);
  ::DeleteObject(log_font_);
  if (busy_cursor_shown_) ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}

void MainWindow::CreateControls() {
  button_ = Child(window_, L"BUTTON", L"Atualiza", BS_PUSHBUTTON | WS_TABSTOP, 0, kButtonId, 192, 8,
                  100, 35, window_font_);
  // Word-wrapped, always with its vertical scroll bar, no horizontal one.
  log_ = Child(window_, L"EDIT", L"",
               ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
               WS_EX_CLIENTEDGE, kLogId, 0, 51, kClientWidth, kLogHeight, log_font_);
  ::SendMessageW(log_, EM_SETLIMITTEXT, 0, 0);  // no limit but memory's
  progress_bar_ = std::make_unique<ProgressBarControl>(window_, kProgressBarId);
  progress_bar_->Bar().SetBounds(0, 201, kClientWidth, kProgressBarHeight);
  // Placed by the layout, not by the status bar's own rule; no size grip.
  status_bar_ = Child(window_, STATUSCLASSNAMEW, L"", CCS_NOPARENTALIGN | CCS_NORESIZE, 0,
                      kStatusBarId, 0, 217, kClientWidth, kStatusBarHeight, window_font_);
  int edges[kPanelCount];
  for (int i = 0; i < kPanelCount; ++i) edges[i] = (i + 1) * kPanelWidth;
  ::SendMessageW(status_bar_, SB_SETPARTS, kPanelCount, reinterpret_cast<LPARAM>(edges));
  SetPanelText(0, "Versão");
}

void MainWindow::LayOut() {
  RECT client;
  ::GetClientRect(window_, &client);
  const int width = client.right;
  int bottom = client.bottom;
  bottom -= kStatusBarHeight;
  ::MoveWindow(status_bar_, 0, bottom, width, kStatusBarHeight, TRUE);
  bottom -= kProgressBarHeight;
  ::MoveWindow(progress_bar_->Window(), 0, bottom, width, kProgressBarHeight, TRUE);
  bottom -= kLogHeight;
  ::MoveWindow(log_, 0, bottom, width, kLogHeight, TRUE);
}

void MainWindow::Show() {
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
  ::SetFocus(button_);
}

void MainWindow::Close() {
  ::ShowWindow(window_, SW_HIDE);
  if (quit_on_close_) ::PostQuitMessage(0);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) LayOut();
      return 0;
    case WM_SHOWWINDOW:
      if (wparam && !shown_) {
        shown_ = true;
        // After the window is on screen: a box shown by the first-show work has the window
        // below it.
        ::PostMessageW(window_, kFirstShowMessage, 0, 0);
      }
      break;
    case kFirstShowMessage:
      if (on_first_show) on_first_show();
      return 0;
    case kBusyCursorMessage:
      ShowBusyCursor();
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == kButtonId && HIWORD(wparam) == BN_CLICKED) {
        if (on_button) on_button();
      } else if (id == kInventoryCommand && lparam == 0) {
        if (on_inventory) on_inventory();
      } else if (id == kQuitCommand && lparam == 0) {
        if (on_quit) on_quit();
      }
      return 0;
    }
    case WM_CLOSE:
      // Closing in the middle of a handler (a pumped close button during an update run) is the
      // handler's to decide; nothing is destroyed under it.
      if (!on_close || on_close()) Close();
      return 0;
    case WM_CTLCOLORSTATIC:
      // The read-only log keeps the white of a text field rather than the dialog grey.
      if (reinterpret_cast<HWND>(lparam) == log_) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_SETCURSOR:
      if (busy_cursor_shown_) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // Keyboard focus back on the button when the window is activated without a focused control.
      if (LOWORD(wparam) != WA_INACTIVE && ::GetFocus() == nullptr) ::SetFocus(button_);
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

// --- The log, the button, the panels ---------------------------------------------------------

void MainWindow::ClearLog() { ::SetWindowTextW(log_, L""); }

void MainWindow::AddLogLine(const std::string& line) {
  // As a plain-text log does: the first line of an empty log fills its first (empty) line, every
  // later one starts a new line.
  const int length = ::GetWindowTextLengthW(log_);
  std::wstring text = (length > 0 ? L"\r\n" : L"") + EditLine(line);
  ::SendMessageW(log_, EM_SETSEL, length, length);
  ::SendMessageW(log_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  ::SendMessageW(log_, EM_SCROLLCARET, 0, 0);
}

std::vector<std::string> MainWindow::LogLines() const {
  std::vector<std::string> lines;
  const std::wstring text = WindowText(log_);
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(L"\r\n", start);
    lines.push_back(Narrow(std::wstring_view(text).substr(start, end - start)));
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  return lines;
}

void MainWindow::SetButtonEnabled(bool enabled) { ::EnableWindow(button_, enabled); }

void MainWindow::SetPanelText(int index, const std::string& text) {
  ::SendMessageW(status_bar_, SB_SETTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

std::string MainWindow::PanelText(int index) const {
  const LRESULT length =
      LOWORD(::SendMessageW(status_bar_, SB_GETTEXTLENGTHW, static_cast<WPARAM>(index), 0));
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(status_bar_, SB_GETTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

// --- Messages and the hourglass --------------------------------------------------------------

void MainWindow::ProcessMessages() {
  ShowBusyCursor();
  PumpPendingMessages(window_);
}

void MainWindow::RequestBusyCursor() { ++busy_cursor_requests_; }

void MainWindow::ReleaseBusyCursor() {
  if (busy_cursor_requests_ > 0) --busy_cursor_requests_;
  if (busy_cursor_requests_ == 0) ::PostMessageW(window_, kBusyCursorMessage, 0, 0);
}

void MainWindow::ShowBusyCursor() {
  const bool wanted = busy_cursor_requests_ > 0;
  if (wanted == busy_cursor_shown_) return;
  busy_cursor_shown_ = wanted;
  // The next WM_SETCURSOR keeps it; this shows the change without waiting for the mouse.
  ::SetCursor(::LoadCursorW(nullptr, wanted ? IDC_WAIT : IDC_ARROW));
}

}  // namespace atualiza::ui
